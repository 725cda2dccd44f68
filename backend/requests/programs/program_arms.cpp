/*
 * Carries out the program requests once they are decoded. Each arm that works on the log opens a
 * store from the desktop state for the length of the call, lets the programs library do the work
 * on it and turns the result into the JSON reply. Evaluation and completion pages first fetch the
 * listed program, then build the library catalogs on the same store, which is declared earlier and
 * so outlives them.
 */
#include "requests/programs/program_arms.h"

#include "base/error.h"
#include "logbooks/store_access.h"
#include "programs/cache.h"
#include "programs/evaluate.h"
#include "programs/registry.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

// Loads the programs of the store and picks one by digest and callsign together. No match is
// thrown as kNotInLog, so callers can use the result without testing it.
programs::Program listed_program(store::Store& store, const std::string& digest, const std::string& call) {
    auto p = programs::find_program(programs::load_programs(store), digest, call);
    if (!p) throw Error(std::string(programs::kNotInLog));
    // The move is needed because *p names an object inside the optional; without it the whole
    // program would be copied.
    return std::move(*p);
}

}  // namespace

json::Value programs_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    return programs::list_programs_with_results(store);
}

json::Value sign_program_arm(logbooks::DesktopState& state, const SignProgramRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    json::Value out = json::Value::object();
    const std::string signed_text = programs::sign_program(store, request.text);
    // The key is read after the signing, so the reply carries the key the store holds at that
    // point, or a null publisher when it holds none.
    const auto key = programs::load_program_author_key(store);
    out.add("publisher", key ? json::Value::string(key->public_key) : json::Value::null());
    out.add("text", json::Value::string(signed_text));
    return out;
}

json::Value preview_program_arm(logbooks::DesktopState& state, const PreviewProgramRequest& request) {
    // The text is read before the store is opened: a bad file never touches the logbook.
    programs::Program program = programs::preview_program(request.text, request.station_callsign);
    store::Store store = logbooks::open_logbook_store(state);
    programs::LibraryCatalogs catalogs(store);
    // Nothing is installed here, and the evaluation is the plain one, not
    // evaluate_and_cache_program. The report is trimmed before it becomes a value, unlike the
    // reply of evaluate_program_arm.
    return programs::report_to_value(programs::trim_report(programs::evaluate_program(store, std::move(program), catalogs)));
}

json::Value install_program_arm(logbooks::DesktopState& state, const InstallProgramRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return programs::program_to_value(programs::install_program(store, request.text, request.station_callsign));
}

json::Value evaluate_program_arm(logbooks::DesktopState& state, const EvaluateProgramRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    programs::Program p = listed_program(store, request.digest, request.station_callsign);
    programs::LibraryCatalogs catalogs(store);
    return programs::report_to_value(programs::evaluate_and_cache_program(store, std::move(p), catalogs));
}

json::Value completion_entries_arm(logbooks::DesktopState& state, const CompletionEntriesRequest& f) {
    store::Store store = logbooks::open_logbook_store(state);
    programs::Program p = listed_program(store, f.digest, f.station_callsign);
    programs::LibraryCatalogs catalogs(store);
    return programs::completion_entries(store, std::move(p), catalogs, f.missing, f.query, f.offset, f.limit);
}

// Replies with the program that set_program_active returns, in the same shape as an install.
json::Value set_program_active_arm(logbooks::DesktopState& state, const SetProgramActiveRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return programs::program_to_value(
        programs::set_program_active(store, request.digest, request.station_callsign, request.active));
}

void remove_program_arm(logbooks::DesktopState& state, const RemoveProgramRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    programs::remove_program(store, request.digest, request.station_callsign);
}

// Needs no store: the id comes from the rules that preview_program read, so a text it refuses
// throws here and yields no id.
std::string checked_program_id(const std::string& text) { return programs::preview_program(text, "").rules.id; }

}  // namespace vantrel::requests
