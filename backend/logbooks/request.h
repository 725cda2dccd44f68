#pragma once
// The request entry: one desktop request run against one logbook's state through the request
// dispatcher, followed by a change report unless the request only reads.
//
// The dispatcher lives above this module and registers itself with set_request_dispatcher;
// this module never sees its Request type. It hands the entry a RequestRef: the kind's
// "command" name, whether the request reports a change (the dispatcher's table of kinds
// decides: kinds that only read, and dry runs, do not), and a pointer to its own request
// object, which only the dispatcher reads back.
#include <functional>
#include <string_view>

#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::logbooks {

struct RequestRef {
    std::string_view command;  // the kind's "command" name, e.g. "save"
    bool reports_change = true;
    // The dispatcher's own request object; null for a kind without fields built here (the
    // background synchronisation's "sync").
    const void* request = nullptr;
};

// Runs a request's arm; reports no change itself. Throws vantrel::Error with the reply text.
using RequestDispatcher = std::function<json::Value(DesktopState&, const RequestRef&)>;

// Registers the dispatcher (once, at start-up; a later call replaces it).
void set_request_dispatcher(RequestDispatcher dispatcher);
bool has_request_dispatcher();

// Dispatches the request and returns its reply; after it (also after a failure) reports a
// change if the reference says it does, under the number its snapshot reply took, if any
// (notify_changed). Without a registered dispatcher it fails with
// "the request dispatcher is not available" and reports nothing.
json::Value handle_request(DesktopState& state, const RequestRef& request);

}  // namespace vantrel::logbooks
