// Reading a large log's statistics back from their packed form, as an opening does, against
// counting them again contact by contact: at each size the median of a few rounds, the read-back
// per contact, and the read-back as a share of counting again. A log's statistics are read back
// on a thread of their own right after it opens, and a statistics read waits for them.
//
//   tally_bench [contacts...]   (100000 1000000 by default)
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/contacts.h"
#include "bench/median.h"
#include "model/qso.h"
#include "statistics/tally.h"

namespace {

using namespace vantrel;

// The log_read_bench's mixed log: 25 000 stations on six-character locators, three VHF bands
// of ten, some contacts from a locator of their own, QSL fields, eleven years.
std::vector<statistics::Contribution> contributions(size_t n) {
    std::vector<statistics::Contribution> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::Qso q = bench::mixed_contact(i);
        if (i % 13 == 0) q.my_gridsquare = "KO02md";
        out.push_back(statistics::contribution_of(q, static_cast<int64_t>(i) + 1));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {100'000, 1'000'000};
    for (size_t n : sizes) {
        const std::vector<statistics::Contribution> all = contributions(n);
        auto count = [&] {
            statistics::Tally t;
            t.set_home("JO91");
            for (size_t i = 0; i < all.size(); ++i) t.add(all[i], i % 7 == 0, false);
            return t;
        };
        const std::string packed = count().packed();
        // Each timed alone: what it leaves is checked and let go outside the time.
        using Clock = std::chrono::steady_clock;
        auto timed = [](int runs, auto&& work, auto&& after) {
            std::vector<double> t;
            for (int i = 0; i < runs; ++i) {
                const auto start = Clock::now();
                auto made = work();
                t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                after(made);
            }
            return bench::median(std::move(t));
        };
        bool unlike = false;
        const double counted = timed(3, count, [&](const statistics::Tally& t) { unlike = unlike || t.packed() != packed; });
        const double read_back = timed(
            7, [&] { return statistics::Tally::unpacked(packed, "JO91"); },
            [&](const std::optional<statistics::Tally>& t) { unlike = unlike || !t || t->packed() != packed; });
        if (unlike) {
            std::fprintf(stderr, "tally_bench: a tally read back or counted again unlike the one packed\n");
            return 1;
        }
        std::printf("%zu contacts (%.1f MB packed):\n", n, static_cast<double>(packed.size()) / 1e6);
        std::printf("  read back                    %9.1f ms  (%.0f ns a contact)\n", read_back * 1e3,
                    read_back / static_cast<double>(n) * 1e9);
        std::printf("  counted again                %9.1f ms\n", counted * 1e3);
        std::printf("  read back / counted again    %9.2f x\n", read_back / counted);
        std::fflush(stdout);
    }
    return 0;
}
