#pragma once
// The buckets of the two large replicated tables, `events` and `views`: a row belongs to the
// bucket named by the first three characters of its id. Every writer of those rows marks the
// buckets it touched dirty in its own transaction, so the state hash recomputes only them.
// 4096 buckets a table keep a few new contacts' recomputation small in a log of a million
// (a bucket holds some 250 rows there) while the overall hash still reads only 8192 short rows.
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "store/sqlite.h"

namespace vantrel::projection {

inline constexpr std::string_view kEventsTable = "events";
inline constexpr std::string_view kViewsTable = "views";

// Characters of a row id that name its bucket, and the buckets of one table.
inline constexpr size_t kBucketChars = 3;
inline constexpr unsigned kBucketCount = 4096;

// The first three characters of a row id (an id shorter than that is its own bucket).
inline std::string_view bucket_of(std::string_view row_id) { return row_id.substr(0, kBucketChars); }

// (table name, bucket), ordered by table name and then by bucket.
using DirtyBuckets = std::set<std::pair<std::string, std::string>>;

inline void add_dirty(DirtyBuckets& dirty, std::string_view table, std::string_view row_id) {
    // insert looks before it allocates a node; most rows land in a bucket already marked.
    dirty.insert(std::pair<std::string, std::string>(table, bucket_of(row_id)));
}

// Marks the bucket of `row_id` in `table` dirty (hash NULL), creating its row when needed.
// A bucket name given as the row id marks that bucket.
void mark_bucket_dirty(store::Connection& connection, std::string_view table, std::string_view row_id);

}  // namespace vantrel::projection
