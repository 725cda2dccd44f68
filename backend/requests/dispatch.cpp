#include "requests/dispatch.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "requests/catalogs/catalog_arms.h"
#include "requests/contacts/contact_arms.h"
#include "requests/devices/device_arms.h"
#include "requests/devices/route_services.h"
#include "requests/files/file_arms.h"
#include "requests/log/log_arms.h"
#include "requests/logbook/logbook_arms.h"
#include "requests/logbook/snapshot.h"
#include "requests/operating/operating_arms.h"
#include "requests/operating/wsjtx_log.h"
#include "requests/programs/program_arms.h"
#include "requests/services/service_arms.h"
#include "requests/common/projection.h"
#include "base/error.h"
#include "wsjtx/listener.h"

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
decltype(auto) call_arm(logbooks::DesktopState& state, const Request& request, Arm arm) {
    if constexpr (std::is_same_v<Payload, std::monostate>) {
        if constexpr (std::is_invocable_v<Arm, logbooks::DesktopState&>) return arm(state);
        else return arm();
    } else if constexpr (std::is_invocable_v<Arm, logbooks::DesktopState&, const Payload&>) {
        return arm(state, payload<Payload>(request));
    } else {
        return arm(payload<Payload>(request));
    }
}

// An arm of a kind whose reply column says Snapshot returns nothing: the entry builds that
// reply. Any other arm returns its reply.
template <class Payload, RequestReply reply, class Arm>
std::optional<json::Value> run_arm(logbooks::DesktopState& state, const Request& request, Arm arm) {
    using Result = decltype(call_arm<Payload>(state, request, arm));
    if constexpr (reply == RequestReply::Snapshot) {
        static_assert(std::is_void_v<Result>, "an arm answering with the snapshot leaves it to the entry");
        call_arm<Payload>(state, request, arm);
        return std::nullopt;
    } else {
        static_assert(std::is_same_v<Result, json::Value>, "an arm with a reply of its own returns it");
        return call_arm<Payload>(state, request, arm);
    }
}

}  // namespace

std::optional<json::Value> dispatch_request(logbooks::DesktopState& state, const Request& request) {
    switch (request.kind) {
// The lambda lets run_arm see which of the four forms the handler declares.
#define VANTREL_KIND_DISPATCH(kind_, name_, payload_, decoder_, handler_, effect_, reply_, ...)                                 \
    case RequestKind::kind_:                                                                                                    \
        return run_arm<payload_, RequestReply::reply_>(state, request,                                                          \
                                                       [](auto&&... a) -> decltype(handler_(std::forward<decltype(a)>(a)...)) { \
                                                           return handler_(std::forward<decltype(a)>(a)...);                    \
                                                       });
        VANTREL_REQUEST_KINDS(VANTREL_KIND_DISPATCH)
#undef VANTREL_KIND_DISPATCH
    }
    throw Error("the request `" + std::string(kind_name(request.kind)) + "` is not available in this build");
}

}  // namespace vantrel::requests
