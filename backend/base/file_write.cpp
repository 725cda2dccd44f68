#include "base/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int create_fresh_file(const std::filesystem::path& path, int access, mode_t mode) {
    // Whatever another run or another program left at the name goes first; should something be
    // put there again between the two steps, the exclusive creation refuses it rather than
    // opening it, and one more removal is tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
        const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int replace_file_whole(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                       mode_t mode) {
    const int fd = create_fresh_file(temporary, O_WRONLY, mode);
    if (fd < 0) return errno;
    int code = write_all(fd, bytes);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) code = errno;
    if (code != 0) ::unlink(temporary.c_str());
    return code;
}

}  // namespace vantrel
