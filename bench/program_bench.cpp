// Installed programs over a real logbook, against floors measured in the same run:
//  - evaluate_program of three programs (DXCC with LoTW credit and a DXCC catalog; a hunter
//    program with a 250,000-entry reference catalog; a counted-field program) against
//    load_views plus one evaluate_rule_pack of the same package over the same views (target 4x);
//  - `programs` with the three results cached and fresh against the cheapest of the three
//    evaluations (target: within 15% of it, that is at most 0.15x).
//
//   program_bench [contacts [entries]]   (100000 contacts, 250000 catalog entries by default)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "base/language.h"
#include "programs/cache.h"
#include "programs/evaluate.h"
#include "programs/registry.h"
#include "projection/local_changes.h"
#include "rules/evaluation.h"
#include "store/collection.h"
#include "store/tables.h"

#include "fixtures.h"

namespace {

using namespace vantrel;
using vantrel::bench::Logbook;
using Clock = std::chrono::steady_clock;

// The shortest run stands for the cost, since other load on the machine can lengthen a run but not
// shorten it. The starting value of 1e9 is returned as it is when runs is 0 or less.
double best_of(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Each property follows from i through its own modulus, so the log is the same on every run. For i
// = 28: call DL2ACB, day 01, band 15m, mode CW, DXCC and CQZ both 29, both confirmation fields
// set, reference SP-100196.
model::Qso contact(size_t i) {
    static const char* bands[] = {"160m", "80m", "40m", "20m", "15m", "10m", "6m", "2m"};
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.operator_ = "SP1ABC";
    q.call =
        "DL" + std::to_string(i % 9 + 1) + "A" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + i / 26 % 26));
    // The day stays within 1 to 28 and needs its zero only up to 9: i = 8 gives 09 and i = 9 gives
    // 10.
    q.start_utc = "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T10:00:00Z";
    q.band = bands[i % 8];
    q.mode = i % 3 ? "CW" : "FT8";
    q.fields["DXCC"] = std::to_string(i % 340 + 1);
    q.fields["CQZ"] = std::to_string(i % 40 + 1);
    if (i % 4 == 0) q.fields["LOTW_QSL_RCVD"] = "Y";
    if (i % 7 == 0) q.fields["QSL_RCVD"] = "Y";
    // The product is reduced before 100000 is added, so codes run from SP-100000 to SP-399999. As
    // 7 and 300000 share no factor, the first 300000 contacts all get different references. Some
    // lie past the default catalog's last code, SP-349999: i = 36000 gives SP-352000.
    q.references.push_back(model::Reference{"PGA", "SP-" + std::to_string(100000 + i * 7 % 300000), model::Side::Remote});
    return q;
}

// Codes count up from first, bare for DXCC and with the SP- prefix for any other program, while
// names count from 0: with first = 1 the first entry is code 1, "Entry 0".
std::string catalog_text(const std::string& program, size_t entries, size_t first, bool retire) {
    std::string t = "format: quillorane/1\nid: " + program + "-bench\nname: " + program + " bench\nprogram: " + program +
                    "\nversion: 1\nentries:\n";
    for (size_t i = 0; i < entries; ++i) {
        t += "  - code: " + (program == "DXCC" ? std::to_string(first + i) : "SP-" + std::to_string(first + i)) +
             "\n    name: Entry " + std::to_string(i) + "\n";
        // One entry in 40 is retired; with 400 entries starting at code 1 these are codes 40, 80
        // and so on up to 400.
        if (retire && i % 40 == 39) t += "    retired: true\n";
    }
    return t;
}

