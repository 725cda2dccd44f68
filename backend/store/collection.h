#pragma once
// The membership records of a collection: a member `Device`, the `Grant` that admits it, the
// logbook's `Context` and the `Revocation` that excludes a device.
//
// Written forms come from `to_value` (members in declared order, nothing ever left out):
// json::compact gives the plain compact form (meta entries, messages, bundles), json::canonical
// the canonical text (signing input, stored rows, digests), json::indented the indented form
// and json::sorted the reply form. Readers test the shape only; what the values must be is
// checked where grants and revocations are verified.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/signed.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"

namespace vantrel::store {

struct Device {
    Uuid id;
    std::string name;
    std::string signing_key;    // Ed25519 public key, lower-case hex
    std::string transport_key;  // X25519 public key, lower-case hex
    bool operator==(const Device&) const = default;
};

struct Grant {
    Uuid collection;
    Device device;
    bool operator==(const Grant&) const = default;
};

struct Context {
    Uuid collection;
    std::string authority;  // the administrator's Ed25519 public key
    bool operator==(const Context&) const = default;
};

struct Revocation {
    Uuid collection;
    Uuid device;
    uint64_t through_sequence = 0;            // 0 when none of the device's events is held
    std::optional<std::string> through_hash;  // none exactly when through_sequence is 0
    bool operator==(const Revocation&) const = default;
};

using SignedGrant = crypto::Signed<Grant>;
using SignedRevocation = crypto::Signed<Revocation>;

json::Value to_value(const Device& device);
json::Value to_value(const Grant& grant);
json::Value to_value(const Context& context);
json::Value to_value(const Revocation& revocation);

// SHA-256 of the device's canonical text, 64 lower-case hex characters.
std::string device_digest(const Device& device);

// Record descriptions (object or array form, undeclared keys refused).
const json::Record<Device>& device_record();
const json::Record<Grant>& grant_record();
const json::Record<Context>& context_record();
const json::Record<Revocation>& revocation_record();

// One record at a value, with the decoder of the enclosing read (text or buffered).
Device read_device_json(const json::Decoder& d, const json::Value& v);

// One record from a whole text (white space around it, nothing after it).
Device parse_device(std::string_view text);
Grant parse_grant(std::string_view text);
Context parse_context(std::string_view text);
Revocation parse_revocation(std::string_view text);

// Signed grants and revocations from a whole text, or from content buffered inside a message.
SignedGrant read_signed_grant_json(std::string_view text);
SignedGrant read_signed_grant_content(const json::Value& v);
SignedRevocation read_signed_revocation_json(std::string_view text);
SignedRevocation read_signed_revocation_content(const json::Value& v);

}  // namespace vantrel::store
