#pragma once
// The whole-log check: a collection's grants, revocations and events taken together, checked
// as one body of records, and what the projection stores derived from a log that passes: one
// node row per event or erased event in causal order, the current view of every contact, and
// the events that accepted purges erased.
//
// It reads and writes no database; the projection's rebuild loads the log, calls it inside its
// write transaction and rewrites `nodes` and `views` from the result. Every order it produces
// follows from the records alone, so two devices holding the same log derive the same rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/digest_hex.h"
#include "crypto/hash.h"
#include "base/uuid.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/view.h"

namespace vantrel::store {

// An event digest as bytes; ascending order is the order of the lower-case hex texts.
using EventDigest = crypto::Sha256;

// Limits on what one collection may hold.
inline constexpr size_t kMaxBundleEvents = 2'000'000;
inline constexpr size_t kMaxBundleGrants = 64;
inline constexpr size_t kMaxBundlePacks = 64;
inline constexpr size_t kMaxBundleLinks = 256;
inline constexpr size_t kMaxBundleClaims = 10'000;  // each of claims, peer claims and proofs

// The whole log as the rebuild hands it over. The other replicated kinds are only counted
// against the limits, so their records need not be loaded for the check.
struct BundleLog {
    std::vector<SignedGrant> grants;
    std::vector<SignedRevocation> revocations;
    std::vector<SignedEvent> events;
    uint64_t packs = 0;
    uint64_t links = 0;
    uint64_t claims = 0;
    uint64_t peer_claims = 0;
    uint64_t proofs = 0;
    // The device whose log this is. Its own changes that do not count, made after its removal
    // before it heard of it, stay shown here (marked unshared), though they count nowhere.
    std::optional<Uuid> keeper;
};

// One row of `nodes` but its position (`ord`), which is the row's place in the causal order.
struct NodeRow {
    EventDigest digest{};
    Uuid device_id;
    uint64_t sequence = 0;
    std::optional<EventDigest> previous;
    Uuid entity_id;
    Uuid event_id;
    std::vector<EventDigest> parents;   // in the event's order
    ChangeKind kind = ChangeKind::Put;  // an erased event's recorded kind is never Purge
    bool creation = false;
    bool stub = false;  // stands for an erased event
    bool valid = false;
    bool refused = false;  // a purge whose erasure was refused
    bool operator==(const NodeRow&) const = default;
};

struct BundleReplay {
    std::vector<QsoView> views;       // ascending contact id
    std::vector<NodeRow> nodes;       // causal order
    std::vector<EventDigest> erased;  // ascending, no repeats: stored events to delete
    // Of those, the ones whose content goes for good, ascending: an erasing purge is the keeper's
    // own, or its author is revoked and the revocation keeps it (a frontier only grows as
    // revocations of one device merge, so such an erasure counts for good). The others may still
    // stop counting, should a key holder that never saw the erasure remove its author: their
    // content is kept apart, unseen, to come back then.
    std::vector<EventDigest> settled;
};

// Checks the log under the collection's context and derives the replay, or fails with the
// first rule the log breaks. Event checks and digests run on worker threads for large logs and
// report the stage "verify".
BundleReplay verify_bundle(const Context& context, const BundleLog& log, const Progress& progress);

// The record that stands for an event once erased, under `digest`; none for a purge.
std::optional<ErasedEvent> erased_event_of(const SignedEvent& event, std::string_view digest);

// The digest texts of crypto/digest_hex.h under the names this module's callers know.
inline std::string event_digest_hex(const EventDigest& digest) { return crypto::digest_hex(digest); }
inline std::optional<EventDigest> parse_event_digest(std::string_view text) { return crypto::parse_digest(text); }

}  // namespace vantrel::store
