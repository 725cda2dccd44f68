#pragma once
// The full rebuild of a logbook's derived tables (`nodes`, `views`, `state_buckets`) from its
// stored records, and the sweep that removes claims and match proofs of erased contacts.
//
// Both run on the caller's connection inside the caller's write transaction and never begin,
// commit or roll back; a failure is thrown and the caller's rollback undoes what was changed.
#include <cstdint>

#include "store/collection.h"
#include "store/projection_port.h"
#include "store/sqlite.h"

namespace vantrel::projection {

// Decodes every stored event, checks the whole log with verify_bundle, deletes the events that
// valid purges erased, rewrites `nodes` (numbered 1..N in causal order, erased events as stubs)
// and `views` (all with one new change number), runs the purge sweep, marks all 512 state
// buckets dirty and gives `views_version` a new value. Reports the stage "save" once per 1024
// nodes or views and at the end. Returns the event rows erased plus the rows the sweep removed.
uint64_t rebuild_projection(store::Connection& connection, const store::Context& context, const store::Progress& progress);

// Deletes the rows of `claims` whose `$.qso_id`, and of `proofs` whose `$.body.qso_id`, names a
// contact erased by a valid purge; `peer_claims` is never touched. Returns the rows deleted.
uint64_t purge_erased_records(store::Connection& connection);

}  // namespace vantrel::projection
