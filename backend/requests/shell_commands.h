#pragma once
// The shell's logbook and file commands over the logbooks object, shared by the desktop program
// and the request runner so both answer exactly alike.
#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "logbooks/logbooks.h"
#include "requests/shell/file_dialogs.h"

namespace vantrel::requests {

// `logbooks`, `add_logbook`, `switch_logbook`, `delete_logbook`, `logbook_removal`; the command's
// arguments as one JSON object. Throws vantrel::Error with the failure text.
json::Value logbook_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args);

// ---- File save commands and pickers -----------------------------------------------------------

// `save_qsl`, `save_qsl_folder`, `save_adif`, `save_cabrillo`, `save_package`, `save_recovery`,
// `save_program`, `pick_adif`, `pick_tqsl`, `pick_recovery`, `open_file`: decode the arguments, take the
// active logbook where the command needs one (its handle serves every request of the call), show
// the dialog through `dialogs` and run the work request. Returns the reply (null when the dialog
// was closed without a choice); throws vantrel::Error with the failure text. Runs on a worker
// thread: the dialog blocks it until answered.
json::Value file_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args, FileDialogs& dialogs);

// The pickers and `save_program`, which never consult the logbooks.
json::Value pick_command(const std::string& command, FileDialogs& dialogs);
json::Value save_program_command(const json::Value& args, FileDialogs& dialogs);
// `open_file` {"kind": "qsl" | "program" | "catalog"}: the open dialog of that kind of file, then
// the chosen file read whole within the kind's bound; answers {"name", "text"} (the file's name
// and its text), or null when cancelled. A folder, a pipe or a device is refused without waiting.
json::Value open_file_command(const json::Value& args, FileDialogs& dialogs);

// The suggested names: the stem of an answer drops ".adi" for as long as it ends with it (case
// matters); a program id keeps ASCII letters and digits, every other character becomes one "-".
std::string adif_stem(std::string answer);
std::string safe_program_name(std::string_view id);

}  // namespace vantrel::requests
