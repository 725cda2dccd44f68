/*
 * Pairs this logbook's claims with peer claims that describe the same contact from the other side.
 * Each claim is first reduced to comparison keys; peers are then sorted by start time so that each
 * local claim examines only a narrow slice, and the exact candidate test decides within it. A
 * second pass, run once all pairs are known, turns the hits into outcomes, because whether a
 * pairing is ambiguous depends on how many local claims found the same peer. Start times that
 * cannot be read are held back as errors and thrown only when the rest of a pair agrees.
 */
#include "claim/matching.h"

#include <algorithm>
#include <array>

#include "claim/callsign.h"
#include "claim/links.h"
#include "base/error.h"

namespace vantrel::claim {
namespace {

using json::Value;

// The names stand in the order of the MatchStatus enumerators: a status is used as an index here,
// and read_match_status casts the position found back to a status.
constexpr std::array<std::string_view, 3> kStatusNames{"peer_candidate", "peer_candidate_ambiguous", "peer_cryptographic_match"};

// The parts of a claim the candidate test compares, worked out once per claim.
struct Keys {
    // Points at the caller's claim, which must stay in place while the keys are in use.
    const QsoClaim* claim = nullptr;
    std::string issuer_main, counterparty_main, band;
    std::optional<Timestamp> start;
    // Exactly one of `start` and `start_error` is set by keys_of. Keeping the error instead of
    // throwing it lets a claim with a bad start pass unnoticed as long as no other claim pairs
    // with it.
    std::optional<Error> start_error;
};

Keys keys_of(const QsoClaim& c) {
    Keys k;
    k.claim = &c;
    k.issuer_main = main_callsign(c.issuer_callsign);
    k.counterparty_main = main_callsign(c.counterparty_callsign);
    k.band = band_key(c.band);
    try {
        k.start = parse_utc_timestamp(c.start_utc);
    } catch (const Error& e) {
        k.start_error = e;
    }
    return k;
}

// Tests 1 to 5 of the candidate test.
bool pair_agrees(const Keys& local, const Keys& peer) {
    // The callsigns are compared crosswise: if the local claim says A worked B, the peer's must
    // say B worked A. Modes are compared by group, so two different modes of one group still
    // agree.
    return local.claim->issuer_identity != peer.claim->issuer_identity && local.issuer_main == peer.counterparty_main &&
           peer.issuer_main == local.counterparty_main && local.band == peer.band &&
           local.claim->mode_group == peer.claim->mode_group;
}

// The difference truncated toward zero to whole seconds, within the window.
bool within_window(const Timestamp& a, const Timestamp& b, int64_t window) {
    // The arithmetic is done in 128 bits because a difference in seconds multiplied by a billion
    // can exceed 64 bits.
    __int128 diff = (static_cast<__int128>(a.seconds) - b.seconds) * 1'000'000'000 +
                    (static_cast<__int128>(a.nanos) - static_cast<__int128>(b.nanos));
    if (diff < 0) diff = -diff;
    const __int128 whole = diff / 1'000'000'000;
    // Fractions are dropped before the comparison: with a window of 120, a gap of 120.9 s counts
    // as 120 and fits, while 121.0 s does not. A negative window accepts nothing.
    return window >= 0 && whole <= window;
}

bool candidate(const Keys& local, const Keys& peer, const MatchProfile& profile) {
    if (!pair_agrees(local, peer)) return false;
    // These throws come after the agreement test, so an unreadable start matters only for a pair
    // that otherwise fits. They also guard the two dereferences below; the local error goes first
    // when both are unreadable.
    if (local.start_error) throw *local.start_error;
    if (peer.start_error) throw *peer.start_error;
    return within_window(*local.start, *peer.start, profile.time_window_seconds);
}

}  // namespace

std::string_view match_status_name(MatchStatus status) { return kStatusNames[static_cast<size_t>(status)]; }

Value to_value(const MatchProfile& p) { return json::write_record(match_profile_record(), p); }
Value to_value(const Divergence& d) { return json::write_record(divergence_record(), d); }

Value to_value(const MatchCandidate& c) {
    Value v = Value::object();
    v.add("peer_claim_digest", Value::string(c.peer_claim_digest));
    v.add("peer_identity", Value::string(c.peer_identity));
    v.add("peer_callsign", Value::string(c.peer_callsign));
    v.add("start_utc", Value::string(c.start_utc));
    v.add("divergence", to_value(c.divergence));
    v.add("strong", Value::from_bool(c.strong));
    return v;
}

Value to_value(const MatchOutcome& o) {
    Value v = Value::object();
    v.add("claim_id", Value::string(o.claim_id.str()));
    v.add("claim_digest", Value::string(o.claim_digest));
    v.add("qso_id", Value::string(o.qso_id.str()));
    v.add("status", match_status_value(o.status));
    Value list = Value::array();
    for (const MatchCandidate& c : o.candidates) list.push(to_value(c));
    v.add("candidates", std::move(list));
    return v;
}

const json::Record<MatchProfile>& match_profile_record() {
    static const json::Record<MatchProfile> rec{
        "MatchProfile",
        {
            json::field("id", &MatchProfile::id, json::rule::text()),
            json::field("time_window_seconds", &MatchProfile::time_window_seconds, json::rule::i64()),
            json::field("narrow_tolerance_hz", &MatchProfile::narrow_tolerance_hz, json::rule::u64()),
            json::field("wide_tolerance_hz", &MatchProfile::wide_tolerance_hz, json::rule::u64()),
        }};
    return rec;
}

const json::Record<Divergence>& divergence_record() {
    static const json::Record<Divergence> rec{"Divergence",
                                              {
                                                  json::field("suffix", &Divergence::suffix, json::rule::boolean()),
                                                  json::field("frequency", &Divergence::frequency, json::rule::boolean()),
                                              }};
    return rec;
}

Value match_status_value(MatchStatus status) { return Value::string(std::string(match_status_name(status))); }

MatchStatus read_match_status(const json::Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names(kStatusNames.begin(), kStatusNames.end());
    return static_cast<MatchStatus>(d.variant(v, names));
}

bool is_match_candidate(const QsoClaim& local, const QsoClaim& peer, const MatchProfile& profile) {
    return candidate(keys_of(local), keys_of(peer), profile);
}

Divergence claim_divergences(const QsoClaim& local, const QsoClaim& peer, const MatchProfile& profile) {
    Divergence d;
    // Whole callsigns are compared here, whereas the candidate test used only the main parts.
    // "A1A/P" against "A1A" is therefore a candidate pair with a suffix divergence.
    d.suffix = claim_callsign(local.issuer_callsign) != claim_callsign(peer.counterparty_callsign) ||
               claim_callsign(peer.issuer_callsign) != claim_callsign(local.counterparty_callsign);
    // A frequency missing on either side is not a divergence; the flag stays false.
    if (local.frequency_hz && peer.frequency_hz) {
        const uint64_t a = *local.frequency_hz, b = *peer.frequency_hz;
        // The smaller value is subtracted from the larger because the unsigned difference would
        // otherwise wrap around.
        const uint64_t gap = a > b ? a - b : b - a;
        const bool wide = local.mode_group == ModeGroup::PHONE || local.mode_group == ModeGroup::IMAGE;
        // The tolerance itself still passes: at 1000 Hz, 14074000 against 14075000 gives a gap of
        // 1000 and no divergence, and 14075001 gives one. Only the local mode group is consulted,
        // which for candidates equals the peer's.
        d.frequency = gap > (wide ? profile.wide_tolerance_hz : profile.narrow_tolerance_hz);
    }
    return d;
}

std::vector<MatchOutcome> match_claim_sets(const std::vector<LocalClaim>& locals, const std::vector<ClaimEnvelope>& peers,
                                           const MatchProfile& profile) {
    std::vector<Keys> peer_keys;
    peer_keys.reserve(peers.size());
    for (const ClaimEnvelope& p : peers) peer_keys.push_back(keys_of(p.claim.body));
    // Peers with a readable start, ordered by it; the unreadable ones are tried by every local
    // claim, since they fail the whole match as soon as one pair agrees on the rest.
    std::vector<size_t> by_start, unreadable;
    // Both lists hold indexes into `peers`, so sorting by time leaves the peers and their keys in
    // place.
    for (size_t i = 0; i < peer_keys.size(); ++i) (peer_keys[i].start ? by_start : unreadable).push_back(i);
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](size_t a, size_t b) { return *peer_keys[a].start < *peer_keys[b].start; });

    std::vector<std::vector<size_t>> found(locals.size());
    std::vector<size_t> listed_by(peers.size(), 0);
    for (size_t li = 0; li < locals.size(); ++li) {
        const Keys local = keys_of(locals[li].envelope.claim.body);
        std::vector<size_t>& hits = found[li];
        if (local.start_error) {
            // Any peer that agrees on the rest reads this start first and fails.
            for (const Keys& peer : peer_keys)
                if (pair_agrees(local, peer)) throw *local.start_error;
            continue;
        }
        for (size_t pi : unreadable)
            if (pair_agrees(local, peer_keys[pi])) {
                // An earlier peer in file order that agrees and fits cannot fail; this one does.
                throw *peer_keys[pi].start_error;
            }
        // A negative window skips the search but not the unreadable starts above, which a
        // pair-by-pair test would report too.
        if (profile.time_window_seconds >= 0) {
            Timestamp lo = *local.start, hi = *local.start;
            // The slice is one second wider than the window because the exact test drops
            // fractions. For a start at 1000.5 and a window of 120 it runs from 879.5 to 1121.5,
            // so a peer at 1121.4, 120.9 s away, is still reached; candidate() then rejects those
            // just outside.
            lo.seconds -= profile.time_window_seconds + 1;
            hi.seconds += profile.time_window_seconds + 1;
            // The binary search relies on `by_start` being sorted by start, and the loop after it
            // stops at the first peer later than `hi`.
            auto first = std::lower_bound(by_start.begin(), by_start.end(), lo,
                                          [&](size_t i, const Timestamp& t) { return *peer_keys[i].start < t; });
            for (auto it = first; it != by_start.end() && !(hi < *peer_keys[*it].start); ++it)
                if (candidate(local, peer_keys[*it], profile)) hits.push_back(*it);
            // Hits were found in time order; sorting the indexes restores the order of `peers` for
            // the candidate list.
            std::sort(hits.begin(), hits.end());
        }
        // Counts how many local claims list each peer. The counts are final only after the last
        // local claim, which is why statuses are set in a separate loop.
        for (size_t pi : hits) ++listed_by[pi];
    }

    std::vector<MatchOutcome> out;
    for (size_t li = 0; li < locals.size(); ++li) {
        // A local claim without candidates produces no outcome at all.
        if (found[li].empty()) continue;
        const LocalClaim& local = locals[li];
        MatchOutcome outcome;
        for (size_t pi : found[li]) {
            const QsoClaim& peer = peers[pi].claim.body;
            MatchCandidate c;
            c.divergence = claim_divergences(local.envelope.claim.body, peer, profile);
            c.peer_claim_digest = claim_digest(peers[pi]);
            c.peer_identity = peer.issuer_identity;
            c.peer_callsign = peer.issuer_callsign;
            c.start_utc = peer.start_utc;
            c.strong = !c.divergence.suffix && !c.divergence.frequency;
            outcome.candidates.push_back(std::move(c));
        }
        // The pairing must be unique from both sides. If two local claims each find only peer 3,
        // its count is 2 and both outcomes are ambiguous, however well the fields agree. A unique
        // pairing is a cryptographic match only without divergences.
        if (found[li].size() == 1 && listed_by[found[li][0]] == 1)
            outcome.status = outcome.candidates[0].strong ? MatchStatus::peer_cryptographic_match : MatchStatus::peer_candidate;
        else outcome.status = MatchStatus::peer_candidate_ambiguous;
        outcome.claim_id = local.envelope.claim.body.claim_id;
        outcome.claim_digest = claim_digest(local.envelope);
        outcome.qso_id = local.qso_id;
        out.push_back(std::move(outcome));
    }
    return out;
}

std::vector<MatchOutcome> match_peer_claims(store::Connection& connection) {
    const IdentitySet linked = linked_peer_identities(connection);
    std::vector<ClaimEnvelope> peers;
    // Stored claims of an issuer that is not linked now are left out, though they remain in the
    // table.
    for (ClaimEnvelope& e : load_peer_claims(connection))
        if (linked.count(e.claim.body.issuer_identity)) peers.push_back(std::move(e));
    return match_claim_sets(list_local_claims(connection), peers, MatchProfile{});
}

}  // namespace vantrel::claim
