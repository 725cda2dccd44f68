#pragma once
// A failure of SQLite itself, with its result code, so that callers tell a full disk, a
// folder that cannot be written and a damaged file apart without reading SQLite's English text.
#include <string>

#include "json/error.h"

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
