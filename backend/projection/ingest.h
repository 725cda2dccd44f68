#pragma once
// The one write path of every signed event that enters a logbook, made here or received: the
// new events of a batch are picked out, their authors checked against the collection's grants,
// put into causal order, and either validated and applied one by one or stored and followed by
// a full rebuild when the batch touches erased contacts, revoked devices or replaced stubs.
// Events whose predecessors are not available come back as deferred, unstored.
//
// Both entries run inside the caller's open write transaction and never begin, commit or roll
// back; on failure the caller rolls back, so a batch is stored whole or not at all.
#include <vector>

#include "store/collection.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/sqlite.h"

namespace vantrel::projection {

// Gives each event its stored text and digest (on worker threads for large batches, reporting
// the stage "verify"), then ingests them as ingest_events does. The first event whose text
// cannot be written fails the call before anything is ingested.
store::IngestOutcome prepare_events(store::Connection& connection, const store::Context& context,
                                    std::vector<store::SignedEvent> events, bool trusted, bool force_rebuild,
                                    const store::Progress& progress);

// `trusted`: the events were signed on this device in this operation, so their signatures are
// not checked again (their authors' grants still are). `force_rebuild`: store the batch and
// rebuild the projection whatever it holds. `written`, when given, is told of the views written
// event by event; a batch that is stored and rebuilt tells it nothing.
store::IngestOutcome ingest_events(store::Connection& connection, const store::Context& context,
                                   std::vector<store::PreparedEvent> prepared, bool trusted, bool force_rebuild,
                                   const store::Progress& progress, const store::ViewsWritten* written = nullptr);

}  // namespace vantrel::projection
