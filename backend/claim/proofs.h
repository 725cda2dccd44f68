#pragma once
// Match proofs: a signed record that one of this logbook's claims and a peer's claim are the two
// sides of one contact. A proof confirms its contact while the contact keeps the committed value.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "claim/matching.h"
#include "crypto/signed.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::claim {

inline constexpr std::string_view kProofFormat = "vantrel.peer-match-proof/1";

struct PeerMatchProof {
    std::string format;
    Uuid proof_id;
    MatchProfile profile;
    Uuid qso_id;
    std::string local_claim_digest;
    std::string peer_claim_digest;
    std::string local_identity;
    std::string peer_identity;
    std::string source_qso_commitment;
    MatchStatus status = MatchStatus::peer_candidate;
    Divergence accepted_divergence;
    std::string recorded_at;
    bool operator==(const PeerMatchProof&) const = default;
};
using SignedProof = crypto::Signed<PeerMatchProof>;

json::Value to_value(const PeerMatchProof& proof);
const json::Record<PeerMatchProof>& proof_record();
SignedProof parse_signed_proof(std::string_view text);

// SHA-256 of the signed proof's canonical text: its row id in `proofs`.
std::string match_proof_record_id(const SignedProof& proof);

// Records the pairing of the listed local claim `claim_id` with the stored peer claim of that
// digest, accepting the named divergences. The peer's issuer must be linked now.
SignedProof record_match_proof(store::Store& store, const Uuid& claim_id, std::string_view peer_claim_digest, bool accept_suffix,
                               bool accept_frequency);

// A proof received from another device of the collection: its format, its identity, its signature.
void check_proof_record(const SignedProof& proof, std::string_view own_identity);

struct ProofView {
    SignedProof proof;
    bool current = false;
    std::optional<std::string> reason;  // why it is not current
};
json::Value to_value(const ProofView& view);

// A contact's view, or nullptr when there is none (or it cannot be read).
using ViewLookup = std::function<const store::QsoView*(const Uuid&)>;

// Every stored proof whose signer is trusted, with its standing, in row id order; views come
// from the store, or from `views` where the caller holds them already.
std::vector<ProofView> valid_match_proofs(store::Store& store);
std::vector<ProofView> valid_match_proofs(store::Connection& connection, const ViewLookup& views);

// The contacts a current proof without divergence confirms by file.
std::set<Uuid> file_confirmed_contacts(store::Store& store);
std::set<Uuid> file_confirmed_contacts(store::Connection& connection, const ViewLookup& views);
// A short text that changes whenever a proof's standing can change other than through the
// contact views: proofs, claims, grants or revocations added or removed.
std::string proof_inputs_state(store::Connection& connection);

}  // namespace vantrel::claim
