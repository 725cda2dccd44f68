// Nesting in catalog files of the largest size allowed, each against a floor measured in the
// same run: reading a 16 MiB catalog text whose entries are shallow ("entries: [[], [], …]").
//  - the same size nested just inside the bound: groups of sequences 62 deep (target: 4x);
//  - "entries: [[[…" nested as deep as the size allows, and the depths 30,000, 60,000 and
//    120,000 that once took seconds to minutes: refused before any replay (target: 0.1x each).
// Every text is refused by the catalog reader (an entry must be a mapping), but only after the
// whole text has been scanned once, so the floor is one full pass.
//
//   yaml_depth_bench
#include <cstdio>
#include <string>

#include "catalog/catalog.h"
#include "base/error.h"
#include "rules/yaml_events.h"

#include "median.h"

namespace {

using namespace vantrel;

constexpr size_t kSize = 16u << 20;

// Groups of `depth` nested sequences, one after another, up to about kSize bytes.
std::string groups(size_t depth) {
    const std::string group = std::string(depth, '[') + std::string(depth, ']') + ",";
    std::string t = "entries: [";
    while (t.size() + group.size() + 1 < kSize) t += group;
    t.back() = ']';
    return t;
}

std::string deep(size_t depth) { return "entries: " + std::string(depth, '[') + std::string(depth, ']'); }

void read_refused(const std::string& text) {
    try {
        (void)catalog::read_catalog_yaml(text);
    } catch (const Error&) {
        return;
    }
    std::fprintf(stderr, "not refused\n");
}

double time_of(const std::string& text) {
    return bench::median_of(3, [&] { read_refused(text); });
}

}  // namespace

int main() {
    const std::string flat = groups(1);
    const double floor = time_of(flat);
    std::printf("floor: %.1f MiB of shallow entries read in %.3f s\n", flat.size() / 1048576.0, floor);
    const std::string near = groups(rules::yaml::kMaxDepth - 2);
    const double t_near = time_of(near);
    std::printf("%.1f MiB nested %zu deep: %.3f s, %.2fx (target 4x)\n", near.size() / 1048576.0, rules::yaml::kMaxDepth - 2,
                t_near, t_near / floor);
    for (const size_t depth : {size_t{30000}, size_t{60000}, size_t{120000}, kSize / 2 - 16}) {
        const double t = time_of(deep(depth));
        std::printf("depth %zu: refused in %.4f s, %.4fx (target 0.1x)\n", depth, t, t / floor);
    }
}
