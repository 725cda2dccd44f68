#include "requests/dispatch.h"

#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "requests/catalogs/catalog_arms.h"
#include "requests/contacts/contact_arms.h"
#include "requests/devices/device_arms.h"
#include "requests/devices/route_services.h"
#include "requests/files/file_arms.h"
#include "requests/log/index/log_index.h"
#include "requests/log/log_arms.h"
#include "requests/logbook/logbook_arms.h"
#include "requests/logbook/snapshot.h"
#include "requests/operating/operating_arms.h"
#include "requests/programs/program_arms.h"
#include "requests/services/service_arms.h"
#include "requests/shell/shell_commands.h"
#include "requests/store_failures.h"
#include "json/error.h"
#include "logbooks/background.h"
#include "logbooks/data_folder.h"
#include "logbooks/removal.h"
#include "logbooks/request.h"
#include "logbooks/store_access.h"
#include "projection/port.h"

namespace vantrel::requests {
namespace {

template <class T>
const T& payload(const Request& request) {
    const T* p = request.get<T>();
    // The decoder always gives a kind its own payload; anything else is a program fault.
    if (!p) throw Error("the request's fields do not match its kind");
    return *p;
}

// The arm of a kind called with what it declares: the state, the payload, both or neither.
template <class Payload, class Arm>
json::Value run_arm(logbooks::DesktopState& state, const Request& request, Arm arm) {
    if constexpr (std::is_same_v<Payload, std::monostate>) {
        if constexpr (std::is_invocable_v<Arm, logbooks::DesktopState&>) return arm(state);
        else return arm();
    } else if constexpr (std::is_invocable_v<Arm, logbooks::DesktopState&, const Payload&>) {
        return arm(state, payload<Payload>(request));
    } else {
        return arm(payload<Payload>(request));
    }
}

logbooks::RequestRef reference(const Request& request) {
    logbooks::RequestRef ref;
    ref.command = kind_name(request.kind);
    ref.reports_change = request_notifies(request);
    ref.request = &request;
    return ref;
}

}  // namespace

store::ProjectionPort& projection_port() {
    static projection::Projection port;
    return port;
}

logbooks::ProgressReporter progress_callback(logbooks::DesktopState& state) {
    return logbooks::make_progress_reporter(logbooks::progress_callback(state.status));
}

json::Value dispatch_request(logbooks::DesktopState& state, Request request) {
    switch (request.kind) {
// The lambda lets run_arm see which of the four forms the handler declares.
#define VANTREL_KIND_DISPATCH(kind_, name_, payload_, decoder_, handler_, ...)                                            \
    case RequestKind::kind_:                                                                                              \
        return run_arm<payload_>(state, request, [](auto&&... a) -> decltype(handler_(std::forward<decltype(a)>(a)...)) { \
            return handler_(std::forward<decltype(a)>(a)...);                                                             \
        });
        VANTREL_REQUEST_KINDS(VANTREL_KIND_DISPATCH)
#undef VANTREL_KIND_DISPATCH
    }
    throw Error("the request `" + std::string(kind_name(request.kind)) + "` is not available in this build");
}

void install_dispatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        logbooks::set_projection_hooks(std::shared_ptr<store::ProjectionHooks>(
            std::shared_ptr<void>{}, static_cast<store::ProjectionHooks*>(&projection_port())));
        logbooks::set_request_dispatcher([](logbooks::DesktopState& state, const logbooks::RequestRef& ref) {
            // The background synchronisation hands "sync" without a request object of ours.
            Request own;
            const Request* request = static_cast<const Request*>(ref.request);
            if (!request) {
                own.kind = match_request_command(ref.command);
                request = &own;
            }
            json::Value reply;
            try {
                reply = dispatch_request(state, *request);
            } catch (const store::SqliteError& e) {
                const std::optional<std::string> text = store_failure_text(e, state.folder / logbooks::kStoreFile);
                if (!text) throw;
                throw Error(*text, e);
            }
            // What changed is taken into the log index now, so the reads the change notice
            // brings find it current.
            if (request_notifies(*request)) follow_log_changes(state);
            return reply;
        });
        logbooks::set_snapshot_builder([](logbooks::DesktopState& state) { return build_snapshot(state); });
        logbooks::set_internet_listener_starter([](logbooks::DesktopState& state) { start_internet_listener(state); });
    });
}

json::Value run_request(logbooks::DesktopState& state, const Request& request) {
    return logbooks::handle_request(state, reference(request));
}

json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args) {
    const Request request = request_from_invoke(args);
    const logbooks::StateHandle state = logbooks.active_logbook();
    return run_request(*state, request);
}

}  // namespace vantrel::requests
