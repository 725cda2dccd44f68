/*
 * Handles the requests that list, sign, preview, install, evaluate, switch and remove programs,
 * and the one that pages through a program's completion entries. Handlers that take content decode
 * it before they open the store, so a malformed request fails without opening the logbook. A
 * program already in the log is addressed by its digest together with a station callsign. The work
 * is done in the programs namespace; the handlers pass the arguments on and turn the results into
 * JSON.
 */
#include "desktop/program_arms.h"

#include "desktop/dispatch.h"
#include "desktop/request_fields.h"
#include "desktop/snapshot.h"
#include "json/error.h"
#include "logbooks/store_access.h"
#include "programs/cache.h"
#include "programs/evaluate.h"
#include "programs/registry.h"

namespace vantrel::desktop {
namespace {

// A field of the kind's content by name (object form) or position (array form); the envelope
// has already checked names, required fields and length.
const json::Value* field_of(const RequestContent& content, size_t position, std::string_view name) {
    // Array content is read by position, so the numbers the handlers pass must follow the
    // request's field order: digest 0, station_callsign 1, active 2. An array that is too short,
    // or content that is neither object nor array, gives null. The result points into the content
    // and lives no longer than it.
    const json::Value& v = content.value;
    if (v.is_object()) return v.find(name);
    if (v.is_array() && position < v.items.size()) return &v.items[position];
    return nullptr;
}

// Turns an absent field into an error that names it, so handlers can use the result without a
// check of their own.
std::string text_field(const RequestContent& content, size_t position, std::string_view name) {
    const json::Value* v = field_of(content, position, name);
    if (!v) throw Error("missing field `" + std::string(name) + "`");
    return decode_string_field(payload_decoder(), *v);
}

bool bool_field(const RequestContent& content, size_t position, std::string_view name) {
    const json::Value* v = field_of(content, position, name);
    if (!v) throw Error("missing field `" + std::string(name) + "`");
    return decode_bool_field(payload_decoder(), *v);
}

// Loads the programs and picks the one that matches both digest and callsign; without a match it
// throws kNotInLog, so callers never see an empty result. Moving out of p is fine because the
// optional is local.
programs::Program listed_program(store::Store& store, const std::string& digest, const std::string& call) {
    auto p = programs::find_program(programs::load_programs(store), digest, call);
    if (!p) throw Error(std::string(programs::kNotInLog));
    return std::move(*p);
}

}  // namespace

CompletionEntriesRequest decode_completion_entries_request(const json::Value& content) {
    using F = CompletionEntriesRequest;
    constexpr json::Presence A = json::Presence::Absent;
    // Static, so the field table is built at the first call and reused by later ones.
    static const json::Record<F> rec{"variant Request::CompletionEntries",
                                     {json::field("digest", &F::digest, decode_string_field),
                                      json::field("station_callsign", &F::station_callsign, decode_string_field),
                                      json::field("missing", &F::missing, decode_bool_field),
                                      json::field("query", &F::query, decode_string_field, A, A),
                                      json::field("offset", &F::offset, decode_usize_field, A, A),
                                      json::field("limit", &F::limit, decode_usize_field)},
                                     false};
    return decode_payload(content, rec);
}

json::Value programs_arm(logbooks::DesktopState& state) {
    store::Store store = open_logbook_store(state);
    return programs::list_programs_with_results(store);
}

json::Value sign_program_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const std::string text = text_field(content, 0, "text");
    store::Store store = open_logbook_store(state);
    json::Value out = json::Value::object();
    const std::string signed_text = programs::sign_program(store, text);
    const auto key = programs::load_program_author_key(store);
    // The publisher is null when no author key is found, so a reader of the reply has to accept
    // null.
    out.add("publisher", key ? json::Value::string(key->public_key) : json::Value::null());
    out.add("text", json::Value::string(signed_text));
    return out;
}

// Evaluates the text directly, without looking the program up in the log. Unlike
// evaluate_program_arm it calls the variant that does not cache, and it trims the report before
// sending it.
json::Value preview_program_arm(logbooks::DesktopState& state, const RequestContent& content) {
    // The text is read before the store is opened: a bad file never touches the logbook.
    programs::Program program =
        programs::preview_program(text_field(content, 0, "text"), text_field(content, 1, "station_callsign"));
    store::Store store = open_logbook_store(state);
    // Declared after the store it is built from, so it is destroyed first; the other handlers that
    // use catalogs keep the same order.
    programs::LibraryCatalogs catalogs(store);
    return programs::report_to_value(
        programs::trim_report(programs::evaluate_program(store, std::move(program), catalogs)));
}

json::Value install_program_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const std::string text = text_field(content, 0, "text"), call = text_field(content, 1, "station_callsign");
    store::Store store = open_logbook_store(state);
    return programs::program_to_value(programs::install_program(store, text, call));
}

// Works on a program already in the log, stores the result through the caching variant and returns
// the report untrimmed.
json::Value evaluate_program_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const std::string digest = text_field(content, 0, "digest"), call = text_field(content, 1, "station_callsign");
    store::Store store = open_logbook_store(state);
    programs::Program p = listed_program(store, digest, call);
    programs::LibraryCatalogs catalogs(store);
    return programs::report_to_value(programs::evaluate_and_cache_program(store, std::move(p), catalogs));
}

// Uses the typed request record in place of the single field readers, then passes the missing
// flag, the query and the page limits on unchanged.
json::Value completion_entries_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const CompletionEntriesRequest f = decode_completion_entries_request(content.value);
    store::Store store = open_logbook_store(state);
    programs::Program p = listed_program(store, f.digest, f.station_callsign);
    programs::LibraryCatalogs catalogs(store);
    return programs::completion_entries(store, std::move(p), catalogs, f.missing, f.query, f.offset, f.limit);
}

json::Value set_program_active_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const std::string digest = text_field(content, 0, "digest"), call = text_field(content, 1, "station_callsign");
    // Decoded before the store is opened, like the two texts, so a bad flag cannot leave a change
    // half made.
    const bool active = bool_field(content, 2, "active");
    store::Store store = open_logbook_store(state);
    return programs::program_to_value(programs::set_program_active(store, digest, call, active));
}

json::Value remove_program_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const std::string digest = text_field(content, 0, "digest"), call = text_field(content, 1, "station_callsign");
    {
        // The inner block destroys this store before build_snapshot runs, which is given only the
        // state. The snapshot is built after the removal and so replies with the state that
        // follows it.
        store::Store store = open_logbook_store(state);
        programs::remove_program(store, digest, call);
    }
    return build_snapshot(state);
}

// Reads the text the same way a preview does and keeps only the id from its rules. No store is
// opened, and an error from preview_program passes through to the caller.
std::string checked_program_id(const std::string& text) { return programs::preview_program(text, "").rules.id; }

}  // namespace vantrel::desktop
