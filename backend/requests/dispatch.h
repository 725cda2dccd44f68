#pragma once
// The request dispatcher: one decoded Request carried out against one logbook, ending in one
// JSON reply or one error, and the shared helpers of its arms.
#include <string>
#include <vector>

#include "json/value.h"
#include "logbooks/logbooks.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"  // the arms open their store with logbooks::open_logbook_store
#include "requests/request.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/store.h"

namespace vantrel::requests {

// Runs the arm of the request's kind; sends no notification (handle_request does).
json::Value dispatch_request(logbooks::DesktopState& state, Request request);

// The projection every writer of this process hands to the store.
store::ProjectionPort& projection_port();

// Registers the dispatcher, the snapshot builder and the projection with the logbooks module.
// Idempotent; called once at start-up by the shell (and by tools that stand in for it).
void install_dispatcher();

// The shell's `desktop_request`: decodes `args` (its "request" member) with
// request_from_invoke and runs it with handle_request on the active logbook.
json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args);
// The same for a request the shell built itself (request_from_value).
json::Value run_request(logbooks::DesktopState& state, const Request& request);

// The progress reporter handed to long operations; reports through the state's progress
// callback, or drops them when none is registered.
logbooks::ProgressReporter progress_callback(logbooks::DesktopState& state);

}  // namespace vantrel::requests
