/*
 * Runs a request through the registered dispatcher and then sends its change notice, so both
 * outcomes, a reply and an exception, are reported from one place.
 */
#include "logbooks/request.h"

#include <mutex>

#include "json/error.h"

namespace vantrel::logbooks {

namespace {

std::mutex dispatcher_mutex;
RequestDispatcher& dispatcher_slot() {
    static RequestDispatcher dispatcher;
    return dispatcher;
}

// Returns a copy, so the request runs without the mutex: long requests do not block each other,
// and replacing the dispatcher does not disturb one already running.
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

json::Value handle_request(DesktopState& state, const RequestRef& request) {
    const RequestDispatcher dispatcher = current_dispatcher();
    if (!dispatcher) throw Error("the request dispatcher is not available");
    const bool report = request.reports_change;
    // A snapshot reply built by the arm numbers this request's notice (notify_changed).
    const OwnNotice own(state.status, report);
    json::Value reply;
    try {
        reply = dispatcher(state, request);
    } catch (...) {
        // A request may have changed something before it failed, so it is reported too.
        if (report) notify_changed(state.status, own.taken());
        throw;
    }
    if (report) notify_changed(state.status, own.taken());
    return reply;
}

}  // namespace vantrel::logbooks
