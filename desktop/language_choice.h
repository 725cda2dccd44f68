#pragma once
// The interface language the operator last chose, kept in the data folder so that what the
// shell says before the page runs (a start that cannot go on, a second start) is said in it.
#include <optional>
#include <string>

namespace vantrel::desktop {

inline constexpr const char* kLanguageFile = ".language.json";

// English (true) or Polish (false) as kept in `path`; none when the file is missing, damaged,
// larger than such a file ever is, or not a regular file (a pipe or a device is never waited on).
std::optional<bool> read_language_choice(const std::string& path);

// The file's text for a choice: {"english": true}.
std::string language_choice_text(bool english);

// The language the shell speaks in before the page runs: the operator's last choice kept in
// `data_folder`, else the system's locale.
bool shell_speaks_english(const std::string& data_folder);

}  // namespace vantrel::desktop
