#pragma once
// Reading the files the program is given: regular files only, never more than they held when
// opened. A device (/dev/zero, a terminal), a pipe, a socket or a folder is refused at once: the
// open does not wait for a pipe's writer, and nothing is read from them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace vantrel {

// "cannot read <path>" over the system's own text: what open or read said, with its code, so
// that what the operator sees can say it in the interface's language (system_failure_text).
class UnreadableFile : public Error {
public:
    UnreadableFile(std::string path, int code);
    const std::string& path() const { return path_; }
    int code() const { return code_; }

private:
    std::string path_;
    int code_;
};

// The system's failure `code` (errno) in the interface's language: the usual ones of a file
// given by path (none there or a dangling link, no permission, a file on the way where a folder
// should be, too many links, a disk error), of a write (a full disk, a read-only folder, a pipe
// where a file should be) and of a socket (a port in use, no route); the system's own text for
// the rest. Every place that shows a system failure to the operator says it through this.
std::string system_failure_text(int code);

// What a path names when it is not a regular file.
enum class FileKind { Folder, Device, Pipe, Socket, Other };

// "cannot read <path>" over "it is a folder, not a regular file" (a device, a pipe, a socket,
// not a file). The interface's twin of the message is built from the path and the kind.
class NotRegularFile : public Error {
public:
    NotRegularFile(std::string path, FileKind kind);
    const std::string& path() const { return path_; }
    FileKind kind() const { return kind_; }

private:
    std::string path_;
    FileKind kind_;
};

// A path holding a NUL character names no file: the system would read it only up to the NUL,
// which is another path. Throws "cannot read <path>: the path holds a NUL character…" (in the
// interface's language, the NUL shown as \u0000), or "cannot save …" when `saving`. Every reader
// and writer of a given path checks it first.
void check_path_has_no_nul(const std::filesystem::path& path, bool saving = false);
// The path as text with each NUL shown as \u0000.
std::string path_shown(std::string_view path);

// A regular file open for reading, as large as it was at the open: a file that grows while it is
// read is read up to that size (one that shrinks, up to where it ends).
class ReadableFile {
public:
    // Fails with "cannot read <path>" over the system's error, or with NotRegularFile.
    explicit ReadableFile(const std::filesystem::path& path);
    // None when nothing is at the path; the other failures as above.
    static std::optional<ReadableFile> open_if_present(const std::filesystem::path& path);
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    const std::filesystem::path& path() const { return path_; }
    // The size at the open.
    uint64_t size() const { return size_; }
    // Up to `n` bytes from `offset` into `out`, never past size(); 0 at the end. A read error
    // fails with "cannot read <path>" over the system's error.
    size_t read_at(uint64_t offset, char* out, size_t n) const;
    // The whole file as it was at the open.
    std::string read_all() const;

private:
    ReadableFile(std::filesystem::path path, int fd, uint64_t size);
    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// "cannot read <path>" over "it is N bytes, more than the M such a file may hold": a file larger
// than its kind ever is, refused before anything is read.
class FileTooLarge : public Error {
public:
    FileTooLarge(std::string path, uint64_t size, uint64_t limit);
    uint64_t size() const { return size_; }
    uint64_t limit() const { return limit_; }

private:
    uint64_t size_, limit_;
};

// Why a path cannot be read as a file, in the interface's language ("it is a device, not a
// regular file"): the detail of NotRegularFile for those who show it.
std::string file_kind_reason(FileKind kind);

// The whole file; a failure becomes "cannot read <path>" over the system's error (NotRegularFile
// for a device, a pipe or a folder).
std::string read_file_with_context(const std::filesystem::path& path);
// As above, and FileTooLarge for a file larger than `max_bytes`.
std::string read_file_with_context(const std::filesystem::path& path, uint64_t max_bytes);

// As above, but a file that does not exist is none rather than a failure.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path);

}  // namespace vantrel
