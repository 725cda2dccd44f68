/*
 * Turns single JSON values into the C++ types that payload records hold. Each field decoder takes
 * the decoder and the value in the same order, so that it can serve as a value rule, and hands the
 * work to the decoder, to a rule built on the spot, or to the contact model. Refusals thrown below
 * pass through unchanged.
 */
#include "requests/request_fields.h"

namespace vantrel::requests {

const json::Decoder& payload_decoder() {
    // Built on the first call and then shared; the language makes this initialization run once
    // even when threads race.
    static const json::Decoder decoder = json::Decoder::buffered();
    return decoder;
}

std::string decode_string_field(const json::Decoder& d, const json::Value& v) { return d.text(v); }

std::string decode_path_field(const json::Decoder& d, const json::Value& v) {
    // The general check runs before the type test, so its refusal comes first. An empty string
    // passes the type test, and nothing here looks at the disk.
    d.check(v);
    if (!v.is_string()) d.invalid_type(v, "path string");
    return v.str;
}

bool decode_bool_field(const json::Decoder& d, const json::Value& v) { return d.boolean(v); }

std::optional<std::string> decode_optional_string_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::optional(json::rule::text())(d, v);
}

uint8_t decode_u8_field(const json::Decoder& d, const json::Value& v) { return d.u8(v); }
uint16_t decode_u16_field(const json::Decoder& d, const json::Value& v) { return d.u16(v); }
uint64_t decode_usize_field(const json::Decoder& d, const json::Value& v) { return d.usize(v); }

std::optional<uint64_t> decode_optional_usize_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::optional(json::rule::usize())(d, v);
}

Uuid decode_uuid_field(const json::Decoder& d, const json::Value& v) { return d.uuid(v); }

std::optional<Uuid> decode_optional_uuid_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::optional(json::rule::uuid())(d, v);
}

std::vector<Uuid> decode_uuid_list_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::list(json::rule::uuid())(d, v);
}

std::vector<std::string> decode_string_list_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::list(json::rule::text())(d, v);
}

std::map<std::string, std::string> decode_field_map(const json::Decoder& d, const json::Value& v) {
    return d.string_map(v, "a map");
}

std::vector<model::Reference> decode_reference_list_field(const json::Decoder& d, const json::Value& v) {
    return json::rule::list(json::record_rule(model::reference_record()))(d, v);
}

model::Qso decode_qso(const json::Decoder& d, const json::Value& v) { return model::read_qso(d, v); }

size_t decode_name_field(const json::Decoder& d, const json::Value& v, const std::vector<std::string_view>& names) {
    // The result is a position in the caller's `names`, so reordering that list changes what the
    // index means.
    return d.variant(v, names);
}

}  // namespace vantrel::requests
