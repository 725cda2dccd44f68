#pragma once
// The projection's kept counts: contact views by state and rows of `nodes`. They sit in one
// `meta` row written in the same transaction as the rows they count, stamped with the views
// change number and views version of that transaction. Every writer of `views` takes a new
// change number, so a stamp that no longer matches means someone wrote without keeping the
// counts; they are then counted again rather than trusted.
#include <cstdint>

#include <optional>
#include <string_view>

#include "projection/feed.h"
#include "projection/views.h"
#include "store/sqlite.h"

namespace vantrel::projection {

inline constexpr std::string_view kCountsKey = "projection_counts";

struct ProjectionCounts {
    LogCounts views;
    int64_t nodes = 0;
    bool operator==(const ProjectionCounts&) const = default;
};

// Counts every row (a scan of `views` and of `nodes`' index).
ProjectionCounts recount_projection(store::Connection& connection);

// The kept counts when their stamp matches the tables, else a recount. Writes nothing.
ProjectionCounts read_counts(store::Connection& connection);

// Stores the counts stamped with the current views change number and version. Call inside the
// write transaction, after the last write to `views`, `nodes` and the two stamps.
void store_counts(store::Connection& connection, const ProjectionCounts& counts);

// Adds one contact view's move from one state to another (none: no row) to the counts.
void count_view_move(LogCounts& counts, std::optional<ViewState> before, std::optional<ViewState> after);

}  // namespace vantrel::projection
