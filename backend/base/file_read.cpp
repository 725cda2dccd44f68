/*
 * Opens regular files for reading, reads them up to the size they had at the open, and words the
 * failures. Every open goes through `open_regular`, which checks the path, opens it, and refuses
 * anything but a regular file before handing over a descriptor. A `ReadableFile` then owns that
 * descriptor until it is moved from or destroyed, and the `read_file_...` functions are short
 * wrappers around it. Failures are thrown, except that the `if_present` functions return an empty
 * optional for a missing file.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/language.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int code) { throw UnreadableFile(path.string(), code); }

// These English texts become the cause inside `NotRegularFile`; `file_kind_reason` gives the
// wording in two languages.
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
    // This must come before the open: `c_str()` ends at the first NUL for the system, so a path
    // with one inside would open a different, shorter name.
    check_path_has_no_nul(path);
    int fd = -1;
    // A signal may interrupt the open, which is then simply repeated. `O_NOCTTY` keeps a terminal
    // at the path from becoming the controlling one, and `O_CLOEXEC` keeps the descriptor out of
    // programs started by `exec`.
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The code is kept because the calls that follow may overwrite `errno`.
        const int code = errno;
        // Only `ENOENT` counts as missing; it also covers a link whose target is gone. A denied
        // permission, for one, still throws.
        if (missing_is_none && code == ENOENT) return false;
        // A socket cannot be opened at all: it is told as what it is.
        struct stat st {};
        // `ENXIO` alone does not prove a socket, so the path is looked up again; if that fails or
        // shows a regular file, the plain system failure is thrown.
        if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw NotRegularFile(path.string(), kind_of(st.st_mode));
        fail(path, code);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before `close`, which may set `errno` itself.
        const int code = errno;
        ::close(fd);
        fail(path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // `st` was filled before the descriptor was closed, so the kind is still known.
        throw NotRegularFile(path.string(), kind_of(st.st_mode));
    }
    // Reads of a regular file never wait anyway; the flag is dropped so they behave as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // A failure to read or clear the flags is ignored, since the reads work either way.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The outputs are set only on success, and from here the caller owns the descriptor. On each
    // failure above it has been closed already.
    fd_out = fd;
    size_out = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

// The base class is built before the members, so the message still sees the full `path` before it
// is moved into `path_`.
UnreadableFile::UnreadableFile(std::string path, int code)
    : Error("cannot read " + path, Error(std::generic_category().message(code))), path_(std::move(path)), code_(code) {}

std::string system_failure_text(int code) {
    switch (code) {
        case ENOENT:
            return bilingual("nie ma takiego pliku (albo to dowiązanie do pliku, którego już nie ma)",
                             "there is no such file (or it is a link to a file that is gone)");
        case EACCES:
        case EPERM: return bilingual("brak uprawnień", "permission denied");
        case ENOTDIR: return bilingual("część ścieżki nie jest folderem", "a part of the path is not a folder");
        case EISDIR: return bilingual("to folder, a nie plik", "it is a folder, not a file");
        case ELOOP: return bilingual("zbyt wiele dowiązań po drodze", "too many links on the way");
        case ENAMETOOLONG: return bilingual("ścieżka jest za długa", "the path is too long");
        case EIO: return bilingual("błąd wejścia/wyjścia dysku", "the disk reported an input/output error");
        case EMFILE:
        case ENFILE: return bilingual("otwartych jest zbyt wiele plików", "too many files are open");
        case ENOMEM: return bilingual("brak pamięci", "out of memory");
        case ENOSPC:
        case EDQUOT: return bilingual("brak miejsca na dysku", "the disk is full");
        case EROFS: return bilingual("dysk lub folder jest tylko do odczytu", "the disk or folder is read-only");
        case ESPIPE: return bilingual("to potok, a nie plik", "it is a pipe, not a file");
        case EEXIST: return bilingual("taki plik już istnieje", "such a file exists already");
        case ENOTEMPTY: return bilingual("folder nie jest pusty", "the folder is not empty");
        case EXDEV: return bilingual("to inny dysk", "it is on another disk");
        case EBUSY: return bilingual("zasób jest zajęty", "it is busy");
        case ENXIO:
        case ENODEV: return bilingual("nie ma takiego urządzenia", "there is no such device");
        case EADDRINUSE:
            return bilingual("port jest już zajęty przez inny program", "the port is already in use by another program");
        case EADDRNOTAVAIL: return bilingual("tego adresu nie ma na tym komputerze", "this computer has no such address");
        case ECONNREFUSED: return bilingual("druga strona odmówiła połączenia", "the other side refused the connection");
        case ETIMEDOUT: return bilingual("druga strona nie odpowiedziała na czas", "the other side did not answer in time");
        case ENETUNREACH:
        case EHOSTUNREACH: return bilingual("sieć jest nieosiągalna", "the network cannot be reached");
        // Codes without a wording of their own fall through to the system's text, which is not
        // bilingual.
        default: break;
    }
    return std::generic_category().message(code);
}

std::string path_shown(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // The NUL becomes six visible characters; left as it is, it would end the message early
        // wherever the text is read as a C string.
        if (c == '\0') out += "\\u0000";
        else out += c;
    }
    return out;
}

void check_path_has_no_nul(const std::filesystem::path& path, bool saving) {
    const std::string& text = path.native();
    if (text.find('\0') == std::string::npos) return;
    const std::string shown = path_shown(text);
    // `saving` changes only the wording; the check is the same for both directions.
    if (saving)
        throw Error(
            bilingual("nie można zapisać " + shown + ": ścieżka zawiera znak NUL (\\u0000), którego nie ma w żadnej nazwie pliku",
                      "cannot save " + shown + ": the path holds a NUL character (\\u0000), which no file name has"));
    throw Error(
        bilingual("nie można odczytać " + shown + ": ścieżka zawiera znak NUL (\\u0000), którego nie ma w żadnej nazwie pliku",
                  "cannot read " + shown + ": the path holds a NUL character (\\u0000), which no file name has"));
}

NotRegularFile::NotRegularFile(std::string path, FileKind kind)
    : Error("cannot read " + path, Error(kind_text(kind))), path_(std::move(path)), kind_(kind) {}

// Takes over a descriptor that `open_regular` has already checked; the destructor closes it.
ReadableFile::ReadableFile(std::filesystem::path path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}

// If the open throws, no object comes to exist and its destructor does not run, which is why
// `open_regular` closes the descriptor itself on failure.
ReadableFile::ReadableFile(const std::filesystem::path& path) : path_(path) { open_regular(path, false, fd_, size_); }

std::optional<ReadableFile> ReadableFile::open_if_present(const std::filesystem::path& path) {
    int fd = -1;
    uint64_t size = 0;
    if (!open_regular(path, true, fd, size)) return std::nullopt;
    return ReadableFile(path, fd, size);
}

// The source is left with -1, which the destructor skips, so the descriptor is closed once only.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is about to
    // keep.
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
    // Past the recorded size there is nothing to read, and the subtraction below would wrap around
    // without this test.
    if (offset >= size_) return 0;
    // The request is cut at the recorded size: with size 10, offset 8 and `n` 5, two bytes are
    // asked for.
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    for (;;) {
        // `pread` leaves the file position alone, so calls do not depend on each other's order. It
        // may return fewer bytes than asked for, and the caller has to go on from there.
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
    // Repeats until the buffer is full, as one read may bring only a part. Zero bytes mean that
    // the file now ends sooner, and the buffer is then cut to what was read.
    while (have < bytes.size()) {
        const size_t got = read_at(have, bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        have += got;
    }
    bytes.resize(have);
    return bytes;
}

std::string read_file_with_context(const std::filesystem::path& path) { return ReadableFile(path).read_all(); }

std::string read_file_with_context(const std::filesystem::path& path, uint64_t max_bytes) {
    const ReadableFile file(path);
    // The limit is tested before `read_all` sets aside memory for the whole file. A file of
    // exactly `max_bytes` is accepted.
    if (file.size() > max_bytes) throw FileTooLarge(path.string(), file.size(), max_bytes);
    return file.read_all();
}

FileTooLarge::FileTooLarge(std::string path, uint64_t size, uint64_t limit)
    : Error(
          "cannot read " + path,
          Error(bilingual(
              "plik ma " + std::to_string(size) + " bajtów, więcej niż " + std::to_string(limit) + ", które może mieć taki plik",
              "it is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " such a file may hold"))),
      size_(size),
      limit_(limit) {}

std::string file_kind_reason(FileKind kind) {
    switch (kind) {
        case FileKind::Folder: return bilingual("to folder, a nie zwykły plik", "it is a folder, not a regular file");
        case FileKind::Device: return bilingual("to urządzenie, a nie zwykły plik", "it is a device, not a regular file");
        case FileKind::Pipe: return bilingual("to potok (FIFO), a nie zwykły plik", "it is a pipe, not a regular file");
        case FileKind::Socket: return bilingual("to gniazdo, a nie zwykły plik", "it is a socket, not a regular file");
        case FileKind::Other: break;
    }
    return bilingual("to nie jest zwykły plik", "it is not a regular file");
}

// An empty optional means that nothing is at the path; an existing file of zero bytes gives an
// empty string instead.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    std::optional<ReadableFile> file = ReadableFile::open_if_present(path);
    if (!file) return std::nullopt;
    return file->read_all();
}

}  // namespace vantrel
