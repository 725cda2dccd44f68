#pragma once
// The shell's logbook commands over the logbooks object, shared by the desktop program and the
// request runner so both answer exactly alike.
#include <string>

#include "json/value.h"
#include "logbooks/logbooks.h"

namespace vantrel::desktop {

// `logbooks`, `add_logbook`, `switch_logbook`, `delete_logbook`, `logbook_removal`; the command's
// arguments as one JSON object. Throws vantrel::Error with the failure text.
json::Value logbook_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args);

}  // namespace vantrel::desktop
