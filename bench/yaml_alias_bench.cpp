// The cost of refusing YAML texts that expand through aliases, against a floor: reading a plain
// package of about the same text size with no alias at all. The alias budget bounds the work to
// 100 replayed events per event of the text, so the ratios stay small and fixed.
//
//   yaml_alias_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "rules/rule_pack.h"
#include "rules/yaml_events.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::string kHead = "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\nexports:\n";

std::string many_aliases() {
    std::string t = kHead + "  - &r\n    id: r\n    name: R\n    format: adif\n    group_by:\n";
    for (int i = 0; i < 1000; ++i) t += "      - station_call\n";
    for (int i = 0; i < 10000; ++i) t += "  - *r\n";
    return t;
}

std::string laughs() {
    std::string t = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        t += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 9; ++i) t += std::string(i ? ",*" : "*") + static_cast<char>(c - 1);
        t += "]\n";
    }
    return t;
}

// A package of at least `size` bytes read in full: recipes written out, no alias.
std::string plain(size_t size) {
    std::string t = kHead;
    for (int i = 0; t.size() < size; ++i)
        t += "  - {id: r" + std::to_string(i) + ", name: R, format: adif, group_by: [station_call]}\n";
    return t;
}

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void expect_refused(const std::string& text, bool drain_events) {
    try {
        if (drain_events) {
            rules::yaml::Events events(text);
            for (;;) (void)events.take();
        }
        (void)rules::read_rule_pack_yaml(text);
    } catch (const Error&) {
        return;
    }
    std::fprintf(stderr, "not refused\n");
}

}  // namespace

int main() {
    const std::string aliases = many_aliases();
    const std::string nested = laughs();
    const std::string floor_text = plain(aliases.size());
    const double floor = best_of(5, [&] { (void)rules::read_rule_pack_yaml(floor_text); });
    const double t_aliases = best_of(5, [&] { expect_refused(aliases, false); });
    const double t_laughs = best_of(5, [&] { expect_refused(nested, true); });
    std::printf("plain package of %zu bytes: %.4f s\n", floor_text.size(), floor);
    std::printf("10 000 aliases of a 1 000-name recipe (%zu bytes): %.4f s, %.1f× the floor\n", aliases.size(), t_aliases,
                t_aliases / floor);
    std::printf("nine-way nested aliases, all events pulled (%zu bytes): %.4f s\n", nested.size(), t_laughs);
    return 0;
}
