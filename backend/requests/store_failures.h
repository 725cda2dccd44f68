#pragma once
// What the interface is told when the logbook's database itself fails: a full disk, a folder
// that cannot be written, a damaged file. Said in the interface's language, with what to do;
// SQLite's own English text goes along as the cause.
#include <filesystem>
#include <optional>
#include <string>

#include "store/sqlite_error.h"

namespace vantrel::requests {

// The message for a failure of the logbook's database `database`; none for a failure the
// operator cannot act on (it is then reported as it is).
std::optional<std::string> store_failure_text(const store::SqliteError& e, const std::filesystem::path& database);

// The same for the failures of the store that are not SQLite's own result: the database held by
// another program past the busy timeout, the logbook's file gone with its folder (the data
// folder removed or moved while the program runs), and its write-ahead log removed or replaced
// under the running program. None for any other failure.
std::optional<std::string> store_state_text(const std::exception& e, const std::filesystem::path& database);

}  // namespace vantrel::requests
