#pragma once
// The device's secrets as kept in one credential-store entry, and the public record that names
// that entry. The secrets never go to the database or to any file.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "json/writer.h"

namespace vantrel::crypto {

// The value of an identity entry. Every text is wiped over its whole allocation when released.
struct IdentitySecrets {
    SecretBuffer signing_secret;                   // Ed25519 seed, 64 hex characters
    SecretBuffer transport_secret;                 // X25519 secret, 64 hex characters
    std::optional<SecretBuffer> authority_secret;  // the collection administrator's key, if held
};

// {"signing_secret":"…","transport_secret":"…","authority_secret":null}: the entry's bytes,
// compact, members in declared order, the administrator key always written (null when absent).
SecretBuffer write_identity_secrets_json(const IdentitySecrets& secrets);
// Reads an entry's bytes (object or array form; only white space may follow). The values are
// not checked here; the store checks them against the public identity.
IdentitySecrets read_identity_secrets_json(std::string_view bytes);

// The public side of this device's identity, kept in the `meta` entry "identity" in the plain
// compact form. `Device` is the collection record, which builds on this module; the store names
// the type as `PublicIdentityOf<store::Device>` and passes its reader and value builder in.
template <class Device>
struct PublicIdentityOf {
    Device device;
    Uuid secret_id;  // names the credential-store entry holding the IdentitySecrets
    bool has_authority = false;
    bool operator==(const PublicIdentityOf&) const = default;
};

// "struct PublicIdentity": all three members required, array form of exactly three elements.
template <class Device, class DeviceRule>
json::Record<PublicIdentityOf<Device>> public_identity_record(DeviceRule device_rule) {
    using P = PublicIdentityOf<Device>;
    return json::Record<P>{
        "PublicIdentity",
        {
            json::field("device", &P::device, device_rule),
            json::field("secret_id", &P::secret_id, json::rule::uuid()),
            json::field("has_authority", &P::has_authority, json::rule::boolean()),
        },
    };
}

template <class Device, class DeviceRule>
PublicIdentityOf<Device> read_public_identity_json(std::string_view text, DeviceRule device_rule) {
    const json::Record<PublicIdentityOf<Device>> record = public_identity_record<Device>(device_rule);
    return json::parse_record_text(text, json::record_rule(record));
}

// The meta entry's text: {"device":…,"secret_id":"…","has_authority":…}.
template <class Device, class DeviceValue>
std::string write_public_identity_json(const PublicIdentityOf<Device>& identity, DeviceValue device_value) {
    json::Value v = json::Value::object();
    v.add("device", device_value(identity.device));
    v.add("secret_id", json::Value::string(identity.secret_id.str()));
    v.add("has_authority", json::Value::from_bool(identity.has_authority));
    return json::compact(v);
}

// ---- Helpers for JSON that carries secrets ------------------------------------------------

// Appends a JSON string literal (the canonical escapes) without leaving an unwiped copy.
void append_secret_json_string(SecretBuffer& out, std::string_view text);
// Overwrites every string and key of a value tree (over each string's capacity).
void wipe_value(json::Value& value);
void wipe_string(std::string& text);
// A value rule reading a JSON string straight into a SecretBuffer.
inline auto secret_text_rule() {
    return [](const json::Decoder& d, const json::Value& v) {
        d.check(v);
        if (v.type != json::Type::String) d.invalid_type(v, "a string");
        return SecretBuffer::from(v.str);
    };
}

}  // namespace vantrel::crypto
