#pragma once
// The order of the writers of one database file inside this process. SQLite orders writers by
// its lock and a busy timeout: a writer that meets a long write transaction (an import of many
// contacts) gives up after the timeout and its change is lost to the caller. Inside one process
// the writers instead take turns here, first come first served, so a save, a WSJT-X contact or
// a received bundle that arrives during an import is written right after it. Other processes
// still meet SQLite's busy timeout.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace vantrel::store {

// SQLite's own text for a busy database, kept as the message so that callers and tests that
// know it still recognise it.
inline constexpr const char* kDatabaseBusyText = "database is locked";

// The database was held by another writer for longer than this writer would wait (SQLITE_BUSY,
// SQLITE_LOCKED, or a turn not granted within the thread's write wait limit).
class StoreBusy : public Error {
public:
    explicit StoreBusy(std::string message = kDatabaseBusyText) : Error(std::move(message)) {}
};

// Whether a failure is a busy database, whatever wrapped it on the way up.
bool is_store_busy(const std::exception& failure);

// The turns of one database file.
class WriteTurns {
public:
    // Waits for this thread's turn (at once when it already holds it: a nested writer on a
    // second connection then meets SQLite's lock as before). Past the thread's write wait limit
    // it throws StoreBusy.
    void acquire();
    void release();
    // Waits at most `at_most` while another thread of this process holds the turn.
    void wait_while_held_elsewhere(std::chrono::milliseconds at_most);
    // Whether a thread other than the caller holds the turn.
    bool held_elsewhere();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiting_;
    uint64_t next_ticket_ = 0;
    std::optional<std::thread::id> owner_;
    unsigned depth_ = 0;
};

// The turns of a database file, shared by every connection of this process to it.
std::shared_ptr<WriteTurns> write_turns_for(const std::filesystem::path& file);

// Holds a turn for its lifetime.
class WriteTurn {
public:
    explicit WriteTurn(std::shared_ptr<WriteTurns> turns);
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    ~WriteTurn();

private:
    std::shared_ptr<WriteTurns> turns_;
};

// Within this scope, on this thread, a writer waits at most `limit` for its turn and for
// SQLite's lock; past it the write fails with StoreBusy. Without one a writer waits its turn
// however long the writer before it takes. A peer session sets one, so that it can still tell
// its peer why before the peer's own deadline passes.
class WriteWaitLimit {
public:
    explicit WriteWaitLimit(std::chrono::milliseconds limit);
    WriteWaitLimit(const WriteWaitLimit&) = delete;
    WriteWaitLimit& operator=(const WriteWaitLimit&) = delete;
    ~WriteWaitLimit();

private:
    std::optional<std::chrono::milliseconds> previous_;
};

// The limit in force on this thread, if any.
std::optional<std::chrono::milliseconds> write_wait_limit();

}  // namespace vantrel::store
