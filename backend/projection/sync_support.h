#pragma once
// The read side of the event graph that synchronisation and the event writers use: the head of
// a device's chain, this logbook's frontier per granted device, the events a peer lacks, the
// plan of everything a peer lacks once both sides agree on the peer's frontiers, and the
// batches of stored events that carry that plan over the wire. Nothing here writes, opens a
// transaction or starts a thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "store/bundle.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace vantrel::projection {

inline constexpr size_t kMaxKnowledgeDevices = 64;
inline constexpr uint64_t kMaxFrontierSequence = 2'000'000;
// A batch closes once its texts reach this size.
inline constexpr size_t kDeltaBatchBytes = 3 * 1024 * 1024;

inline constexpr std::string_view kVectorTooLargeMessage = "knowledge vector too large";
inline constexpr std::string_view kInvalidFrontierMessage = "invalid knowledge vector frontier";
inline constexpr std::string_view kForkMessage = "event chain fork at remote frontier";

// The last event of one device chain that a replica holds.
struct Frontier {
    uint64_t sequence = 0;
    std::string hash;  // 64 hex digits
    bool operator==(const Frontier&) const = default;
};

// Device → frontier, ascending by device.
using FrontierMap = std::map<Uuid, Frontier>;

struct KnowledgeVector {
    FrontierMap devices;
    bool operator==(const KnowledgeVector&) const = default;
};

// What a replica holds: its knowledge vector and the record ids of the other tables.
struct Inventory {
    KnowledgeVector events;
    store::IdSet packs;
    store::IdSet links;
    store::IdSet presets;
    store::IdSet settings;
    store::IdSet routes;
    store::IdSet claims;
    store::IdSet peer_claims;
    store::IdSet proofs;
};

// At most 64 devices ("knowledge vector too large"); every frontier at a sequence 1..2,000,000
// with a hash of 64 hex digits of either case ("invalid knowledge vector frontier").
void check_knowledge_vector(const KnowledgeVector& vector);

// The device's row in `nodes` with the highest sequence (a stub counts), or none.
std::optional<store::DeviceHead> device_head(store::Connection& connection, const Uuid& device);

// This logbook's frontier for every granted device that has a node: its head, or the event
// before the first stub that no valid, accepted purge erases (so that a peer still holding the
// content sends it again); a device whose first event is such a stub has no frontier.
FrontierMap knowledge_vector(store::Connection& connection);

// Digests of the stored (non-stub) events of granted devices beyond the sequences the peer
// holds (0 for a device it does not name), in the order this logbook applied them.
std::vector<std::string> events_after_frontier(store::Connection& connection, const std::map<Uuid, uint64_t>& peer_sequences);

// What a peer lacks, consumed batch by batch by load_events_json.
struct DeltaPlan {
    std::vector<std::string> digests;  // ascending by `ord`
    // The records the peer lacks, cut into batches of about kDeltaBatchBytes of stored text
    // (`events` empty), taken one per call before any event.
    std::deque<store::Bundle> records;
    uint64_t record_bytes = 0;       // all records' stored texts
    uint64_t last_record_bytes = 0;  // the last record batch's, counted with the events that join it
    size_t next = 0;                 // index of the next digest to send
};

// Checks the peer's knowledge vector and that, at every frontier the peer names, this logbook
// holds either nothing or the same event ("event chain fork at remote frontier"), then plans
// every grant and revocation, the other records whose ids the peer lacks, and the events after
// its frontiers.
DeltaPlan collect_delta(store::Connection& connection, const Inventory& peer);

struct DeltaBatch {
    store::Bundle bundle;
    bool more = false;  // digests remain after this batch
};

// The next batch: the plan's records first, one batch of them per call, then stored events in
// plan order until the batch reaches 3 MiB. The last record batch counts its records' bytes
// too, and closes without an event when they alone reach the limit, so that no batch outgrows a
// session message. A batch otherwise holds at least one event while any remain; an event that
// makes the size reach the limit stays in it. "event <digest> is not stored" for a planned
// event without its text.
DeltaBatch load_events_json(DeltaPlan& plan, store::Connection& connection);

}  // namespace vantrel::projection
