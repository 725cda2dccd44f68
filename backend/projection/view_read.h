#pragma once
// The readers of single contacts for every request: one contact's view and its stored history,
// plain or with the signed envelopes as stored.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "store/event.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::projection {

inline constexpr std::string_view kQsoNotFoundMessage = "QSO not found";

// One contact's view, or "QSO not found".
store::QsoView get_view(store::Store& store, const Uuid& id);

// The stored events of one contact, in no particular order; erased events are not among them.
std::vector<store::Event> load_qso_history(store::Connection& connection, const Uuid& contact);

// The same events in their signed envelopes, as stored.
std::vector<store::SignedEvent> load_signed_qso_history(store::Connection& connection, const Uuid& contact);

// Why a stored change of a contact does not count here.
enum class PassedOver : uint8_t {
    no,
    removed_device,    // made by a removed device after what its removal keeps
    built_on_removed,  // built on a change that does not count (a removed device's, or one built on it)
};

struct HistoryEntry {
    store::SignedEvent event;
    PassedOver passed_over = PassedOver::no;
};

// The signed events of one contact, each with whether and why it does not count.
std::vector<HistoryEntry> load_marked_qso_history(store::Connection& connection, const Uuid& contact);

// Whether an erasure that counts took the contact.
bool erased_by_counted_erasure(store::Connection& connection, const Uuid& contact);

}  // namespace vantrel::projection
