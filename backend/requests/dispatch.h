#pragma once
// The request dispatcher: one decoded Request carried out against one logbook by the arm of its
// kind, ending in one JSON reply or one error; and what the logbooks and the shell reach it by.
#include <memory>
#include <optional>

#include "json/value.h"
#include "logbooks/logbooks.h"
#include "logbooks/request_port.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

// Runs the arm of the request's kind and returns its reply; nothing for a kind whose reply column
// says Snapshot, whose reply the entry builds. Sends no notice (handle_request does).
std::optional<json::Value> dispatch_request(logbooks::DesktopState& state, const Request& request);

// What the logbooks run through this layer: the background "sync", the snapshot, the Internet
// listener and the projection. The one instance of the process; the shell (and every tool that
// stands in for it) hands it to open_logbooks.
std::shared_ptr<logbooks::RequestPort> request_port();

// The shell's `desktop_request`: decodes `args` (its "request" member) with
// request_from_invoke and runs it with handle_request on the active logbook.
json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args);

}  // namespace vantrel::requests
