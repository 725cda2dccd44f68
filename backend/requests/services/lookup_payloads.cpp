/*
 * Turns the JSON content of the lookup kinds into typed requests. Each decoder describes its
 * fields once in a static record, which ties a JSON name to a struct member and a field decoder,
 * and hands it to decode_payload with the content. The provider decoders are shared between the
 * records.
 */
#include "requests/services/lookup_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {
// Marks a field that may be left out; the member then keeps the default its struct gives it.
constexpr json::Presence A = json::Presence::Absent;
}  // namespace

// The position of the name in the list is cast to the enum, so the list must keep the order of the
// enumerators: "ham_qth" is position 1.
store::Provider decode_provider(const json::Decoder& d, const json::Value& v) {
    return static_cast<store::Provider>(decode_name_field(d, v, {"qrz", "ham_qth"}));
}

// The null test comes first because decode_provider accepts only the provider names.
std::optional<store::Provider> decode_optional_provider(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (v.is_null()) return std::nullopt;
    return decode_provider(d, v);
}

LookupRequest decode_lookup_request(const json::Value& content) {
    static const json::Record<LookupRequest> rec{"variant Request::Lookup",
                                                 {json::field("call", &LookupRequest::call, decode_string_field)}};
    return decode_payload(content, rec);
}

SetLookupRequest decode_set_lookup_request(const json::Value& content) {
    static const json::Record<SetLookupRequest> rec{
        "variant Request::SetLookup",
        {
            json::field("provider", &SetLookupRequest::provider, decode_provider),
            json::field("username", &SetLookupRequest::username, decode_string_field),
            json::field("password", &SetLookupRequest::password, decode_string_field),
            json::field("verify", &SetLookupRequest::verify, decode_bool_field, A, A),
        },
    };
    return decode_payload(content, rec);
}

// A missing provider and a null one both end as nullopt, which asks for every account to be
// removed, so a caller who means one account must name it.
ClearLookupRequest decode_clear_lookup_request(const json::Value& content) {
    static const json::Record<ClearLookupRequest> rec{
        "variant Request::ClearLookup", {json::field("provider", &ClearLookupRequest::provider, decode_optional_provider, A, A)}};
    return decode_payload(content, rec);
}

MoveLookupRequest decode_move_lookup_request(const json::Value& content) {
    static const json::Record<MoveLookupRequest> rec{
        "variant Request::MoveLookup",
        {
            json::field("provider", &MoveLookupRequest::provider, decode_provider),
            json::field("earlier", &MoveLookupRequest::earlier, decode_bool_field),
        },
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
