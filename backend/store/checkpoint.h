#pragma once
// Folding the write-ahead log into the database file after contact content was erased, so the
// erased text does not linger in the "-wal" file beside it. Local erasures and received
// bundles that erase share it.
#include <string_view>

#include "store/sqlite.h"

namespace vantrel::store {

inline constexpr std::string_view kCheckpointBusyMessage =
    "the erasure is saved, but the write-ahead log could not be emptied because another connection is using the "
    "logbook; erased content may remain in the log file until the next checkpoint";

// How often a checkpoint kept from truncating the log by another connection is tried, and the
// pause between tries (also the longest each try waits for a lock).
inline constexpr int kCheckpointAttempts = 10;
inline constexpr int kCheckpointPauseMs = 50;

// Folds the write-ahead log into the database file and truncates it. A reader or writer on
// another connection that keeps it from completing is waited for a bounded number of times;
// if it still blocks, fails with kCheckpointBusyMessage. SQLite errors are passed on.
void checkpoint_wal(Connection& connection);

// One try at the same, without waiting: after a large write and at open, so that the log does
// not keep the size of the write. False when it could not complete (another connection, a full
// disk); it never fails, and the log is then cut at a later checkpoint, as SQLite's own ones
// bound it to journal_size_limit.
bool try_checkpoint_wal(Connection& connection);

}  // namespace vantrel::store
