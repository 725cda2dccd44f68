#pragma once
// The request runner's test-only lines for peer sessions ({"test": ...}).
#include "json/value.h"
#include "logbooks/logbooks.h"

namespace vantrel::tools {

json::Value run_test_line(logbooks::Logbooks& books, const json::Value& input);
// Stops the loopback servers and waits for their sessions.
void stop_test_servers();

}  // namespace vantrel::tools
