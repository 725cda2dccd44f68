/*
 * Describes the four membership records once each and derives both directions from that
 * description: to_value writes by it, and the parse and read functions read by it. A field added,
 * dropped or moved in a description therefore changes the written form and the accepted input
 * together. Grants embed the device description, so a change to devices reaches them too. The
 * signed readers pass the same descriptions to the crypto layer for the body.
 */
#include "store/collection.h"

#include "crypto/hash.h"
#include "json/writer.h"

namespace vantrel::store {
namespace {

using json::Presence;
using json::Value;

}  // namespace

// Written by the descriptions below: nothing is ever left out, and an absent through_hash is
// written as null.
Value to_value(const Device& device) { return json::write_record(device_record(), device); }
Value to_value(const Grant& grant) { return json::write_record(grant_record(), grant); }
Value to_value(const Context& context) { return json::write_record(context_record(), context); }
Value to_value(const Revocation& revocation) { return json::write_record(revocation_record(), revocation); }

// Hashes the canonical text, not the compact one. Any change to the device's fields, even to its
// name alone, gives another digest.
std::string device_digest(const Device& device) { return crypto::sha256_hex(json::canonical(to_value(device))); }

// The list order is the order of writing and the position in the array form, so moving a field
// changes how existing arrays are read. The static is built on the first call and shared by
// reference afterwards.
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

// Calling device_record() while this static is being built completes the device description first,
// so it also outlives this one at exit.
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

// The link between the last two fields is not expressed here: through_sequence 5 with a null
// through_hash fits the description, and refusing it is left to verification. In the array form
// the fourth place must be there, as null when there is no hash.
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

// Takes the enclosing read's decoder, so a device nested in a larger message is read under the
// same mode as the rest of it.
Device read_device_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, device_record()); }

Device parse_device(std::string_view text) { return json::parse_record_text(text, device_record()); }
Grant parse_grant(std::string_view text) { return json::parse_record_text(text, grant_record()); }
Context parse_context(std::string_view text) { return json::parse_record_text(text, context_record()); }
Revocation parse_revocation(std::string_view text) { return json::parse_record_text(text, revocation_record()); }

// Reading a signed record does not admit it; apply_records calls verify_grant or
// check_revocation_record before it stores one.
SignedGrant read_signed_grant_json(std::string_view text) { return crypto::read_signed_json(text, grant_record()); }
SignedGrant read_signed_grant_content(const Value& v) { return crypto::read_signed_content(v, grant_record()); }
SignedRevocation read_signed_revocation_json(std::string_view text) {
    return crypto::read_signed_json(text, revocation_record());
}
SignedRevocation read_signed_revocation_content(const Value& v) { return crypto::read_signed_content(v, revocation_record()); }

}  // namespace vantrel::store
