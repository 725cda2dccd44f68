#pragma once
// The data folder: where each logbook lives and which one is active.
//
//   <data>/vantrel.sqlite3               the logbook "main" (its folder is the data folder)
//   <data>/logbooks/<uuid>/vantrel.sqlite3 every other logbook
//   <data>/logbooks/active               the active logbook's id, nothing else
//   <data>/logbooks/active.new           the marker while it is being written
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::logbooks {

inline constexpr std::string_view kMainLogbook = "main";
inline constexpr std::string_view kLogbooksFolder = "logbooks";
inline constexpr std::string_view kActiveMarker = "active";
inline constexpr std::string_view kActiveMarkerTemp = "active.new";
inline constexpr std::string_view kStoreFile = "vantrel.sqlite3";

// "main", or a UUID in its canonical form (36 characters, lower-case, hyphenated) and no other.
bool is_logbook_id(std::string_view id);

// The data folder itself for "main"; <data>/logbooks/<id> for every other id.
std::filesystem::path logbook_folder(const std::filesystem::path& data_folder, std::string_view id);

// Writes the id to "active.new" and moves it over "active", creating "logbooks" as needed.
// Throws vantrel::Error with the system's text; the previous marker then stays in place.
void write_active_marker(const std::filesystem::path& data_folder, std::string_view id);

// More than an id and some blanks around it is no marker.
inline constexpr uint64_t kMaxActiveMarkerBytes = 4096;

// The marker's id, trimmed; "main" when the marker cannot be read or holds no logbook id.
// `problem`, when given, says why a marker that is there was not read (a device, a pipe, a
// folder, too large, no permission), in the interface's language.
std::string read_active_marker(const std::filesystem::path& data_folder, std::optional<std::string>* problem = nullptr);

// Whether `path` is a regular file (following links); any error counts as no.
bool regular_file_exists(const std::filesystem::path& path);

// VANTREL_DATA when it is set (taken as it is), otherwise the XDG data directory
// ($XDG_DATA_HOME, or ~/.local/share) joined with "vantrel". Throws vantrel::Error when
// neither VANTREL_DATA, XDG_DATA_HOME nor HOME gives a folder.
std::filesystem::path data_folder_from_environment();

}  // namespace vantrel::logbooks
