#include "requests/request_run.h"

#include "json/error.h"
#include "logbooks/data_folder.h"
#include "requests/dispatch.h"
#include "log_index/log_index.h"
#include "requests/store_failures.h"
#include "store/sqlite.h"

namespace vantrel::requests {

using log_index::follow_log_changes;

namespace {

// The arm's reply, with a store failure told in the words of the store's file.
json::Value dispatched(logbooks::DesktopState& state, const Request& request) {
    json::Value reply;
    try {
        reply = dispatch_request(state, request);
    } catch (const store::SqliteError& e) {
        const std::optional<std::string> text = store_failure_text(e, state.folder / logbooks::kStoreFile);
        if (!text) throw;
        throw Error(*text, e);
    } catch (const Error& e) {
        const std::optional<std::string> text = store_state_text(e, state.folder / logbooks::kStoreFile);
        if (!text) throw;
        throw Error(*text, e);
    }
    // What changed is taken into the log index now, so the reads the change notice brings find
    // it current.
    if (request_notifies(request)) follow_log_changes(state);
    return reply;
}

}  // namespace

json::Value handle_request(logbooks::DesktopState& state, const Request& request) {
    // A snapshot reply built by the arm numbers this request's notice (logbooks::reply_notice).
    return logbooks::run_reporting(state.status, request_notifies(request), [&] { return dispatched(state, request); });
}

}  // namespace vantrel::requests
