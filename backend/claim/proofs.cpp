/*
 * Records a signed statement that a local claim and a peer claim match, and later judges whether
 * that statement still holds for the contact. Recording repeats the link and candidate tests,
 * demands consent to each divergence, and stores a proof carrying the claim's commitment. Reading
 * drops proofs from signers outside the roster, then looks up the local claim and the contact's
 * current view and recomputes the commitment from the claim's salt. A proof thus falls out of date
 * when the contact changes, without its row being altered, and contacts count as confirmed only
 * through current proofs of full matches.
 */
#include "claim/proofs.h"

#include <map>
#include <memory>

#include "claim/links.h"
#include "crypto/hash.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "projection/view_read.h"
#include "store/device_keys.h"
#include "store/tables.h"

namespace vantrel::claim {
namespace {

using json::Value;

// Views read from the store one at a time; a view that cannot be read counts as missing.
ViewLookup stored_views(store::Store& store) {
    // The lookup keeps a single view, shared by copies of the function object. Each successful
    // call overwrites it, so a returned pointer must be used before the next lookup, and `store`
    // must outlive the function.
    auto held = std::make_shared<std::optional<store::QsoView>>();
    return [&store, held](const Uuid& id) -> const store::QsoView* {
        try {
            *held = projection::get_view(store, id);
        } catch (const std::exception&) {
            return nullptr;
        }
        return &**held;
    };
}

}  // namespace

const json::Record<PeerMatchProof>& proof_record() {
    static const json::Record<PeerMatchProof> rec{
        "PeerMatchProof",
        {
            json::field("format", &PeerMatchProof::format, json::rule::text()),
            json::field("proof_id", &PeerMatchProof::proof_id, json::rule::uuid()),
            json::field("profile", &PeerMatchProof::profile, json::record_rule(match_profile_record())),
            json::field("qso_id", &PeerMatchProof::qso_id, json::rule::uuid()),
            json::field("local_claim_digest", &PeerMatchProof::local_claim_digest, json::rule::text()),
            json::field("peer_claim_digest", &PeerMatchProof::peer_claim_digest, json::rule::text()),
            json::field("local_identity", &PeerMatchProof::local_identity, json::rule::text()),
            json::field("peer_identity", &PeerMatchProof::peer_identity, json::rule::text()),
            json::field("source_qso_commitment", &PeerMatchProof::source_qso_commitment, json::rule::text()),
            json::field("status", &PeerMatchProof::status, read_match_status, match_status_value),
            json::field("accepted_divergence", &PeerMatchProof::accepted_divergence, json::record_rule(divergence_record())),
            json::field("recorded_at", &PeerMatchProof::recorded_at, json::rule::text()),
        }};
    return rec;
}

Value to_value(const PeerMatchProof& p) { return json::write_record(proof_record(), p); }

SignedProof parse_signed_proof(std::string_view text) { return crypto::read_signed_json(text, proof_record()); }

std::string match_proof_record_id(const SignedProof& proof) { return crypto::signed_digest(proof); }

SignedProof record_match_proof(store::Store& store, const Uuid& claim_id, std::string_view peer_claim_digest, bool accept_suffix,
                               bool accept_frequency) {
    store::Connection& c = store.connection();
    const MatchProfile profile;
    std::optional<LocalClaim> local;
    // Only listed claims are searched, so one signed by a device outside the roster is reported as
    // not found.
    for (LocalClaim& l : list_local_claims(c))
        if (l.envelope.claim.body.claim_id == claim_id) {
            local = std::move(l);
            break;
        }
    if (!local) throw Error("local claim not found");
    std::optional<ClaimEnvelope> peer;
    for (ClaimEnvelope& e : load_peer_claims(c))
        if (claim_digest(e) == peer_claim_digest) {
            peer = std::move(e);
            break;
        }
    if (!peer) throw Error("peer claim not found");
    // Only a peer linked at this moment, through a verified link record, can confirm a contact.
    const std::string& peer_identity = peer->claim.body.issuer_identity;
    if (!linked_peer_identities(c).count(peer_identity)) throw Error(not_linked_message(peer_identity));

    const QsoClaim& mine = local->envelope.claim.body;
    // The test can also throw the error of an unreadable start time, when the rest of the pair
    // agrees.
    if (!is_match_candidate(mine, peer->claim.body, profile)) throw Error("claims do not satisfy the tolerance profile");
    const Divergence d = claim_divergences(mine, peer->claim.body, profile);
    // Each divergence needs its own consent: accepting a differing suffix does not let a frequency
    // gap through.
    if ((d.suffix && !accept_suffix) || (d.frequency && !accept_frequency))
        throw Error("claims diverge in fields that were not explicitly accepted");

    PeerMatchProof proof;
    proof.format = std::string(kProofFormat);
    proof.proof_id = Uuid::random_v4();
    proof.profile = profile;
    proof.qso_id = local->qso_id;
    proof.local_claim_digest = claim_digest(local->envelope);
    proof.peer_claim_digest = std::string(peer_claim_digest);
    proof.local_identity = mine.issuer_identity;
    proof.peer_identity = peer_identity;
    // The commitment is copied from the claim, not computed from the contact as it is now; a
    // contact edited since the claim was issued gives a proof that reads as no longer current.
    proof.source_qso_commitment = mine.source_qso_commitment;
    // Consent allows the proof to be stored but does not raise its status. With a suffix
    // divergence and accept_suffix set, the proof is a peer_candidate, and file_confirmed_contacts
    // leaves the contact out.
    proof.status = (d.suffix || d.frequency) ? MatchStatus::peer_candidate : MatchStatus::peer_cryptographic_match;
    // These are the caller's consents, not the divergences found: accept_suffix is recorded as
    // true even when the callsigns are equal.
    proof.accepted_divergence = Divergence{accept_suffix, accept_frequency};
    proof.recorded_at = utc_now_text();

    const store::DeviceKeys keys = store::load_device_keys(store);
    SignedProof signed_proof = crypto::sign_record(std::move(proof), keys.signing_secret.view(), crypto::tag::kPeerMatchProof);
    // The row id is a digest of the signed record, so it can be worked out only after signing.
    store::put_signed(c, store::SignedTable::proofs, match_proof_record_id(signed_proof), signed_proof);
    return signed_proof;
}

void check_proof_record(const SignedProof& proof, std::string_view own_identity) {
    if (proof.body.format != kProofFormat) throw Error("unsupported proof format");
    if (proof.body.local_identity != own_identity) throw Error("proof belongs to another identity");
    // This shows that the named signer signed the proof, not that the signer is in the roster;
    // valid_match_proofs tests that on reading.
    crypto::verify_record(proof, proof.signer, crypto::tag::kPeerMatchProof);
}

Value to_value(const ProofView& view) {
    Value v = Value::object();
    v.add("proof", crypto::to_value(view.proof));
    v.add("current", Value::from_bool(view.current));
    v.add("reason", view.reason ? Value::string(*view.reason) : Value::null());
    return v;
}

std::vector<ProofView> valid_match_proofs(store::Connection& c, const ViewLookup& views) {
    const std::vector<LocalClaim> locals = list_local_claims(c);
    const TrustRoster roster = load_trust_roster(c);
    // The map points into `locals`, which must stay unchanged while the proofs are examined.
    std::map<std::string, const LocalClaim*, std::less<>> by_digest;
    for (const LocalClaim& l : locals) by_digest.emplace(claim_digest(l.envelope), &l);
    const std::vector<SignedProof> proofs = store::load_records(c, store::SignedTable::proofs, parse_signed_proof);

    std::vector<ProofView> out;
    for (const SignedProof& proof : proofs) {
        // A proof by a signer outside the roster is left out entirely, whereas one that fails a
        // later test is still returned, with the reason.
        if (!roster.count(proof.signer)) continue;
        ProofView view{proof, false, std::nullopt};
        // The tests run from the claim to the contact to its value, and the first that fails gives
        // the reason. Each makes the next possible: the view must exist before its flags are read,
        // and hold a variant before its value is hashed.
        auto standing = [&]() -> std::optional<std::string> {
            auto local = by_digest.find(proof.body.local_claim_digest);
            // The map holds listed claims only, so this reason also covers a claim that is stored
            // but whose signer has been revoked.
            if (local == by_digest.end()) return "source claim is missing";
            const store::QsoView* qso_view = views(proof.body.qso_id);
            if (!qso_view) return "source QSO is missing";
            if (qso_view->deleted) return "source QSO was deleted";
            if (qso_view->conflict) return "source QSO has a conflict";
            // One broken view must not take every reader of the proofs down with it.
            if (qso_view->variants.empty() || !qso_view->variants[0].change.carries_qso())
                return "source QSO has no current value";
            std::string commitment;
            try {
                // The same three inputs as at issue: the claim's salt, the contact id and the
                // contact's present value. An unchanged contact gives the recorded commitment
                // again; a change to the committed value gives another.
                commitment = qso_commitment(local->second->salt, proof.body.qso_id, qso_view->variants[0].change.qso);
            } catch (const std::exception&) {
                return "source QSO has no current value";
            }
            if (commitment != proof.body.source_qso_commitment) return "source QSO changed after the proof was recorded";
            return std::nullopt;
        };
        view.reason = standing();
        // `current` is true exactly when no reason was found, so the two fields cannot disagree.
        view.current = !view.reason;
        out.push_back(std::move(view));
    }
    return out;
}

std::vector<ProofView> valid_match_proofs(store::Store& store) {
    return valid_match_proofs(store.connection(), stored_views(store));
}

std::set<Uuid> file_confirmed_contacts(store::Connection& connection, const ViewLookup& views) {
    std::set<Uuid> out;
    // Every page of the log asks; a log without proofs answers without reading the claims.
    if (!connection.prepare("SELECT 1 FROM proofs LIMIT 1").step()) return out;
    for (const ProofView& v : valid_match_proofs(connection, views))
        if (v.current && v.proof.body.status == MatchStatus::peer_cryptographic_match) out.insert(v.proof.body.qso_id);
    return out;
}

std::string proof_inputs_state(store::Connection& connection) {
    // Builds a text from the row count and highest id of the four tables that decide proofs,
    // claims and roster. Two proofs up to id "b" and three empty tables give "2:b/0:/0:/0:".
    // Contact values are not part of it, since they come from the view lookup.
    store::Statement q = connection.prepare(
        "SELECT (SELECT COUNT(*) || ':' || IFNULL(MAX(id), '') FROM proofs) || '/' ||"
        " (SELECT COUNT(*) || ':' || IFNULL(MAX(id), '') FROM claims) || '/' ||"
        " (SELECT COUNT(*) || ':' || IFNULL(MAX(id), '') FROM grants) || '/' ||"
        " (SELECT COUNT(*) || ':' || IFNULL(MAX(id), '') FROM revocations)");
    q.step();
    return q.text(0);
}

std::set<Uuid> file_confirmed_contacts(store::Store& store) {
    return file_confirmed_contacts(store.connection(), stored_views(store));
}

}  // namespace vantrel::claim
