// Reference catalogs at their bounds, each against a floor measured in the same run:
//  - install_catalog of a 250,000-entry YAML catalog (about 10 MiB, text in memory to commit)
//    against a bare libyaml event scan of the same text plus one SHA-256 of it (target: 4x),
//    with the peak resident memory of each phase;
//  - apply_notes with 10,000 picks on a 100,000-contact log against 10,000 single
//    apply_qso_change writes of the same references (target: 1.5x).
//
//   catalog_bench [entries [contacts]]   (250000 entries, 100000 contacts by default; fewer than
//   20000 contacts skip the second part)
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "crypto/hash.h"
#include "projection/local_changes.h"
#include "store/collection.h"
#include "store/meta.h"

#include "fixtures.h"

namespace {

using namespace vantrel;
using vantrel::bench::Logbook;
using Clock = std::chrono::steady_clock;

double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string catalog_text(size_t entries) {
    std::string t =
        "format: quillorane/1\nid: bench\nname: Bench catalog\nprogram: PGA\nversion: 1\n"
        "source: generated\nentries:\n";
    for (size_t i = 0; i < entries; ++i) {
        t += "  - code: SP-" + std::to_string(100000 + i) + "\n    name: Gmina numer " + std::to_string(i) + "\n";
        if (i % 10 == 0) t += "    group: G" + std::to_string(i % 16) + "\n";
        if (i % 97 == 0) t += "    retired: true\n";
    }
    return t;
}

size_t bare_scan(const std::string& text) {
    yaml_parser_t p;
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    size_t n = 0;
    for (;;) {
        yaml_event_t e;
        if (!yaml_parser_parse(&p, &e)) break;
        const bool end = e.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&e);
        ++n;
        if (end) break;
    }
    yaml_parser_delete(&p);
    return n;
}

model::Qso contact(size_t i) {
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL" + std::to_string(i) + "X";
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-01-01T00:00:00Z";
    q.band = "20m";
    q.mode = "CW";
    q.comment = "PGA:SP-" + std::to_string(i);
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t entries = argc > 1 ? std::stoul(argv[1]) : 250000;
    const size_t contacts = argc > 2 ? std::stoul(argv[2]) : 100000;
    constexpr size_t kPicks = 10000;

    {
        const std::string text = catalog_text(entries);
        std::printf("catalog text: %zu entries, %.1f MiB\n", entries, text.size() / 1048576.0);
        Logbook book("catalog");
        // The best of three rounds of each, so a busy machine disturbs the ratio less.
        double floor = 1e9, install = 1e9, floor_mib = 0, install_mib = 0;
        size_t events = 0;
        std::string digest;
        catalog::Catalog installed;
        for (int round = 0; round < 3; ++round) {
            reset_peak();
            const double base_mib = peak_mib();
            auto t0 = Clock::now();
            events = bare_scan(text);
            digest = crypto::sha256_hex(text);
            floor = std::min(floor, seconds_since(t0));
            floor_mib = std::max(floor_mib, peak_mib() - base_mib);
            reset_peak();
            const double base2 = peak_mib();
            t0 = Clock::now();
            installed = catalog::install_catalog(book.store, text);  // a new version replaces the last
            install = std::min(install, seconds_since(t0));
            install_mib = std::max(install_mib, peak_mib() - base2);
        }
        std::printf("floor (libyaml scan, %zu events, + SHA-256 %.8s): %.3f s, peak +%.0f MiB\n", events, digest.c_str(), floor,
                    floor_mib);
        std::printf("install_catalog (%zu entries): %.3f s, peak +%.0f MiB\n", installed.entries.size(), install, install_mib);
        std::printf("ratio %.2f (target 4.0)\n", install / floor);
    }

    if (contacts >= 2 * kPicks) {
        Logbook book("catalog");
        std::vector<model::Qso> list;
        for (size_t i = 0; i < contacts; ++i) list.push_back(contact(i));
        const std::vector<Uuid> ids = projection::append_events(book.store, std::move(list), {}, book.projection);
        // Floor: the same kind of reference written with single changes on other contacts.
        auto t0 = Clock::now();
        for (size_t i = 0; i < kPicks; ++i) {
            const Uuid& id = ids[i];
            const auto view = store::get_view_row(book.store.connection(), id);
            model::Qso q = view->variants.at(0).change.qso;
            q.references.push_back(model::Reference{"PGA", "SP-" + std::to_string(i), model::Side::Remote});
            projection::apply_qso_change(book.store, id, store::Change::put(std::move(q)), {view->variants.at(0).head},
                                         book.projection);
        }
        const double floor = seconds_since(t0);
        std::vector<std::pair<Uuid, std::string>> picks;
        for (size_t i = kPicks; i < 2 * kPicks && i < ids.size(); ++i) picks.emplace_back(ids[i], "SP-" + std::to_string(i));
        t0 = Clock::now();
        const uint64_t written = catalog::apply_notes(book.store, "PGA", picks, book.projection);
        const double apply = seconds_since(t0);
        std::printf("floor (%zu apply_qso_change on %zu contacts): %.3f s\n", kPicks, contacts, floor);
        std::printf("apply_notes (%llu written): %.3f s\n", static_cast<unsigned long long>(written), apply);
        std::printf("ratio %.2f (target 1.5)\n", apply / floor);
    }
    return 0;
}
