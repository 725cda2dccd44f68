/*
 * Takes a received bundle from the size check to committed rows and reports what was left over.
 * Both ways of applying refuse an oversized bundle, note whether it carries a purge and then share
 * one routine, differing in the ingest callback they hand it: one passes raw events on, the other
 * prepared ones. Inside the transaction grants and revocations go first, the other records next
 * and events last, so later steps on that connection see the rows written before them. A WAL
 * checkpoint can only follow the commit, and its failure is returned beside the deferred events.
 */
#include "store/bundle.h"

#include <algorithm>
#include <utility>

#include "crypto/signed.h"
#include "store/checkpoint.h"
#include "store/device_keys.h"
#include "store/record_checks.h"
#include "store/tables.h"

namespace vantrel::store {

namespace {

// Its methods are reached only from the loops over claims, peer claims, proofs and packs, so a
// bundle with those four lists empty still applies under this default.
class RefuseForeignRecords final : public ForeignRecordChecks {
public:
    std::string check_local_claim(const json::Value&, const Context&) const override {
        throw Error(std::string(kUncheckedClaimMessage));
    }
    std::string check_peer_claim(const json::Value&, const Context&) const override {
        throw Error(std::string(kUncheckedPeerClaimMessage));
    }
    void check_proof(const ForeignSigned&, const Context&) const override { throw Error(std::string(kUncheckedProofMessage)); }
    void verify_rule_pack(const ForeignSigned&) const override { throw Error(std::string(kUncheckedPackMessage)); }
};

// Each limit is inclusive: 64 grants pass and 65 refuse the whole bundle. One list over its limit
// is enough, however short the others are.
bool too_large(const Bundle& b) {
    namespace l = bundle_limits;
    return b.grants.size() > l::grants || b.revocations.size() > l::revocations || b.events.size() > l::events ||
           b.packs.size() > l::packs || b.links.size() > l::links || b.presets.size() > l::presets ||
           b.settings.size() > l::settings || b.routes.size() > l::routes || b.claims.size() > l::claims ||
           b.peer_claims.size() > l::peer_claims || b.proofs.size() > l::proofs;
}

// The digest is taken from the very text that is stored, so key and row cannot disagree. The
// result tells the caller whether a row was added.
template <class Body>
bool put_signed_by_digest(Connection& connection, SignedTable table, const crypto::Signed<Body>& record) {
    const std::string text = crypto::write_signed_canonical(record);
    return put_immutable(connection, table, record_digest(text), text);
}

// For claims, whose stored text comes from the foreign check; the key follows that returned text,
// not the JSON as it was received.
bool put_text_by_digest(Connection& connection, SignedTable table, const std::string& text) {
    return put_immutable(connection, table, record_digest(text), text);
}

}  // namespace

const ForeignRecordChecks& refuse_foreign_records() {
    static const RefuseForeignRecords refuse;
    return refuse;
}

namespace {

// The records of a bundle stored and its events handed to `ingest(connection, context,
// force_rebuild)`, all in one write transaction.
template <class Ingest>
AppliedBundle apply_records(Store& store, Bundle& bundle, bool purge_present, ProjectionPort& projection,
                            const ForeignRecordChecks& foreign, Ingest&& ingest) {
    Connection& connection = store.connection();
    const Context context = require_context(connection);

    // Becomes force_rebuild for the ingest, so it must be settled before the events are handed
    // over.
    bool revocation_added = false;
    bool claim_or_proof_added = false;
    {
        // Immediate takes the write lock before the first check, so another writer cannot get in
        // between a check and the put that relies on it.
        Transaction tx(connection, Transaction::Begin::Immediate);
        Connection& c = connection;

        for (const SignedGrant& grant : bundle.grants) {
            verify_grant(grant, context);
            // Grants and revocations are keyed by device id, unlike the later kinds, which are
            // keyed by the digest of their text.
            put_grant(c, grant.body.device.id.str(), grant);
        }
        for (const SignedRevocation& revocation : bundle.revocations) {
            check_revocation_record(revocation, context);
            if (put_revocation(c, revocation.body.device.str(), revocation)) revocation_added = true;
        }
        for (const SignedPeerLink& link : bundle.links) {
            verify_link_record(c, link, context);
            put_signed_by_digest(c, SignedTable::links, link);
        }
        for (const SignedPreset& preset : bundle.presets) {
            verify_preset_record(c, preset, context);
            put_signed_by_digest(c, SignedTable::presets, preset);
        }
        for (const SignedSetting& setting : bundle.settings) {
            verify_setting_record(c, setting, context.collection);
            put_signed_by_digest(c, SignedTable::settings, setting);
        }
        for (const SignedRoute& route : bundle.routes) {
            verify_route_record(c, route, context.collection);
            put_signed_by_digest(c, SignedTable::routes, route);
        }
        for (const json::Value& claim : bundle.claims) {
            const std::string text = foreign.check_local_claim(claim, context);
            if (put_text_by_digest(c, SignedTable::claims, text)) claim_or_proof_added = true;
        }
        for (const json::Value& claim : bundle.peer_claims) {
            const std::string text = foreign.check_peer_claim(claim, context);
            // The result is dropped on purpose of the flag: peer claims alone do not lead to
            // purge_erased_records, while new local claims and proofs do.
            put_text_by_digest(c, SignedTable::peer_claims, text);
        }
        for (const ForeignSigned& proof : bundle.proofs) {
            foreign.check_proof(proof, context);
            // Runs on the transaction's connection, so a grant that arrived in this same bundle is
            // already written when the signer is tested.
            check_granted_signer(c, proof.signer);
            if (put_signed_by_digest(c, SignedTable::proofs, proof)) claim_or_proof_added = true;
        }
        for (const ForeignSigned& pack : bundle.packs) {
            foreign.verify_rule_pack(pack);
            put_signed_by_digest(c, SignedTable::packs, pack);
        }

        IngestOutcome outcome = ingest(c, context, /*force_rebuild=*/revocation_added);
        // Comes after the ingest and before the commit, so the purge also sees what this bundle's
        // events changed and is rolled back with them on failure.
        if (claim_or_proof_added) projection.purge_erased_records(c);
        tx.commit();

        AppliedBundle applied{std::move(outcome.deferred), std::nullopt};
        // With nothing ordered no checkpoint is tried, even when the bundle carries a purge. The
        // commit has to come first, as SQLite does not checkpoint on a connection whose own write
        // transaction is open.
        if (purge_present && outcome.ordered > 0) {
            // The bundle is committed; a failed checkpoint must not hide the deferred events.
            try {
                checkpoint_wal(c);
            } catch (const Error& e) {
                // Kept as a copy because the caught error ends with this handler; import_bundle
                // throws it later.
                applied.checkpoint_error = e;
            }
        }
        return applied;
    }
}

}  // namespace

AppliedBundle apply_bundle(Store& store, Bundle bundle, ProjectionPort& projection, const Progress& progress,
                           const ForeignRecordChecks& foreign) {
    if (too_large(bundle)) throw Error(std::string(kBundleTooLargeMessage));
    // Must be worked out before apply_records runs, since the callback moves the events out of the
    // bundle.
    const bool purge_present = std::any_of(bundle.events.begin(), bundle.events.end(),
                                           [](const SignedEvent& e) { return e.body.payload.kind == ChangeKind::Purge; });
    return apply_records(
        store, bundle, purge_present, projection, foreign, [&](Connection& c, const Context& context, bool force_rebuild) {
            return projection.prepare_events(c, context, std::move(bundle.events), /*trusted=*/false, force_rebuild, progress);
        });
}

AppliedBundle apply_prepared_bundle(Store& store, Bundle bundle, std::vector<PreparedEvent> events, ProjectionPort& projection,
                                    const Progress& progress, const ForeignRecordChecks& foreign) {
    // Events left in the bundle would never reach the callback below, which passes on only the
    // separate list, so they are refused instead of being dropped silently.
    if (!bundle.events.empty()) throw Error("prepared bundle carries unprepared events");
    // too_large sees an empty bundle.events here, so the prepared list needs its own test against
    // the same limit.
    if (too_large(bundle) || events.size() > bundle_limits::events) throw Error(std::string(kBundleTooLargeMessage));
    const bool purge_present = std::any_of(events.begin(), events.end(),
                                           [](const PreparedEvent& e) { return e.event.body.payload.kind == ChangeKind::Purge; });
    return apply_records(
        store, bundle, purge_present, projection, foreign, [&](Connection& c, const Context& context, bool force_rebuild) {
            return projection.ingest_events(c, context, std::move(events), /*trusted=*/false, force_rebuild, progress);
        });
}

void import_bundle(Store& store, const Bundle& bundle, ProjectionPort& projection, const ForeignRecordChecks& foreign) {
    AppliedBundle applied = apply_bundle(store, Bundle(bundle), projection, Progress{}, foreign);
    // Tested before the checkpoint error, so when both occur the caller hears of the missing event
    // and the checkpoint error is dropped.
    if (!applied.deferred.empty()) throw Error(std::string(kMissingPreviousMessage));
    if (applied.checkpoint_error) throw *applied.checkpoint_error;
}

// Opens no transaction itself because refresh_state_hash begins its own, and SQLite does not nest
// BEGIN; call it with none open on the store's connection.
std::string compute_state_hash(Store& store, StateHashPort& state) {
    const Context context = require_context(store);
    return state.refresh_state_hash(store.connection(), context);
}

}  // namespace vantrel::store
