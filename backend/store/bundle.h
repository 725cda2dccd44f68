#pragma once
// Receiving the records another device sends (a `Bundle`): every record checked and stored in
// one write transaction with the bundle's events handed to the projection inside it, so the
// whole bundle is kept or refused as one. And the state hash that synchronisation compares.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "store/bundle_port.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/store.h"
#include "store/versioned.h"

namespace vantrel::store {

// The eleven lists, in the order peers send them.
struct Bundle {
    std::vector<SignedGrant> grants;
    std::vector<SignedRevocation> revocations;
    std::vector<SignedEvent> events;
    std::vector<ForeignSigned> packs;
    std::vector<SignedPeerLink> links;
    std::vector<SignedPreset> presets;
    std::vector<SignedSetting> settings;
    std::vector<SignedRoute> routes;
    std::vector<json::Value> claims;       // local claims
    std::vector<json::Value> peer_claims;  // claim envelopes of other stations
    std::vector<ForeignSigned> proofs;     // match proofs
    bool operator==(const Bundle&) const = default;
};

// The most elements of each list in one bundle, and of each id set of an inventory.
namespace bundle_limits {
inline constexpr size_t grants = 64;
inline constexpr size_t revocations = 64;
inline constexpr size_t events = 2'000'000;
inline constexpr size_t packs = 64;
inline constexpr size_t links = 256;
inline constexpr size_t presets = 8192;
inline constexpr size_t settings = 4096;
inline constexpr size_t routes = 4096;
inline constexpr size_t claims = 10'000;
inline constexpr size_t peer_claims = 10'000;
inline constexpr size_t proofs = 10'000;
}  // namespace bundle_limits

inline constexpr std::string_view kBundleTooLargeMessage = "bundle too large";
inline constexpr std::string_view kMissingPreviousMessage = "missing previous event; retry complete sync";

struct AppliedBundle {
    // Events the projection could not place yet because an event they follow is missing; the
    // caller owns them and hands them in again after the next bundle of the same peer.
    std::vector<SignedEvent> deferred;
    // The WAL checkpoint after a committed purge failed: the bundle is stored all the same.
    std::optional<Error> checkpoint_error;
};

// Checks and stores the bundle (taken over) in one BEGIN IMMEDIATE transaction; the first
// record that fails decides the error and nothing of the bundle stays. A new revocation, or
// one that prevails over the device's stored one, makes the projection rebuild from the whole
// log; a revocation that gives way to the stored one is passed over, not refused.
AppliedBundle apply_bundle(Store& store, Bundle bundle, ProjectionPort& projection, const Progress& progress,
                           const ForeignRecordChecks& foreign = refuse_foreign_records());

// The same with the bundle's events given apart, their texts and digests made already
// (`bundle.events` stays empty): a receiver prepares the next batch while one is applied.
AppliedBundle apply_prepared_bundle(Store& store, Bundle bundle, std::vector<PreparedEvent> events, ProjectionPort& projection,
                                    const Progress& progress, const ForeignRecordChecks& foreign = refuse_foreign_records());

// Applies a copy of a bundle that must be complete: a deferred event fails with "missing
// previous event; retry complete sync" (the rest stays committed).
void import_bundle(Store& store, const Bundle& bundle, ProjectionPort& projection,
                   const ForeignRecordChecks& foreign = refuse_foreign_records());

// The state hash of the logbook under its collection context, brought up to date by the
// projection (which may write the state buckets).
std::string compute_state_hash(Store& store, StateHashPort& state);

}  // namespace vantrel::store
