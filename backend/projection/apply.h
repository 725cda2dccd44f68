#pragma once
// Admitting events into the event graph: the one write path by which new events become nodes,
// rows of `events`, contact views and dirty state buckets.
#include <vector>

#include "store/projection_port.h"
#include "store/sqlite.h"

namespace vantrel::projection {

// Checks each event of the batch against the graph (which includes the events admitted before
// it in the same batch), stores its text and its node, then refreshes the views of the touched
// contacts, marks the touched buckets dirty and reports progress on the save stage.
//
// The caller holds an open write transaction and has already authorised the authors and put the
// events in causal order; none of them is a node yet. The first broken rule is thrown with its
// message and the caller rolls back; nothing is kept or skipped here. The batch is consumed.
// `written`, when given, is told of every view written (refresh_views).
void validate_and_apply(store::Connection& connection, std::vector<store::PreparedEvent> events, const store::Progress& progress,
                        const store::ViewsWritten* written = nullptr);

}  // namespace vantrel::projection
