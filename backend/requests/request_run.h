#pragma once
// The request entry: one request run against one logbook's state through the request
// dispatcher, followed by a change notice unless the request only reads.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

// Dispatches the request and returns its reply; after it (also after a failure) reports a
// change if the request's kind does (the table of kinds decides: kinds that only read, and dry
// runs, do not). Throws vantrel::Error with the reply text.
json::Value handle_request(logbooks::DesktopState& state, const Request& request);

}  // namespace vantrel::requests
