/*
 * Loops over write, dropping from the view what each call took, until nothing is left; an empty
 * buffer makes no call.
 */
#include "json/file_write.h"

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

}  // namespace vantrel
