/*
 * Turns the JSON content of four request kinds into typed structs. Each decoder keeps a table that
 * ties a JSON key to a struct member and the rule that reads it, then hands content and table to
 * decode_payload. The helpers in the unnamed namespace supply rules for a nullable path, a log
 * filter and the nested options. The tables are function-local statics, so they are built once, on
 * first use, and later calls share them.
 */
#include "requests/files/adif_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Decoder;
using json::Value;
// Passed twice by the fields marked Absent; path in import and export, and contest and start in
// Cabrillo, omit it and take the defaults of json::field.
constexpr json::Presence A = json::Presence::Absent;

// The decoder checks the value before the null test, so null takes that check too. Null then
// becomes nullopt, and anything else meets the same path rule as import and export.
std::optional<std::string> optional_path(const Decoder& d, const Value& v) {
    d.check(v);
    if (v.is_null()) return std::nullopt;
    return decode_path_field(d, v);
}

// Fits decode_log_filter, which takes only a value, to the decoder-and-value shape of a field
// rule; the decoder is dropped.
LogFilter filter_rule(const Decoder&, const Value& v) { return decode_log_filter(v); }

const json::Record<adif::CabrilloOptions>& options_record() {
    using O = adif::CabrilloOptions;
    static const json::Record<O> rec{
        "CabrilloOptions",
        {
            json::field("category", &O::category, decode_string_field, A, A),
            json::field("number", &O::number, decode_bool_field, A, A),
            json::field("locator", &O::locator, decode_bool_field, A, A),
            json::field("pad", &O::pad, decode_u8_field, A, A),
            json::field("spaced", &O::spaced, decode_bool_field, A, A),
        },
    };
    return rec;
}

// Reads the nested object with the decoder it was given, so its settings carry over.
adif::CabrilloOptions options_rule(const Decoder& d, const Value& v) { return json::read_record(d, v, options_record()); }

}  // namespace

ImportAdifRequest decode_import_adif_request(const Value& content) {
    using R = ImportAdifRequest;
    static const json::Record<R> rec{
        "variant Request::ImportAdif",
        {
            json::field("path", &R::path, decode_path_field),
            json::field("station_callsign", &R::station_callsign, decode_string_field, A, A),
            json::field("dry_run", &R::dry_run, decode_bool_field, A, A),
            json::field("encoding", &R::encoding, decode_string_field, A, A),
            json::field("activity", &R::activity, decode_optional_uuid_field, A, A),
        },
    };
    return decode_payload(content, rec);
}

ExportAdifRequest decode_export_adif_request(const Value& content) {
    using R = ExportAdifRequest;
    static const json::Record<R> rec{
        "variant Request::ExportAdif",
        {
            json::field("path", &R::path, decode_path_field),
            json::field("ids", &R::ids, decode_uuid_list_field, A, A),
            json::field("filter", &R::filter, filter_rule, A, A),
        },
    };
    return decode_payload(content, rec);
}

AdifFileNameRequest decode_adif_file_name_request(const Value& content) {
    using R = AdifFileNameRequest;
    static const json::Record<R> rec{
        "variant Request::AdifFileName",
        {json::field("count", &R::count, decode_optional_usize_field, A, A)},
    };
    return decode_payload(content, rec);
}

CabrilloRequest decode_cabrillo_request(const Value& content) {
    using R = CabrilloRequest;
    static const json::Record<R> rec{
        "variant Request::Cabrillo",
        {
            json::field("contest", &R::contest, decode_string_field),
            json::field("start", &R::start, decode_string_field),
            json::field("options", &R::options, options_rule, A, A),
            json::field("path", &R::path, optional_path, A, A),
        },
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
