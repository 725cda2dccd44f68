#include "json/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int code) {
    throw Error("cannot read " + path.string(), Error(std::generic_category().message(code)));
}

const char* kind_text(FileKind kind) {
    switch (kind) {
        case FileKind::Folder: return "it is a folder, not a regular file";
        case FileKind::Device: return "it is a device, not a regular file";
        case FileKind::Pipe: return "it is a pipe, not a regular file";
        case FileKind::Socket: return "it is a socket, not a regular file";
        case FileKind::Other: break;
    }
    return "it is not a regular file";
}

FileKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISFIFO(mode)) return FileKind::Pipe;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

// Opened without blocking, so that a pipe without a writer does not hold the open; the kind is
// then read from the open descriptor itself, so nothing can be swapped in between.
// False when nothing is at the path and `missing_is_none` is set.
bool open_regular(const std::filesystem::path& path, bool missing_is_none, int& fd_out, uint64_t& size_out) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (missing_is_none && code == ENOENT) return false;
        // A socket cannot be opened at all: it is told as what it is.
        struct stat st {};
        if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw NotRegularFile(path.string(), kind_of(st.st_mode));
        fail(path, code);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        fail(path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw NotRegularFile(path.string(), kind_of(st.st_mode));
    }
    // Reads of a regular file never wait anyway; the flag is dropped so they behave as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_out = fd;
    size_out = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

NotRegularFile::NotRegularFile(std::string path, FileKind kind)
    : Error("cannot read " + path, Error(kind_text(kind))), path_(std::move(path)), kind_(kind) {}

ReadableFile::ReadableFile(std::filesystem::path path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}

ReadableFile::ReadableFile(const std::filesystem::path& path) : path_(path) { open_regular(path, false, fd_, size_); }

std::optional<ReadableFile> ReadableFile::open_if_present(const std::filesystem::path& path) {
    int fd = -1;
    uint64_t size = 0;
    if (!open_regular(path, true, fd, size)) return std::nullopt;
    return ReadableFile(path, fd, size);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t ReadableFile::read_at(uint64_t offset, char* out, size_t n) const {
    if (offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    for (;;) {
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) fail(path_, errno);
    }
}

std::string ReadableFile::read_all() const {
    std::string bytes;
    // The size at the open is where reading stops; a file that shrank ends earlier.
    bytes.resize(static_cast<size_t>(size_));
    size_t have = 0;
    while (have < bytes.size()) {
        const size_t got = read_at(have, bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        have += got;
    }
    bytes.resize(have);
    return bytes;
}

std::string read_file_with_context(const std::filesystem::path& path) { return ReadableFile(path).read_all(); }

std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    std::optional<ReadableFile> file = ReadableFile::open_if_present(path);
    if (!file) return std::nullopt;
    return file->read_all();
}

}  // namespace vantrel
