/*
 * Keeps one program per data folder and lets a second start reach the first. `InstanceLock` owns a
 * descriptor whose flock lasts until it is closed; `take` creates the folder and file and tries
 * the lock without waiting. When the lock is held elsewhere, `ask_to_show` connects to an abstract
 * socket whose name both programs derive from the folder, and `already_open_text` gives the
 * message for the operator.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"

namespace vantrel::desktop {

// The source is left with -1, so just one object closes the descriptor and the lock is not dropped
// early.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    // Without this test a self-move would close the descriptor and release its own lock.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<InstanceLock> InstanceLock::take(const std::string& data_folder) {
    std::error_code error;
    // An empty folder means the current directory, so there is nothing to create. A folder that
    // already exists is not an error.
    if (!data_folder.empty()) std::filesystem::create_directories(data_folder, error);
    if (error) {
        throw Error(bilingual("nie można utworzyć folderu danych ", "cannot create the data folder ") + data_folder + ": " +
                    system_failure_text(error.value()));
    }
    const std::string path = (data_folder.empty() ? std::string() : data_folder + "/") + kInstanceLockFile;
    // Not inherited by the programs the shell starts (TQSL, the browser): the lock stays ours.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        throw Error(bilingual("nie można zapisywać w folderze danych ", "cannot write in the data folder ") + data_folder + " (" +
                    path + "): " + system_failure_text(code));
    }
    // Owns the descriptor before the lock is tried, so the empty result and the throw below both
    // close it.
    InstanceLock lock(fd);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        // A signal interrupted the call; try again.
        if (errno == EINTR) continue;
        // Held through another open of the file. A second `take` in this same process ends here
        // too, because flock belongs to the open file and not to the process.
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw Error(bilingual("nie można zablokować ", "cannot lock ") + path + ": " + system_failure_text(errno));
    }
}

bool locale_is_polish() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides alone: LC_ALL=en_US.UTF-8 with LANG=pl_PL.UTF-8
        // gives false. An empty one counts as unset.
        if (value && *value) return std::strncmp(value, "pl", 2) == 0;
    }
    return false;
}

std::string already_open_text(const std::string& data_folder) {
    return bilingual("Dzienniki z folderu " + data_folder +
                         " są już otwarte w innym oknie vantrela. Przejdź do tamtego okna albo je zamknij i uruchom "
                         "program ponownie.",
                     "The logbooks in " + data_folder +
                         " are already open in another vantrel window. Switch to that window, or close it and start "
                         "the program again.");
}

std::string instance_socket_name(const std::string& data_folder) {
    std::error_code error;
    // Resolves links and ".." so that different spellings of one folder lead to the same name, and
    // accepts parts that do not exist.
    std::filesystem::path full = std::filesystem::weakly_canonical(data_folder, error);
    if (error) full = std::filesystem::absolute(data_folder, error);
    // Sixteen hex digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(full.string()));
    // The user id keeps users apart. With id 1000 the name has 20 + 4 + 1 + 16 = 41 characters,
    // well within `sun_path`.
    return "org.vantrel.desktop." + std::to_string(::getuid()) + "." + hex;
}

bool ask_to_show(const std::string& data_folder) {
    const std::string name = instance_socket_name(data_folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract: a leading zero byte, then the name; nothing on disk.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Every counted byte belongs to an abstract name, so the length stops at its last character;
    // the whole structure's size would name a different socket.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // The first program brings its window up as it accepts and may close before the line
    // arrives: the connection is the request, and a closed peer must not end this program.
    const bool heard = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (heard) (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    return heard;
}

}  // namespace vantrel::desktop
