#pragma once
#include "testing/python.h"
// Shared fixtures of the record tests: keys, a device, a valid contact and a signed event,
// and a way to ask the system Python for an independent answer.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/uuid.h"
#include "store/collection.h"
#include "store/event.h"
#include "testing/contact.h"

namespace vantrel::store::testing {

// Fixed test secrets (never used outside tests).
inline const std::string kAuthoritySecret(64, '1');
inline const std::string kDeviceSecret = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline const std::string kOtherSecret(64, '7');

inline Uuid uuid(std::string_view text) { return Uuid::parse(text); }
inline const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");
inline const Uuid kDeviceId = Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
inline const Uuid kContact = Uuid::parse("c0ffee00-0000-4000-8000-000000000001");
inline const Uuid kEventId = Uuid::parse("e0000000-0000-4000-8000-000000000001");

inline Device test_device() {
    return Device{kDeviceId, "Shack PC", crypto::public_key_of_secret(kDeviceSecret),
                  crypto::x25519_public_key_of_secret(kDeviceSecret)};
}

inline Context test_context() { return Context{kCollection, crypto::public_key_of_secret(kAuthoritySecret)}; }

inline model::Qso valid_qso() { return vantrel::testing::contact(); }

// The event that creates kContact: the first of kDeviceId's chain.
inline Event created_event() {
    Event e;
    e.event_id = kEventId;
    e.collection_id = kCollection;
    e.device_id = kDeviceId;
    e.sequence = 1;
    e.timestamp = "2026-12-15T03:04:06Z";
    e.entity_id = kContact;
    e.event_type = EventType::QsoCreated;
    e.payload = Change::put(valid_qso());
    return e;
}

inline SignedEvent sign_event(Event e, const std::string& secret = kDeviceSecret) {
    return crypto::sign_record(std::move(e), secret, crypto::tag::kEvent);
}

using vantrel::testing::outcome;

using vantrel::testing::run_python;

}  // namespace vantrel::store::testing
