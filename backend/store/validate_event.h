#pragma once
// Whether one signed event may enter a logbook's event graph, judged from the event itself and
// the collection's membership. The device and contact chains are the projection's to check.
#include <cstddef>
#include <cstdint>
#include <map>

#include "base/uuid.h"
#include "store/collection.h"
#include "store/event.h"

namespace vantrel::store {

inline constexpr uint64_t kMaxEventSequence = 2'000'000;
inline constexpr size_t kMaxEventParents = 64;
inline constexpr size_t kMaxErasedEvents = 1024;

// Devices admitted to the collection, by id.
using DeviceMap = std::map<Uuid, Device>;

// Throws vantrel::Error with the message of the first rule the event breaks; changes nothing.
// With `verify_signature` false the caller answers for the signature. Safe to call from many
// threads over shared arguments.
void validate_event(const SignedEvent& signed_event, const DeviceMap& devices, const Context& context, bool verify_signature);

}  // namespace vantrel::store
