/*
 * Checks matching from the single pair up to whole claim sets, then the written form of what a
 * match leaves behind. Pair tests edit one detail of two crossed claims and look at candidacy and
 * divergence; set tests look at statuses, order and agreement with a plain double loop. The form
 * tests compare profiles, divergences and proofs with literal JSON, so a renamed or reordered
 * member fails there. The last tests cover label cutting and band normalising.
 */
#include <gtest/gtest.h>

#include <random>

#include "claim/links.h"
#include "claim/matching.h"
#include "claim/proofs.h"
#include "claim/tests/claim_support.h"
#include "crypto/sign.h"
#include "json/writer.h"

namespace vantrel::claim {
namespace {

using testing::Station;

// The defaults are a 120 s window, 1000 Hz narrow and 5000 Hz wide tolerance. The limits in the
// cases below are chosen around these numbers and must move with them.
const MatchProfile kProfile;

TEST(MatchCandidate, TestsAndDivergences) {
    const Station here, there;
    struct Case {
        const char* what;
        std::function<void(QsoClaim& local, QsoClaim& peer)> edit;
        bool candidate;
        Divergence divergence;
    };
    // Each case edits a fresh pair that would otherwise match without divergence, so the edit
    // alone explains the outcome. Divergence is given as suffix, then frequency; where no
    // candidate is expected it is not compared. Time and frequency act differently: a gap of 121 s
    // rules the pair out (120.9 s still counts as inside), while 1001 Hz in CW leaves a candidate
    // that is marked as diverging.
    const Case cases[] = {
        {"same contact", [](QsoClaim&, QsoClaim&) {}, true, {}},
        {"portable suffix", [](QsoClaim& l, QsoClaim&) { l.issuer_callsign = "Q1AAA/P"; }, true, {true, false}},
        {"CW 1000 Hz", [](QsoClaim&, QsoClaim& p) { *p.frequency_hz += 1000; }, true, {}},
        {"CW 1001 Hz", [](QsoClaim&, QsoClaim& p) { *p.frequency_hz += 1001; }, true, {false, true}},
        {"SSB 5000 Hz",
         [](QsoClaim& l, QsoClaim& p) {
             // Both sides change, because claims in different mode groups are not candidates at
             // all.
             l.mode = p.mode = "SSB";
             l.mode_group = p.mode_group = ModeGroup::PHONE;
             *p.frequency_hz += 5000;
         },
         true,
         {}},
        {"SSTV 5001 Hz",
         [](QsoClaim& l, QsoClaim& p) {
             // IMAGE shares the wide tolerance with PHONE: 5001 Hz is one over the limit, where CW
             // would already diverge at 1001.
             l.mode = p.mode = "SSTV";
             l.mode_group = p.mode_group = ModeGroup::IMAGE;
             *p.frequency_hz += 5001;
         },
         true,
         {false, true}},
        {"one side without frequency", [](QsoClaim&, QsoClaim& p) { p.frequency_hz.reset(); }, true, {}},
        {"120.9 s", [](QsoClaim&, QsoClaim& p) { p.start_utc = "2024-05-01T10:02:00.9Z"; }, true, {}},
        {"121 s", [](QsoClaim&, QsoClaim& p) { p.start_utc = "2024-05-01T10:02:01Z"; }, false, {}},
        {"20M against 20 m",
         [](QsoClaim& l, QsoClaim& p) {
             l.band = "20M";
             p.band = " 20 m ";
         },
         true,
         {}},
        {"20m against 40m", [](QsoClaim&, QsoClaim& p) { p.band = "40m"; }, false, {}},
        {"other mode group",
         [](QsoClaim&, QsoClaim& p) {
             p.mode = "FT8";
             p.mode_group = ModeGroup::DATA;
         },
         false,
         {}},
        {"calls not crossed", [](QsoClaim&, QsoClaim& p) { p.counterparty_callsign = "Q3CCC"; }, false, {}},
        {"same issuer", [&](QsoClaim& l, QsoClaim& p) { p.issuer_identity = l.issuer_identity; }, false, {}},
    };
    for (const Case& c : cases) {
        QsoClaim local = here.claim("Q1AAA", "Q2BBB");
        QsoClaim peer = there.claim("Q2BBB", "Q1AAA");
        c.edit(local, peer);
        EXPECT_EQ(is_match_candidate(local, peer, kProfile), c.candidate) << c.what;
        if (c.candidate) {
            EXPECT_EQ(claim_divergences(local, peer, kProfile), c.divergence) << c.what;
        }
    }
    QsoClaim local = here.claim("Q1AAA", "Q2BBB"), peer = there.claim("Q2BBB", "Q1AAA");
    // The same instant as the local start, but not written with "Z". The comparison has to throw
    // rather than return false, so that a malformed claim is not taken for a mere mismatch.
    peer.start_utc = "2024-05-01T10:00:00+00:00";
    EXPECT_THROW(is_match_candidate(local, peer, kProfile), Error);
}

LocalClaim local_of(const Station& s, QsoClaim c) { return LocalClaim{s.envelope(std::move(c)), Uuid::random_v4(), ""}; }

TEST(MatchClaimSets, Statuses) {
    const Station here, there;
    const ClaimEnvelope peer = there.envelope(there.claim("Q2BBB", "Q1AAA"));
    {
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {peer}, kProfile);
        // Stops the test here if nothing was found, since out[0] below would be out of bounds.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].status, MatchStatus::peer_cryptographic_match);
        EXPECT_TRUE(out[0].candidates[0].strong);
        EXPECT_EQ(out[0].candidates[0].peer_claim_digest, claim_digest(peer));
    }
    {
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA/P", "Q2BBB"))}, {peer}, kProfile);
        // The pair is unique, but the "/P" suffix is a divergence, which keeps it from being a
        // cryptographic match.
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate);
    }
    {
        // Two local claims find the one peer claim.
        const auto out = match_claim_sets(
            {local_of(here, here.claim("Q1AAA", "Q2BBB")), local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {peer}, kProfile);
        ASSERT_EQ(out.size(), 2u);
        // Each local claim has just one candidate, yet both are ambiguous: a peer claim wanted by
        // two locals counts against both of them.
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate_ambiguous);
        EXPECT_EQ(out[1].status, MatchStatus::peer_candidate_ambiguous);
    }
    {
        // One local claim, two peers: both listed in peer order.
        const ClaimEnvelope later = there.envelope(there.claim("Q2BBB", "Q1AAA", "2024-05-01T10:01:00Z"));
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {later, peer}, kProfile);
        ASSERT_EQ(out[0].candidates.size(), 2u);
        // The later claim is passed first, so finding it first shows that candidates keep the
        // order of the input and are not sorted by time.
        EXPECT_EQ(out[0].candidates[0].peer_claim_digest, claim_digest(later));
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate_ambiguous);
    }
    // A local claim without candidates gets no entry, rather than an entry with an empty list.
    EXPECT_TRUE(match_claim_sets({local_of(here, here.claim("Q1AAA", "Q9ZZZ"))}, {peer}, kProfile).empty());
    EXPECT_TRUE(match_claim_sets({}, {}, kProfile).empty());
}

