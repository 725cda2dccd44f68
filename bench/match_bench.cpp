// Matching 10 000 local claims against 10 000 claims of a linked peer, against a floor measured
// in the same run: reading both sets from their stored texts. The claims are spread over a year
// of contacts; half of the peer's claims are the other side of one of ours, the rest are
// contacts with other stations. Reports the ratio (match and read) / read; the target is 3.
//
//   match_bench [claims]   (10000 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/median.h"
#include "claim/matching.h"
#include "claim/tests/claim_support.h"

namespace {

using vantrel::bench::median_of;
using namespace vantrel;
using namespace vantrel::claim;

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const testing::Station here, there;
    std::mt19937 rng(11);
    std::vector<std::string> local_texts, peer_texts;
    for (size_t i = 0; i < count; ++i) {
        const int64_t at = 1704067200 + static_cast<int64_t>(rng() % (365 * 86400));
        const std::string other = "Q" + std::to_string(2 + rng() % 7) + "B" + std::to_string(rng() % 100);
        QsoClaim mine = here.claim("Q1AAA", i % 2 ? other : "Q2BBB", format_utc_seconds(at));
        LocalClaim local{here.envelope(mine), Uuid::random_v4(), std::string(64, 'b')};
        local_texts.push_back(canonical_text(local));
        const bool answer = i % 2 == 0;
        QsoClaim theirs =
            there.claim("Q2BBB", answer ? "Q1AAA" : other, format_utc_seconds(at + static_cast<int64_t>(rng() % 60)));
        peer_texts.push_back(canonical_text(there.envelope(theirs)));
    }
    std::vector<LocalClaim> locals;
    std::vector<ClaimEnvelope> peers;
    auto read = [&] {
        locals.clear();
        peers.clear();
        for (const std::string& t : local_texts) locals.push_back(parse_local_claim(t));
        for (const std::string& t : peer_texts) peers.push_back(parse_claim_envelope(t));
    };
    size_t outcomes = 0;
    const double floor = median_of(5, read);
    const double whole = median_of(5, [&] {
        read();
        outcomes = match_claim_sets(locals, peers, MatchProfile{}).size();
    });
    std::printf("claims %zu, outcomes %zu\nread both sets   %8.1f ms\nread and match   %8.1f ms\nratio %.2f (target <= 3)\n",
                count, outcomes, floor * 1000, whole * 1000, whole / floor);
    return 0;
}
