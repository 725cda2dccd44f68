#include "json/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "json/error.h"

namespace vantrel {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path, bool missing_is_none) {
    const auto fail = [&](int code) {
        throw Error("cannot read " + path.string(), Error(std::generic_category().message(code)));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing_is_none && errno == ENOENT) return std::nullopt;
        fail(errno);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            fail(code);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::string read_file_with_context(const std::filesystem::path& path) { return *read_whole(path, false); }

std::optional<std::string> read_file_if_present(const std::filesystem::path& path) { return read_whole(path, true); }

}  // namespace vantrel
