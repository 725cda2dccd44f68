// callsign_entity over 100 000 calls against a floor measured in the same run: one probe per
// call into a hash map of the same keys (the table's own map type and hash). The calls are table
// keys with portable suffixes, in lower case, and with blanks around them. The one-time build of
// the table is reported on its own.
//
//   callsign_bench [calls]   (100000 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cty/country_table.h"
#include "cty/embedded.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class F>
double median_of(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(seconds_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    using namespace vantrel::cty;

    const auto build_start = Clock::now();
    const CountryTable& table = country_table();
    const double build = seconds_since(build_start);
    const double rebuild = median_of(5, [] {
        volatile size_t n = parse_country_table(embedded_country_table()).prefixes.size();
        (void)n;
    });

    // Calls made from the table's own keys: prefixes grown into calls, exact calls as they are.
    std::vector<std::string> keys;
    for (const auto& [k, e] : table.prefixes) keys.emplace_back(k);
    for (const auto& [k, e] : table.exact_calls) keys.emplace_back(k);
    std::sort(keys.begin(), keys.end());
    std::mt19937 rng(7);
    const char* suffixes[] = {"", "", "", "/P", "/QRP", "/M", "/9", "/LH"};
    std::vector<std::string> calls;
    calls.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string call = keys[rng() % keys.size()];
        if (call.find('/') == std::string::npos && call.size() < 4) call += std::to_string(rng() % 10) + "QXZ";
        call += suffixes[rng() % 8];
        switch (rng() % 4) {
            case 0:
                for (char& c : call)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                break;
            case 1: call = "  " + call + " "; break;
            default: break;
        }
        calls.push_back(std::move(call));
    }
    // The floor: one probe per call, with the call as stored, into a map of the same keys.
    EntityMap floor_map = table.prefixes;
    for (const auto& [k, e] : table.exact_calls) floor_map.insert_or_assign(k, e);

    // Alternating runs, so that a busy machine slows both sides alike; medians of each.
    size_t found = 0, floor_found = 0;
    std::vector<double> floors, times;
    for (int run = 0; run < 21; ++run) {
        auto start = Clock::now();
        size_t n = 0;
        for (const std::string& c : calls) n += floor_map.count(c);
        floors.push_back(seconds_since(start));
        floor_found = n;
        start = Clock::now();
        n = 0;
        for (const std::string& c : calls) n += callsign_entity(table, c).has_value();
        times.push_back(seconds_since(start));
        found = n;
    }
    std::sort(floors.begin(), floors.end());
    std::sort(times.begin(), times.end());
    const double floor = floors[floors.size() / 2];
    const double lookups = times[times.size() / 2];
    std::printf("table build (first use): %.1f ms; rebuild median %.1f ms\n", build * 1e3, rebuild * 1e3);
    std::printf("%zu calls: callsign_entity %.2f ms (%zu placed), floor %.2f ms (%zu hits): %.2fx the floor\n", count,
                lookups * 1e3, found, floor * 1e3, floor_found, lookups / floor);
    const bool within = lookups <= 6 * floor;
    std::printf("%s: target at most 6x\n", within ? "PASS" : "FAIL");
    return within ? 0 : 1;
}
