#pragma once
// The request entry: one request run against one logbook's state through the request
// dispatcher, answered with the arm's reply or the snapshot, and followed by a change notice
// unless the request only reads.
#include <memory>

#include "json/value.h"
#include "logbooks/logbooks.h"
#include "logbooks/request_port.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

// Runs the kind's arm, has the log index follow what it changed, and returns the arm's reply or,
// for a kind whose reply column says Snapshot, the snapshot. After it (also after a failure)
// sends the request's change notice if its kind has one (the table of kinds decides: kinds that
// only read, and dry runs, have none); a snapshot reply carries that notice's number. Throws
// vantrel::Error with the reply text.
json::Value handle_request(logbooks::DesktopState& state, const Request& request);

// What the logbooks run through this layer: the background "sync", the snapshot, the Internet
// listener and the projection. The one instance of the process; the shell (and every tool that
// stands in for it) hands it to open_logbooks.
std::shared_ptr<logbooks::RequestPort> request_port();

// The shell's `desktop_request`: decodes `args` (its "request" member) with
// request_from_invoke and runs it with handle_request on the active logbook.
json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args);

}  // namespace vantrel::requests