// The windowed search against the plain all-pairs rule, on claims crowded into a few minutes.
TEST(MatchClaimSets, WindowedSearchGivesTheAllPairsResult) {
    const Station here, there;
    // The fixed seed repeats the choice of calls, times and bands from run to run of one build;
    // keys and claim ids stay random.
    std::mt19937 rng(7);
    // Starts fall within ten minutes, in no order, so the 120 s windows of many claims overlap.
    // About a third carry half a second, which tests the window's edge with fractions.
    auto start = [&] {
        char text[32];
        std::snprintf(text, sizeof text, "2024-05-01T10:%02u:%02u%sZ", unsigned(rng() % 10), unsigned(rng() % 60),
                      rng() % 3 == 0 ? ".5" : "");
        return std::string(text);
    };
    const char* calls[] = {"Q1AAA", "Q1AAA/P", "Q2BBB", "Q2BBB/M"};
    std::vector<LocalClaim> locals;
    std::vector<ClaimEnvelope> peers;
    for (int i = 0; i < 60; ++i) {
        // Locals go from the Q1AAA calls to the Q2BBB calls and peers the other way round, so the
        // calls cross and differ at most by a suffix.
        QsoClaim l = here.claim(calls[rng() % 2], calls[2 + rng() % 2], start());
        locals.push_back(local_of(here, l));
        QsoClaim p = there.claim(calls[2 + rng() % 2], calls[rng() % 2], start());
        // Locals all stay on 20m, so about a quarter of the peers must be rejected even when their
        // time fits.
        if (rng() % 4 == 0) p.band = "40m";
        peers.push_back(there.envelope(p));
    }
    const auto out = match_claim_sets(locals, peers, kProfile);
    // Steps through the results alongside the locals and moves on only for a local that has
    // candidates, so the check also covers the order of the entries. Comparing whole vectors does
    // the same for the candidates within each entry.
    size_t o = 0;
    for (const LocalClaim& l : locals) {
        std::vector<std::string> expected;
        for (const ClaimEnvelope& p : peers)
            if (is_match_candidate(l.envelope.claim.body, p.claim.body, kProfile)) expected.push_back(claim_digest(p));
        if (expected.empty()) continue;
        ASSERT_LT(o, out.size());
        std::vector<std::string> got;
        for (const MatchCandidate& c : out[o].candidates) got.push_back(c.peer_claim_digest);
        EXPECT_EQ(got, expected);
        ++o;
    }
    // Catches surplus entries, which the loop would not reach.
    EXPECT_EQ(o, out.size());
}

