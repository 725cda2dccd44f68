#include "requests/request_run.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "logbooks/data_folder.h"
#include "requests/common/projection.h"
#include "requests/devices/route_services.h"
#include "requests/dispatch.h"
#include "log_index/log_index.h"
#include "requests/logbook/snapshot.h"
#include "requests/operating/wsjtx_log.h"
#include "requests/store_failures.h"
#include "store/sqlite.h"
#include "wsjtx/listener.h"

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

// The arm's work, then the reply: the arm's own, or, for a kind whose reply column says
// Snapshot, the snapshot, read once the work is stored and followed; it numbers the request's
// own notice.
json::Value reply_of(logbooks::DesktopState& state, const Request& request, logbooks::OwnNotice& notice) {
    std::optional<json::Value> reply = translated(state, [&] { return dispatch_request(state, request); });
    // What changed is taken into the log index now, so the reads the change notice brings find
    // it current.
    if (request_notifies(request)) follow_log_changes(state);
    if (request_reply(request.kind) == RequestReply::Own) return std::move(reply).value();
    return translated(state, [&] { return build_snapshot(state, notice); });
}

// The logbooks' way up: each call runs what the shell's request of the same kind would.
class DispatcherPort final : public logbooks::RequestPort {
public:
    json::Value sync(logbooks::DesktopState& state) override {
        Request request;
        request.kind = RequestKind::Sync;
        return handle_request(state, request);
    }
    json::Value snapshot(logbooks::DesktopState& state) override { return build_snapshot(state); }
    void start_internet_listener(logbooks::DesktopState& state) override { requests::start_internet_listener(state); }
    store::ProjectionHooks& projection() override { return projection_port(); }
    // The WSJT-X contacts a stop, a kill or a crash left in the spool are stored at once.
    void logbook_opened(logbooks::DesktopState& state) override { wsjtx::open_wsjtx_keeper(state, wsjtx_log(state)); }
};

}  // namespace

json::Value handle_request(logbooks::DesktopState& state, const Request& request) {
    logbooks::OwnNotice notice(state.status, request_notifies(request));
    json::Value reply;
    try {
        reply = reply_of(state, request, notice);
    } catch (...) {
        notice.send();
        throw;
    }
    notice.send();
    return reply;
}

std::shared_ptr<logbooks::RequestPort> request_port() {
    static const std::shared_ptr<logbooks::RequestPort> port = std::make_shared<DispatcherPort>();
    return port;
}

json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args) {
    const Request request = request_from_invoke(args);
    const logbooks::StateHandle state = logbooks.active_logbook();
    return handle_request(*state, request);
}

}  // namespace vantrel::requests
