#include <gtest/gtest.h>

#include <random>

#include "claim/links.h"
#include "claim/matching.h"
#include "claim/tests/claim_support.h"

namespace vantrel::claim {
namespace {

using testing::Station;

const MatchProfile kProfile;

TEST(MatchCandidate, TestsAndDivergences) {
    const Station here, there;
    struct Case {
        const char* what;
        std::function<void(QsoClaim& local, QsoClaim& peer)> edit;
        bool candidate;
        Divergence divergence;
    };
    const Case cases[] = {
        {"same contact", [](QsoClaim&, QsoClaim&) {}, true, {}},
        {"portable suffix", [](QsoClaim& l, QsoClaim&) { l.issuer_callsign = "Q1AAA/P"; }, true, {true, false}},
        {"CW 1000 Hz", [](QsoClaim&, QsoClaim& p) { *p.frequency_hz += 1000; }, true, {}},
        {"CW 1001 Hz", [](QsoClaim&, QsoClaim& p) { *p.frequency_hz += 1001; }, true, {false, true}},
        {"SSB 5000 Hz",
         [](QsoClaim& l, QsoClaim& p) {
             l.mode = p.mode = "SSB";
             l.mode_group = p.mode_group = ModeGroup::PHONE;
             *p.frequency_hz += 5000;
         },
         true,
         {}},
        {"SSTV 5001 Hz",
         [](QsoClaim& l, QsoClaim& p) {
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
        if (c.candidate) EXPECT_EQ(claim_divergences(local, peer, kProfile), c.divergence) << c.what;
    }
    QsoClaim local = here.claim("Q1AAA", "Q2BBB"), peer = there.claim("Q2BBB", "Q1AAA");
    peer.start_utc = "2024-05-01T10:00:00+00:00";
    EXPECT_THROW(is_match_candidate(local, peer, kProfile), Error);
}

LocalClaim local_of(const Station& s, QsoClaim c) { return LocalClaim{s.envelope(std::move(c)), Uuid::random_v4(), ""}; }

TEST(MatchClaimSets, Statuses) {
    const Station here, there;
    const ClaimEnvelope peer = there.envelope(there.claim("Q2BBB", "Q1AAA"));
    {
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {peer}, kProfile);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].status, MatchStatus::peer_cryptographic_match);
        EXPECT_TRUE(out[0].candidates[0].strong);
        EXPECT_EQ(out[0].candidates[0].peer_claim_digest, claim_digest(peer));
    }
    {
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA/P", "Q2BBB"))}, {peer}, kProfile);
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate);
    }
    {
        // Two local claims find the one peer claim.
        const auto out = match_claim_sets(
            {local_of(here, here.claim("Q1AAA", "Q2BBB")), local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {peer}, kProfile);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate_ambiguous);
        EXPECT_EQ(out[1].status, MatchStatus::peer_candidate_ambiguous);
    }
    {
        // One local claim, two peers: both listed in peer order.
        const ClaimEnvelope later = there.envelope(there.claim("Q2BBB", "Q1AAA", "2024-05-01T10:01:00Z"));
        const auto out = match_claim_sets({local_of(here, here.claim("Q1AAA", "Q2BBB"))}, {later, peer}, kProfile);
        ASSERT_EQ(out[0].candidates.size(), 2u);
        EXPECT_EQ(out[0].candidates[0].peer_claim_digest, claim_digest(later));
        EXPECT_EQ(out[0].status, MatchStatus::peer_candidate_ambiguous);
    }
    EXPECT_TRUE(match_claim_sets({local_of(here, here.claim("Q1AAA", "Q9ZZZ"))}, {peer}, kProfile).empty());
    EXPECT_TRUE(match_claim_sets({}, {}, kProfile).empty());
}

// The windowed search against the plain all-pairs rule, on claims crowded into a few minutes.
TEST(MatchClaimSets, WindowedSearchGivesTheAllPairsResult) {
    const Station here, there;
    std::mt19937 rng(7);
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
        QsoClaim l = here.claim(calls[rng() % 2], calls[2 + rng() % 2], start());
        locals.push_back(local_of(here, l));
        QsoClaim p = there.claim(calls[2 + rng() % 2], calls[rng() % 2], start());
        if (rng() % 4 == 0) p.band = "40m";
        peers.push_back(there.envelope(p));
    }
    const auto out = match_claim_sets(locals, peers, kProfile);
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
    EXPECT_EQ(o, out.size());
}

TEST(CutLabel, NeverSplitsACharacter) {
    EXPECT_EQ(cut_label(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(cut_label(std::string(70, 'a')).size(), 64u);
    std::string polish;
    for (int i = 0; i < 40; ++i) polish += "ż";  // two bytes each
    EXPECT_EQ(cut_label(polish).size(), 64u);
    EXPECT_EQ(cut_label("a" + polish).size(), 63u);
}

TEST(BandKey, SpacesAndCase) {
    EXPECT_EQ(band_key(" 20 M "), "20m");
    EXPECT_EQ(band_key("70CM"), "70cm");
    EXPECT_EQ(band_key("2 m"), band_key("2M"));
}

}  // namespace
}  // namespace vantrel::claim
