#pragma once
// The last result of each program, kept in `meta` under "award_result:<digest>:<callsign>" and
// shown without evaluating again; the log's credit digest tells whether it is stale.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "programs/evaluate.h"
#include "programs/report.h"
#include "store/store.h"

namespace vantrel::programs {

std::string award_result_key(const Program& program);

// Evaluates, trims and stores; the reply is the report as stored.
Report evaluate_and_cache_program(store::Store& store, Program program, ReferenceCatalogs& catalogs);
// One page of the held (`missing` false) or missing entries of the program's completion, from a
// fresh evaluation over the whole lists; the cache is neither read nor written.
// {"entries": [...], "total": n}; no completion gives no entries and total 0.
json::Value completion_entries(store::Store& store, Program program, ReferenceCatalogs& catalogs, bool missing,
                               std::string_view query, uint64_t offset, uint64_t limit);
// Every program with "last_result" (trimmed, or null) and "stale".
json::Value list_programs_with_results(store::Store& store);
// Every program with a "last_result" cut to what the marks need (no entities, bands, completion).
json::Value list_program_marks(store::Store& store);

}  // namespace vantrel::programs
