#include "logbooks/request.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "json/error.h"

namespace vantrel::logbooks {

namespace {

// "sign_program" is not among them: signing may create the author key, a change.
constexpr std::array<std::string_view, 25> kReadOnlyKinds = {
    "snapshot",      "eqsl_accounts",   "eqsl_waiting", "lotw_accounts",     "lotw_sending",
    "rig_identify",  "check_update",    "history",      "peers",             "vocabulary",
    "contact_history", "log_stats",     "reference_marks", "find_pairing",   "lookup",
    "programs",      "preview_program", "evaluate_program", "completion_entries",
    "map_rows",      "callsign_survey", "contest_sessions", "cabrillo",      "rows",
    "statistics",
};

std::mutex dispatcher_mutex;
RequestDispatcher& dispatcher_slot() {
    static RequestDispatcher dispatcher;
    return dispatcher;
}

RequestDispatcher current_dispatcher() {
    std::lock_guard lock(dispatcher_mutex);
    return dispatcher_slot();
}

}  // namespace

void set_request_dispatcher(RequestDispatcher dispatcher) {
    std::lock_guard lock(dispatcher_mutex);
    dispatcher_slot() = std::move(dispatcher);
}

bool has_request_dispatcher() { return static_cast<bool>(current_dispatcher()); }

bool is_read_only_kind(std::string_view command) {
    return std::find(kReadOnlyKinds.begin(), kReadOnlyKinds.end(), command) != kReadOnlyKinds.end();
}

bool reports_change(const RequestRef& request) {
    if (is_read_only_kind(request.command)) return false;
    if ((request.command == "mark_confirmation" || request.command == "assign_activity") && request.dry_run)
        return false;
    return true;
}

json::Value handle_request(DesktopState& state, const RequestRef& request) {
    const RequestDispatcher dispatcher = current_dispatcher();
    if (!dispatcher) throw Error("the request dispatcher is not available");
    const bool report = reports_change(request);
    json::Value reply;
    try {
        reply = dispatcher(state, request);
    } catch (...) {
        if (report) notify_changed(state.status);
        throw;
    }
    if (report) notify_changed(state.status);
    return reply;
}

}  // namespace vantrel::logbooks
