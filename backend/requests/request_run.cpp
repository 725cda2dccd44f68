#include "requests/request_run.h"

#include <optional>
#include <utility>

#include "json/error.h"
#include "logbooks/data_folder.h"
#include "requests/dispatch.h"
#include "log_index/log_index.h"
#include "requests/logbook/snapshot.h"
#include "requests/store_failures.h"
#include "store/sqlite.h"

namespace vantrel::requests {

using log_index::follow_log_changes;

namespace {

// What `work` gives, with a store failure told in the words of the store's file.
template <class Work>
auto translated(logbooks::DesktopState& state, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const store::SqliteError& e) {
        const std::optional<std::string> text = store_failure_text(e, state.folder / logbooks::kStoreFile);
        if (!text) throw;
        throw Error(*text, e);
    } catch (const Error& e) {
        const std::optional<std::string> text = store_state_text(e, state.folder / logbooks::kStoreFile);
        if (!text) throw;
        throw Error(*text, e);
    }
}

// The arm's work, then the reply: the arm's own, or the snapshot the table says the kind
// answers with, read once the work is stored and followed.
json::Value reply_of(logbooks::DesktopState& state, const Request& request) {
    std::optional<json::Value> reply = translated(state, [&] { return dispatch_request(state, request); });
    // What changed is taken into the log index now, so the reads the change notice brings find
    // it current.
    if (request_notifies(request)) follow_log_changes(state);
    if (reply) return std::move(*reply);
    return translated(state, [&] { return build_snapshot(state); });
}

}  // namespace

json::Value handle_request(logbooks::DesktopState& state, const Request& request) {
    // A snapshot reply numbers this request's notice (logbooks::reply_notice).
    return logbooks::run_reporting(state.status, request_notifies(request), [&] { return reply_of(state, request); });
}

}  // namespace vantrel::requests
