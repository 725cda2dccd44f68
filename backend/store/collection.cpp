#include "store/collection.h"

#include "crypto/hash.h"
#include "json/writer.h"

namespace vantrel::store {
namespace {

using json::Presence;
using json::Value;

Value uuid_value(const Uuid& id) { return Value::string(id.str()); }

}  // namespace

Value to_value(const Device& device) {
    Value v = Value::object();
    v.add("id", uuid_value(device.id));
    v.add("name", Value::string(device.name));
    v.add("signing_key", Value::string(device.signing_key));
    v.add("transport_key", Value::string(device.transport_key));
    return v;
}

Value to_value(const Grant& grant) {
    Value v = Value::object();
    v.add("collection", uuid_value(grant.collection));
    v.add("device", to_value(grant.device));
    return v;
}

Value to_value(const Context& context) {
    Value v = Value::object();
    v.add("collection", uuid_value(context.collection));
    v.add("authority", Value::string(context.authority));
    return v;
}

Value to_value(const Revocation& revocation) {
    Value v = Value::object();
    v.add("collection", uuid_value(revocation.collection));
    v.add("device", uuid_value(revocation.device));
    v.add("through_sequence", Value::from_u64(revocation.through_sequence));
    v.add("through_hash", revocation.through_hash ? Value::string(*revocation.through_hash) : Value::null());
    return v;
}

std::string device_digest(const Device& device) { return crypto::sha256_hex(json::canonical(to_value(device))); }

const json::Record<Device>& device_record() {
    static const json::Record<Device> rec{
        "Device",
        {
            json::field("id", &Device::id, json::rule::uuid()),
            json::field("name", &Device::name, json::rule::text()),
            json::field("signing_key", &Device::signing_key, json::rule::text()),
            json::field("transport_key", &Device::transport_key, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<Grant>& grant_record() {
    static const json::Record<Grant> rec{
        "Grant",
        {
            json::field("collection", &Grant::collection, json::rule::uuid()),
            json::field("device", &Grant::device, json::record_rule(device_record())),
        },
    };
    return rec;
}

const json::Record<Context>& context_record() {
    static const json::Record<Context> rec{
        "Context",
        {
            json::field("collection", &Context::collection, json::rule::uuid()),
            json::field("authority", &Context::authority, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<Revocation>& revocation_record() {
    // An absent through_hash reads as null in the object form; the array form keeps its place.
    static const json::Record<Revocation> rec{
        "Revocation",
        {
            json::field("collection", &Revocation::collection, json::rule::uuid()),
            json::field("device", &Revocation::device, json::rule::uuid()),
            json::field("through_sequence", &Revocation::through_sequence, json::rule::u64()),
            json::field("through_hash", &Revocation::through_hash, json::rule::optional(json::rule::text()), Presence::Absent,
                        Presence::Required),
        },
    };
    return rec;
}

Device read_device_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, device_record()); }
Grant read_grant_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, grant_record()); }
Context read_context_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, context_record()); }
Revocation read_revocation_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, revocation_record()); }

Device parse_device(std::string_view text) { return json::parse_record_text(text, device_record()); }
Grant parse_grant(std::string_view text) { return json::parse_record_text(text, grant_record()); }
Context parse_context(std::string_view text) { return json::parse_record_text(text, context_record()); }
Revocation parse_revocation(std::string_view text) { return json::parse_record_text(text, revocation_record()); }

SignedGrant read_signed_grant_json(std::string_view text) { return crypto::read_signed_json(text, grant_record()); }
SignedGrant read_signed_grant_content(const Value& v) { return crypto::read_signed_content(v, grant_record()); }
SignedRevocation read_signed_revocation_json(std::string_view text) {
    return crypto::read_signed_json(text, revocation_record());
}
SignedRevocation read_signed_revocation_content(const Value& v) { return crypto::read_signed_content(v, revocation_record()); }

}  // namespace vantrel::store
