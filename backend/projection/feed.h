#pragma once
// Reads over the derived tables for readers outside the projection: the change feed that keeps
// a copy of all contact views current, the counts of the snapshot and a digest of all views. The
// readers of one contact are in projection/view_read.h.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/uuid.h"
#include "projection/digest.h"
#include "projection/view_read.h"
#include "store/event.h"
#include "store/sqlite.h"
#include "store/view.h"

namespace vantrel::projection {

// A cursor that returns every view.
inline constexpr int64_t kFeedStart = std::numeric_limits<int64_t>::min();

struct ChangeFeed {
    std::vector<store::QsoView> views;  // rows changed after the cursor, in no particular order
    std::optional<Uuid> version;        // views_version when the rows were read
    int64_t cursor = kFeedStart;        // the highest change number seen (never below the one given)
};

// The views written after `cursor`, read with the version in one snapshot. On a connection
// outside a transaction it opens a deferred one of its own; inside the caller's it reads there.
ChangeFeed read_change_feed(store::Connection& connection, int64_t cursor);

// A reader's copy of all views, kept current by the feed: while the version stays the same it
// applies what changed; a new version (or none) means rows may be gone, so it reads all again.
// The holder provides the locking.
struct ViewCopy {
    std::optional<Uuid> version;
    int64_t cursor = kFeedStart;
    std::map<Uuid, store::QsoView> views;

    // Brings the copy up to date; true when it had to read everything again. A failed read
    // leaves the copy as it was.
    bool follow(store::Connection& connection);
};

struct LogCounts {
    int64_t active = 0;
    int64_t trash = 0;
    int64_t conflicts = 0;
    bool operator==(const LogCounts&) const = default;
};

LogCounts view_state_counts(store::Connection& connection);

// SHA-256 over every view's id and digest, in id order.
Digest log_digest(store::Connection& connection);

}  // namespace vantrel::projection
