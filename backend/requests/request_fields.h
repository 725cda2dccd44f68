#pragma once
// The field decoders shared by every room's payloads, and the record reading that the kinds'
// decoders are built from. A kind's decoder takes what the envelope left of one request after
// the tag: the object of the remaining keys (in ascending byte order, a repeated key kept for the
// decoder to refuse) or the array of the remaining elements. Refusals are thrown as vantrel::Error
// with the reader's text. Payloads are read without positions: null is described as
// "unit value", as everywhere inside a request.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::requests {

// The decoder of request payloads.
const json::Decoder& payload_decoder();

// Field decoders, usable as value rules with json::field.
std::string decode_string_field(const json::Decoder& d, const json::Value& v);
// A file-system path in text form, taken as given.
std::string decode_path_field(const json::Decoder& d, const json::Value& v);
bool decode_bool_field(const json::Decoder& d, const json::Value& v);
// null gives none.
std::optional<std::string> decode_optional_string_field(const json::Decoder& d, const json::Value& v);
uint8_t decode_u8_field(const json::Decoder& d, const json::Value& v);
uint16_t decode_u16_field(const json::Decoder& d, const json::Value& v);
// Counts, offsets and limits: the same range as u64, named "usize" in refusals.
uint64_t decode_usize_field(const json::Decoder& d, const json::Value& v);
std::optional<uint64_t> decode_optional_usize_field(const json::Decoder& d, const json::Value& v);
// Any of the four UUID text forms.
Uuid decode_uuid_field(const json::Decoder& d, const json::Value& v);
std::optional<Uuid> decode_optional_uuid_field(const json::Decoder& d, const json::Value& v);
std::vector<Uuid> decode_uuid_list_field(const json::Decoder& d, const json::Value& v);
std::vector<std::string> decode_string_list_field(const json::Decoder& d, const json::Value& v);
// Extra ADIF fields: an object of strings, kept by key in byte order.
std::map<std::string, std::string> decode_field_map(const json::Decoder& d, const json::Value& v);
std::vector<model::Reference> decode_reference_list_field(const json::Decoder& d, const json::Value& v);
model::Qso decode_qso(const json::Decoder& d, const json::Value& v);
// A name from a fixed set, as a string or a one-key object with null or {}; its index.
size_t decode_name_field(const json::Decoder& d, const json::Value& v, const std::vector<std::string_view>& names);

// A kind's record: named "variant Request::<Kind>" so that the array-form refusals read
// "struct variant Request::<Kind> with <n> elements".
template <class T>
T decode_payload(const json::Value& content, const json::Record<T>& record) {
    return json::read_record(payload_decoder(), content, record);
}

}  // namespace vantrel::requests
