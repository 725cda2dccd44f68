/*
 * Reads the content of the program, catalog and notes requests into their structs. Two templates
 * cover the shapes that recur, digest with callsign and text with callsign, and the other kinds
 * have a static record of their own. In each case decode_payload applies the record to the
 * content, matching an object by key and an array by the order of the list. A pick is the one
 * nested shape and is read by hand.
 */
#include "requests/programs/program_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Decoder;
using json::Value;
// Used twice on a field, once for the object form and once for the array form.
constexpr json::Presence A = json::Presence::Absent;

// These three wrap the shared readers as plain functions whose result types are those of the
// members they fill: string, bool and uint64_t. The offset and limit of a page go through
// size_rule.
std::string text_rule(const Decoder& d, const Value& v) { return decode_string_field(d, v); }
bool bool_rule(const Decoder& d, const Value& v) { return decode_bool_field(d, v); }
uint64_t size_rule(const Decoder& d, const Value& v) { return decode_usize_field(d, v); }

// One pick: the two-element array [contact id, code].
std::pair<Uuid, std::string> decode_pick(const json::Decoder& d, const Value& v) {
    d.check(v);
    static constexpr std::string_view kTuple = "a tuple of size 2";
    // The type is tested before the length, so an object is refused as the wrong type and not as
    // an array of no elements. An array of one or three elements is refused with that count, and
    // past this point both indexes exist.
    if (v.type != json::Type::Array) d.invalid_type(v, kTuple);
    if (v.items.size() != 2) d.invalid_length(v.items.size(), kTuple, v.end);
    // A braced list is evaluated from left to right, so when both elements are bad the id is the
    // one reported.
    return {decode_uuid_field(d, v.items[0]), decode_string_field(d, v.items[1])};
}

// The kinds that name one installed program by its digest and station callsign.
template <class T>
T decode_program_key(const Value& content, std::string_view variant) {
    // Built on every call because the variant name is an argument. A static would keep the name of
    // the first call made for this T.
    const json::Record<T> rec{
        variant,
        {
            json::field("digest", &T::digest, text_rule),
            json::field("station_callsign", &T::station_callsign, text_rule),
        },
    };
    return decode_payload(content, rec);
}

// The kinds that carry a file's text and the station callsign it is meant for.
template <class T>
T decode_program_text(const Value& content, std::string_view variant) {
    // Built on every call for the same reason as in decode_program_key. The text comes first in an
    // array, the callsign second.
    const json::Record<T> rec{
        variant,
        {
            json::field("text", &T::text, text_rule),
            json::field("station_callsign", &T::station_callsign, text_rule),
        },
    };
    return decode_payload(content, rec);
}

}  // namespace

SignProgramRequest decode_sign_program_request(const Value& content) {
    static const json::Record<SignProgramRequest> rec{"variant Request::SignProgram",
                                                      {json::field("text", &SignProgramRequest::text, text_rule)}};
    return decode_payload(content, rec);
}

PreviewProgramRequest decode_preview_program_request(const Value& content) {
    return decode_program_text<PreviewProgramRequest>(content, "variant Request::PreviewProgram");
}

InstallProgramRequest decode_install_program_request(const Value& content) {
    return decode_program_text<InstallProgramRequest>(content, "variant Request::InstallProgram");
}

EvaluateProgramRequest decode_evaluate_program_request(const Value& content) {
    return decode_program_key<EvaluateProgramRequest>(content, "variant Request::EvaluateProgram");
}

// As an object, {"digest":"d","station_callsign":"c","missing":true,"limit":50} is complete and
// leaves query empty and offset 0. As an array the same page is ["d","c",true,"",0,50]; in
// ["d","c",true,50] the 50 would stand in the place of query and be refused as not being text.
CompletionEntriesRequest decode_completion_entries_request(const Value& content) {
    // `query` and `offset` may be left out; in the array form only together with what follows,
    // and `limit`, which follows them, is required: a shorter array is refused at its length.
    static const json::Record<CompletionEntriesRequest> rec{
        "variant Request::CompletionEntries",
        {
            json::field("digest", &CompletionEntriesRequest::digest, text_rule),
            json::field("station_callsign", &CompletionEntriesRequest::station_callsign, text_rule),
            json::field("missing", &CompletionEntriesRequest::missing, bool_rule),
            json::field("query", &CompletionEntriesRequest::query, text_rule, A, A),
            json::field("offset", &CompletionEntriesRequest::offset, size_rule, A, A),
            json::field("limit", &CompletionEntriesRequest::limit, size_rule),
        },
    };
    return decode_payload(content, rec);
}

RemoveProgramRequest decode_remove_program_request(const Value& content) {
    return decode_program_key<RemoveProgramRequest>(content, "variant Request::RemoveProgram");
}

// The first two fields are those of decode_program_key in the same order, but the third needs a
// record of its own.
SetProgramActiveRequest decode_set_program_active_request(const Value& content) {
    static const json::Record<SetProgramActiveRequest> rec{
        "variant Request::SetProgramActive",
        {
            json::field("digest", &SetProgramActiveRequest::digest, text_rule),
            json::field("station_callsign", &SetProgramActiveRequest::station_callsign, text_rule),
            json::field("active", &SetProgramActiveRequest::active, bool_rule),
        },
    };
    return decode_payload(content, rec);
}

// A catalog belongs to no station callsign, so decode_program_text, which requires one, does not
// fit here.
InstallCatalogRequest decode_install_catalog_request(const Value& content) {
    static const json::Record<InstallCatalogRequest> rec{"variant Request::InstallCatalog",
                                                         {json::field("text", &InstallCatalogRequest::text, text_rule)}};
    return decode_payload(content, rec);
}

RemoveCatalogRequest decode_remove_catalog_request(const Value& content) {
    static const json::Record<RemoveCatalogRequest> rec{"variant Request::RemoveCatalog",
                                                        {json::field("program", &RemoveCatalogRequest::program, text_rule)}};
    return decode_payload(content, rec);
}

ScanNotesRequest decode_scan_notes_request(const Value& content) {
    static const json::Record<ScanNotesRequest> rec{"variant Request::ScanNotes",
                                                    {json::field("program", &ScanNotesRequest::program, decode_string_field)}};
    return decode_payload(content, rec);
}

// The list rule runs decode_pick on each element, for example
// {"program":"x","picks":[["<uuid>","A-1"]]}. One bad pick refuses the whole request, so no part
// of the list reaches the writing.
ApplyNotesRequest decode_apply_notes_request(const Value& content) {
    static const json::Record<ApplyNotesRequest> rec{
        "variant Request::ApplyNotes",
        {json::field("program", &ApplyNotesRequest::program, decode_string_field),
         json::field("picks", &ApplyNotesRequest::picks, json::rule::list(decode_pick))}};
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
