#pragma once
// The request dispatcher: one decoded Request carried out against one logbook by the arm of its
// kind, ending in one JSON reply or one error.
#include <optional>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

// Runs the arm of the request's kind and returns its reply; nothing for a kind whose reply column
// says Snapshot, whose reply the entry builds. Sends no notice (handle_request does).
std::optional<json::Value> dispatch_request(logbooks::DesktopState& state, const Request& request);

}  // namespace vantrel::requests