// The profile, the divergence and the signed proof that carries both, written member by member:
// the compact text is what a proof is sent as, the canonical text what its signature and id cover.
TEST(MatchForms, ProfileDivergenceAndProofAreWrittenExactly) {
    // The second profile holds extremes: a quote that needs escaping, the smallest signed and the
    // largest unsigned 64-bit number. Both numbers have to come through digit for digit, which a
    // detour through a double would not give for the unsigned one.
    const std::pair<MatchProfile, std::string> profiles[] = {
        {MatchProfile{},
         R"({"id":"vantrel.match-profile/1","time_window_seconds":120,"narrow_tolerance_hz":1000,"wide_tolerance_hz":5000})"},
        {MatchProfile{"p\"2", -9223372036854775807 - 1, 0, 18446744073709551615ull},
         R"({"id":"p\"2","time_window_seconds":-9223372036854775808,"narrow_tolerance_hz":0,)"
         R"("wide_tolerance_hz":18446744073709551615})"},
    };
    for (const auto& [profile, golden] : profiles) {
        EXPECT_EQ(json::compact(to_value(profile)), golden);
        EXPECT_EQ(json::parse_record_text(golden, match_profile_record()), profile);
    }
    const std::pair<Divergence, std::string> divergences[] = {
        {{false, false}, R"({"suffix":false,"frequency":false})"},
        {{true, false}, R"({"suffix":true,"frequency":false})"},
        {{false, true}, R"({"suffix":false,"frequency":true})"},
    };
    for (const auto& [divergence, golden] : divergences) {
        EXPECT_EQ(json::compact(to_value(divergence)), golden);
        EXPECT_EQ(json::parse_record_text(golden, divergence_record()), divergence);
    }

    const Station s;
    // Fixed ids and filler keep the expected text constant. The identities need not be keys, as
    // writing does not check them; the backslash in the peer's is there to be escaped.
    PeerMatchProof proof;
    proof.format = std::string(kProofFormat);
    proof.proof_id = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    proof.profile = MatchProfile{"p", 60, 10, 20};
    proof.qso_id = Uuid::parse("0a000000-0000-4000-8000-00000000000a");
    proof.local_claim_digest = std::string(64, 'b');
    proof.peer_claim_digest = std::string(64, 'c');
    proof.local_identity = "L";
    proof.peer_identity = "P\\";
    proof.source_qso_commitment = std::string(64, 'a');
    proof.status = MatchStatus::peer_cryptographic_match;
    proof.accepted_divergence = Divergence{true, false};
    proof.recorded_at = "2024-05-03T09:00:00Z";
    EXPECT_EQ(json::compact(to_value(proof)),
              R"({"format":"vantrel.peer-match-proof/1","proof_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
              R"("profile":{"id":"p","time_window_seconds":60,"narrow_tolerance_hz":10,"wide_tolerance_hz":20},)"
              R"("qso_id":"0a000000-0000-4000-8000-00000000000a","local_claim_digest":")" +
                  std::string(64, 'b') + R"(","peer_claim_digest":")" + std::string(64, 'c') +
                  R"(","local_identity":"L","peer_identity":"P\\","source_qso_commitment":")" + std::string(64, 'a') +
                  R"(","status":"peer_cryptographic_match","accepted_divergence":{"suffix":true,"frequency":false},)"
                  R"("recorded_at":"2024-05-03T09:00:00Z"})");
    // Canonical text sorts keys at each level, so "frequency" comes before "suffix" inside the
    // divergence too, the reverse of the compact text above.
    EXPECT_EQ(json::canonical(to_value(proof)),
              R"({"accepted_divergence":{"frequency":false,"suffix":true},"format":"vantrel.peer-match-proof/1",)"
              R"("local_claim_digest":")" +
                  std::string(64, 'b') + R"(","local_identity":"L","peer_claim_digest":")" + std::string(64, 'c') +
                  R"(","peer_identity":"P\\","profile":{"id":"p","narrow_tolerance_hz":10,"time_window_seconds":60,)"
                  R"("wide_tolerance_hz":20},"proof_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                  R"("qso_id":"0a000000-0000-4000-8000-00000000000a","recorded_at":"2024-05-03T09:00:00Z",)"
                  R"("source_qso_commitment":")" +
                  std::string(64, 'a') + R"(","status":"peer_cryptographic_match"})");
    // The third status is covered by the literal texts above; these two are checked by name and
    // through a signed round trip.
    for (MatchStatus status : {MatchStatus::peer_candidate, MatchStatus::peer_candidate_ambiguous}) {
        proof.status = status;
        const SignedProof signed_proof = crypto::sign_record(proof, s.device_secret, crypto::tag::kPeerMatchProof);
        // Verifying against the proof's own signer tests the signature alone, not whether that
        // signer is trusted.
        EXPECT_NO_THROW(crypto::verify_record(signed_proof, signed_proof.signer, crypto::tag::kPeerMatchProof));
        EXPECT_NE(json::compact(to_value(proof)).find(R"("status":")" + std::string(match_status_name(status)) + "\""),
                  std::string::npos);
        // Both texts must give the same proof, although their members come in different orders.
        EXPECT_EQ(parse_signed_proof(crypto::write_signed_compact(signed_proof)), signed_proof);
        EXPECT_EQ(parse_signed_proof(crypto::write_signed_canonical(signed_proof)), signed_proof);
    }
}

TEST(CutLabel, NeverSplitsACharacter) {
    EXPECT_EQ(cut_label(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(cut_label(std::string(70, 'a')).size(), 64u);
    std::string polish;
    for (int i = 0; i < 40; ++i) polish += "ż";  // two bytes each
    EXPECT_EQ(cut_label(polish).size(), 64u);
    // The limit is 64 bytes. Forty two-byte letters are cut to 32 letters, exactly 64; with the
    // leading "a" only 31 fit, 1 + 62 = 63, since one more would end at 65.
    EXPECT_EQ(cut_label("a" + polish).size(), 63u);
}

TEST(BandKey, SpacesAndCase) {
    // Blanks inside the name go as well as those around it, so "20 M" and "20m" share one key.
    EXPECT_EQ(band_key(" 20 M "), "20m");
    EXPECT_EQ(band_key("70CM"), "70cm");
    EXPECT_EQ(band_key("2 m"), band_key("2M"));
}

}  // namespace
}  // namespace vantrel::claim
