#include "requests/common/file_replace.h"
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/file_write.h"
#include "base/language.h"

namespace vantrel::requests {

void write_file_replacing(const std::string& path_text, std::string_view text) {
    namespace fs = std::filesystem;
    const auto fail = [](int code) { throw Error(system_failure_text(code)); };
    fs::path target(path_text);
    // Through a link the file it points to is replaced, as writing into it would.
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) fail(EISDIR);
    // A device, pipe or socket in the file's place (or at the end of a link) is never renamed
    // over: that would put a plain file where the system keeps, say, /dev/null.
    if (existed && !S_ISREG(old.st_mode))
        throw Error(bilingual("to nie jest zwykły plik (urządzenie, potok albo gniazdo); wybierz inną nazwę",
                              "it is not a regular file (a device, pipe or socket); choose another name"));
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail(errno);
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(code);
    };
    // mkstemp makes the file private; it gets the old file's mode, or the usual one.
    mode_t mode = 0666;
    if (existed) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd, mode) != 0) abandon(errno);
    if (const int code = write_all(fd, text); code != 0) abandon(code);
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail(code);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail(code);
    }
}

}  // namespace vantrel::requests