// The body is appended as it is, so it must hold top-level keys and end its own lines.
std::string template_text(const std::string& id, const std::string& body) {
    return "format: corbisk/3\nid: " + id + "\nname: " + id + "\nversion: 1\nrole: hunter\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t contacts = argc > 1 ? std::stoul(argv[1]) : 100000;
    const size_t entries = argc > 2 ? std::stoul(argv[2]) : 250000;
    set_interface_language(Language::English);
    Logbook book("program");
    {
        std::vector<model::Qso> list;
        list.reserve(contacts);
        for (size_t i = 0; i < contacts; ++i) list.push_back(contact(i));
        projection::append_events(book.store, std::move(list), {}, book.projection);
    }
    // 400 codes from 1 cover the DXCC numbers 1 to 340 that contact() writes. The PGA catalog
    // starts at 100000 for the same reason: the contacts' reference numbers start there.
    catalog::install_catalog(book.store, catalog_text("DXCC", 400, 1, true));
    catalog::install_catalog(book.store, catalog_text("PGA", entries, 100000, false));

    // The bodies rely on the fields contact() sets. LoTW credit is on every fourth contact, whose
    // DXCC numbers are 1, 5, 9 up to 337, which makes 85 different ones; CQZ takes each value of
    // the counted range 1 to 40.
    const struct {
        const char* name;
        const char* id;
        std::string body;
    } kinds[] = {
        {"DXCC, LoTW, catalog", "bench.dxcc",
         "filter: {confirmed_only: true, credit: [lotw]}\n"
         "scoring: {points: 1, unique_by: [dxcc]}\n"
         "requirements: {minimum_score: 100, required_calls: []}\n"},
        {"hunter, 250k catalog", "bench.hunter",
         "reference_program: PGA\n"
         "scoring: {points: 1, unique_by: [remote_reference]}\n"
         "requirements: {minimum_score: 100, required_calls: []}\n"},
        {"counted field", "bench.zone",
         "field: {adif: CQZ, label: Zone, values: {range: [1, 40]}, example: '1'}\n"
         "scoring: {points: 1, unique_by: [field]}\n"
         "requirements: {minimum_score: 40, required_calls: []}\n"},
    };
    std::printf("contacts %zu, hunter catalog %zu entries\n", contacts, entries);
    double cheapest = 1e9;
    for (const auto& k : kinds) {
        const std::string signed_text = programs::sign_program(book.store, template_text(k.id, k.body));
        const programs::Program program = programs::install_program(book.store, signed_text, "");
        // The views are loaded inside the timed work, so every floor run pays for reading them,
        // and program.rules keeps the rules the same as in the evaluation below.
        const double floor = best_of(3, [&] {
            const std::vector<store::QsoView> views = store::load_views(book.store.connection());
            (void)rules::evaluate_local_template(program.rules, views, {});
        });
        programs::Report report;
        // The catalogs object is built anew in each run, so its construction is part of the time.
        // The report of the last run is kept for the printed line.
        const double t = best_of(3, [&] {
            programs::LibraryCatalogs catalogs(book.store);
            report = programs::evaluate_program(book.store, program, catalogs);
        });
        cheapest = std::min(cheapest, t);
        {
            // Repeated outside the timers, so that storing the result adds nothing to t; the
            // listing after the loop depends on it.
            programs::LibraryCatalogs catalogs(book.store);
            programs::evaluate_and_cache_program(book.store, program, catalogs);
        }
        std::printf("evaluate_program (%-21s) %.3f s, floor %.3f s: %.2fx (target 4), completion %s\n", k.name, t, floor,
                    t / floor, report.completion ? (std::to_string(report.completion->held_total) + " held").c_str() : "none");
    }
    json::Value listed;
    const double listing = best_of(5, [&] { listed = programs::list_programs_with_results(book.store); });
    size_t fresh = 0;
    // Only an entry that has a stale member set to false counts as fresh; one without the member
    // does not.
    for (const json::Value& p : listed.items) fresh += p.find("stale") && !p.find("stale")->boolean;
    std::printf("programs (%zu listed, %zu fresh) %.3f s: %.3fx the cheapest evaluation (target 0.15)\n", listed.items.size(),
                fresh, listing, listing / cheapest);
    return 0;
}
