#pragma once
// The projection's passes over large batches, on the shared pass of store/parallel_pass.h (whose
// names this module uses as its own).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "projection/digest.h"
#include "projection/views.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/parallel_pass.h"
#include "store/projection_port.h"
#include "store/sqlite.h"
#include "store/validate_event.h"
#include "store/view.h"

namespace vantrel::projection {

using store::available_processors;
using store::check_items;
using store::ForcedProcessorCount;
using store::ItemCheck;
using store::ItemResult;
using store::kChunksPerProcessor;
using store::kMinChunk;
using store::kParallelThreshold;
using store::kProgressIntervalMs;
using store::map_items;
using store::PassPlan;
using store::PassProgress;
using store::plan_pass;
using store::run_chunks;

// ---- The passes of the projection ----------------------------------------------------------

// The stored text of a signed event and its digest.
struct EventText {
    std::string json;
    Digest digest{};
};

// The digest of one event: its canonical envelope text and the SHA-256 of it.
EventText digest_prepare_item(const store::SignedEvent& event);

// Digests of new or received events, one per event.
std::vector<ItemResult<EventText>> run_parallel_pass_prepare(const std::vector<store::SignedEvent>& events,
                                                             const PassProgress& progress);

// The author check of events about to be ingested: validate_event against the collection's
// devices, the signature checked unless the batch was signed here in this operation or the
// event's signature was already found good under its author's signing key.
std::vector<ItemCheck> run_parallel_pass_ingest(const std::vector<store::PreparedEvent>& events, const store::DeviceMap& devices,
                                                const store::Context& context, bool trusted, const PassProgress& progress);

// One stored event text decoded as a signed event.
store::SignedEvent parse_event_item(std::string_view text);

// Every row of `events`, decoded, in id order. The first text that does not decode fails the
// whole call with the reader's error; a storage error is thrown as it is. The texts are freed
// before the events are returned.
std::vector<store::SignedEvent> parse_events_parallel(store::Connection& connection);

// The rows of rebuilt views, one per view.
std::vector<ItemResult<ViewRow>> digest_rebuild_parallel(const std::vector<store::QsoView>& views);

}  // namespace vantrel::projection
