#pragma once
// A failure of SQLite itself, with its result code, so that callers tell a full disk, a
// folder that cannot be written and a damaged file apart without reading SQLite's English text.
#include <string>

#include "base/error.h"

namespace vantrel::store {

class SqliteError : public Error {
public:
    // `code` is SQLite's extended result code; `system_errno` the operating system's error
    // behind it (0 when none).
    SqliteError(std::string message, int code, int system_errno)
        : Error(std::move(message)), code_(code), system_errno_(system_errno) {}
    int code() const { return code_; }
    int primary_code() const { return code_ & 0xFF; }
    int system_errno() const { return system_errno_; }

private:
    int code_;
    int system_errno_;
};

// The database's write-ahead log was removed or replaced while a connection had it open: the
// connection would go on writing into the file that is no longer in the folder, acknowledged and
// then lost at the next kill, so its commits are refused.
inline constexpr const char* kWriteAheadLogMovedText =
    "the database's write-ahead log was removed or replaced while it was open; the change was not committed";

class WriteAheadLogMoved : public Error {
public:
    WriteAheadLogMoved() : Error(kWriteAheadLogMovedText) {}
};

// Whether a failure is that refusal, whatever wrapped it on the way up.
inline bool is_write_ahead_log_moved(const std::exception& failure) {
    if (dynamic_cast<const WriteAheadLogMoved*>(&failure)) return true;
    const auto* error = dynamic_cast<const Error*>(&failure);
    const std::string text = error ? error->chain() : failure.what();
    return text.find(kWriteAheadLogMovedText) != std::string::npos;
}

// The store failures an operator can do something about.
enum class StoreFailure {
    Other,
    DiskFull,   // no room left on the disk (or the user's quota)
    ReadOnly,   // the file or its folder cannot be written, or the file cannot be opened at all
    Damaged,    // the file is damaged, or is no database
    DiskError,  // the disk failed a read or a write
};
StoreFailure classify_store_failure(const SqliteError& e);

}  // namespace vantrel::store
