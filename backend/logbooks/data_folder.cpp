#include "logbooks/data_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/ascii.h"
#include "base/error.h"
#include "base/file_write.h"
#include "base/kept_file.h"
#include "base/uuid.h"

namespace vantrel::logbooks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& ec) { throw Error(ec.message()); }
[[noreturn]] void fail_errno() { throw Error(std::generic_category().message(errno)); }

}  // namespace

bool is_logbook_id(std::string_view id) {
    if (id == kMainLogbook) return true;
    Uuid uuid;
    if (!Uuid::parse_error(id, &uuid).empty()) return false;
    return uuid.str() == id;
}

fs::path logbook_folder(const fs::path& data_folder, std::string_view id) {
    if (id == kMainLogbook) return data_folder;
    return data_folder / kLogbooksFolder / std::string(id);
}

void write_active_marker(const fs::path& data_folder, std::string_view id) {
    const fs::path folder = data_folder / kLogbooksFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(ec);
    if (const int code = replace_file_whole(folder / kActiveMarker, folder / kActiveMarkerTemp, id, 0666); code != 0) {
        errno = code;
        fail_errno();
    }
}

std::string read_active_marker(const fs::path& data_folder, std::optional<std::string>* problem) {
    // The marker holds one id: a pipe put in its place must not hold the start, nor a device
    // fill the memory; the main logbook opens instead and the reason is kept.
    KeptFile file = read_kept_file(data_folder / kLogbooksFolder / kActiveMarker, kMaxActiveMarkerBytes);
    if (file.refusal && problem) *problem = std::move(file.refusal);
    if (!file.text) return std::string(kMainLogbook);
    const std::string id(trim_ascii_blanks(*file.text));
    return is_logbook_id(id) ? id : std::string(kMainLogbook);
}

bool regular_file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

fs::path data_folder_from_environment() {
    if (const char* data = std::getenv("VANTREL_DATA")) return fs::path(data);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An XDG variable that is empty or relative is to be ignored.
    if (xdg && *xdg == '/') return fs::path(xdg) / "vantrel";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw Error("cannot find the data folder: neither VANTREL_DATA nor HOME is set");
    return fs::path(home) / ".local" / "share" / "vantrel";
}

}  // namespace vantrel::logbooks
