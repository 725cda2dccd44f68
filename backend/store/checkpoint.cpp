#include "store/checkpoint.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/error.h"

namespace vantrel::store {

namespace {

// Shortens the connection's lock wait while it lives, so that the checkpoint's tries stay
// bounded; the usual wait comes back on every path.
class ShortBusyWait {
public:
    ShortBusyWait(Connection& connection, int ms) : connection_(connection) { sqlite3_busy_timeout(connection_.raw(), ms); }
    ~ShortBusyWait() {
        try {
            connection_.restore_busy_wait();
        } catch (...) {
            // Only SQLite's misuse check can refuse it; the connection then keeps the short wait.
        }
    }
    ShortBusyWait(const ShortBusyWait&) = delete;
    ShortBusyWait& operator=(const ShortBusyWait&) = delete;

private:
    Connection& connection_;
};

}  // namespace

void checkpoint_wal(Connection& connection) {
    const ShortBusyWait wait(connection, kCheckpointPauseMs);
    for (int attempt = 1;; ++attempt) {
        bool busy;
        {
            Statement st = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
            // The row is (busy, log frames, checkpointed frames); busy means a reader or writer
            // elsewhere kept the log from being copied whole and cut.
            busy = st.step() && st.integer(0) != 0;
        }
        if (!busy) return;
        if (attempt == kCheckpointAttempts) throw Error(std::string(kCheckpointBusyMessage));
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckpointPauseMs));
    }
}

bool try_checkpoint_wal(Connection& connection) {
    // Another connection's reader is not waited for: the opening or the import goes on.
    const ShortBusyWait wait(connection, 0);
    try {
        Statement st = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        return st.step() && st.integer(0) == 0;
    } catch (const Error&) {
        // Housekeeping only: what was written is already committed in the log, so a checkpoint
        // the disk has no room for (or another connection holds up) must not turn the write or
        // the opening into a failure. The log stays as it is until a later checkpoint.
        return false;
    }
}

}  // namespace vantrel::store
