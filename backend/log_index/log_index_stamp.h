#pragma once
// What the log index last saw of the store besides the views, read in the same transaction as
// what an index is asked.
#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "store/sqlite.h"

namespace vantrel::log_index {

// What the index last saw of the store besides the views: when any of it differs the index
// catches up before it answers.
struct LogIndexStamp {
    std::optional<Uuid> version;
    int64_t cursor = 0;
    // The views' lineage: a random text rewritten by the file itself (a trigger on the views)
    // with every batch of changes, so that two copies of one logbook that went their own ways
    // never share it, even when their versions and cursors are equal. Empty in a file that
    // has no trigger yet.
    std::string lineage;
    std::optional<Uuid> receipts_version;
    std::optional<std::string> receipts;  // the row itself, only when it has no version yet
    std::string proofs;
    std::string home;
    bool operator==(const LogIndexStamp&) const = default;
};
LogIndexStamp read_log_index_stamp(store::Connection& connection);

}  // namespace vantrel::log_index
