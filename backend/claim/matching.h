#pragma once
// Which of the linked peers' claims can be the other side of one of this logbook's claims, how
// sure that pairing is, and in what the two differ.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "claim/keeping.h"
#include "claim/records.h"
#include "json/decode.h"
#include "json/value.h"
#include "store/sqlite.h"

namespace vantrel::claim {

struct MatchProfile {
    std::string id = "vantrel.match-profile/1";
    int64_t time_window_seconds = 120;
    uint64_t narrow_tolerance_hz = 1000;  // CW, DATA, OTHER
    uint64_t wide_tolerance_hz = 5000;    // PHONE, IMAGE
    bool operator==(const MatchProfile&) const = default;
};

struct Divergence {
    bool suffix = false;     // full callsigns differ although the main ones agree
    bool frequency = false;  // frequencies further apart than the tolerance
    bool operator==(const Divergence&) const = default;
};

enum class MatchStatus : uint8_t { peer_candidate, peer_candidate_ambiguous, peer_cryptographic_match };
std::string_view match_status_name(MatchStatus status);

struct MatchCandidate {
    std::string peer_claim_digest;
    std::string peer_identity;
    std::string peer_callsign;
    std::string start_utc;
    Divergence divergence;
    bool strong = false;
};

struct MatchOutcome {
    Uuid claim_id;
    std::string claim_digest;
    Uuid qso_id;
    MatchStatus status = MatchStatus::peer_candidate;
    std::vector<MatchCandidate> candidates;
};

json::Value to_value(const MatchProfile& profile);
json::Value to_value(const Divergence& divergence);
json::Value to_value(const MatchCandidate& candidate);
json::Value to_value(const MatchOutcome& outcome);
const json::Record<MatchProfile>& match_profile_record();
const json::Record<Divergence>& divergence_record();
MatchStatus read_match_status(const json::Decoder& d, const json::Value& v);
json::Value match_status_value(MatchStatus status);

// Different issuers, crossed main callsigns, one band, one mode group, starts within the
// window. An unreadable start time of a pair that passed the rest is thrown.
bool is_match_candidate(const QsoClaim& local, const QsoClaim& peer, const MatchProfile& profile);
Divergence claim_divergences(const QsoClaim& local, const QsoClaim& peer, const MatchProfile& profile);

// Every local claim against every peer claim, with the all-pairs result and order; each local
// claim looks only at the peers whose start lies in its window.
std::vector<MatchOutcome> match_claim_sets(const std::vector<LocalClaim>& locals, const std::vector<ClaimEnvelope>& peers,
                                           const MatchProfile& profile);
// The listed local claims against the stored claims of linked peers, default profile.
std::vector<MatchOutcome> match_peer_claims(store::Connection& connection);

}  // namespace vantrel::claim
