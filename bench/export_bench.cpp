// Preparing an export package of 10 000 contacts out of a 100 000-contact log, against a floor
// measured in the same run: loading every view and writing the same 10 000 contacts as ADIF.
// The target ratio is 3.
//
//   export_bench [contacts]   (100000 by default; every tenth contact is taken)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "adif/writer.h"
#include "bench/median.h"
#include "crypto/memory_storage.h"
#include "export/package.h"
#include "base/time.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

namespace fs = std::filesystem;
using vantrel::bench::median_of;
using namespace vantrel;

// The export id "by-station" is the name main passes to prepare_export, so the two must change
// together. The contacts built in main fill the fields listed as required.
const char* kRecipe =
    "format: corbisk/2\nid: vantrel.adif\nname: Eksport ADIF\nversion: 1\nrole: participant\nexports:\n"
    "  - id: by-station\n    name: Station\n    format: adif\n    group_by: [station_call]\n"
    "    required_fields: [CALL, STATION_CALLSIGN, BAND, MODE, QSO_DATE, TIME_ON]\n";

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vantrel-export-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    auto storage = std::make_shared<crypto::MemoryStorage>();
    store::Store store = store::create_profile(root / "log", "Bench", true, storage);
    projection::Projection port;

    std::vector<model::Qso> batch;
    for (size_t i = 0; i < n; ++i) {
        // The other nine in ten get SP2XYZ to SP8XYZ, since 2 + i % 7 runs from 2 to 8; i = 13
        // gives SP8XYZ. None can equal SP1ABC, so 100000 contacts yield exactly 10000 for export.
        model::Qso q;
        // Every tenth contact belongs to the exported station.
        q.station_callsign = q.operator_ = i % 10 == 0 ? "SP1ABC" : "SP" + std::to_string(2 + i % 7) + "XYZ";
        q.call = "DL" + std::to_string(i % 9000) + "X";
        q.start_utc = format_utc_seconds(1704067200 + static_cast<int64_t>(i) * 150);
        q.band = "20m";
        q.mode = "CW";
        q.frequency_hz = 14025000;
        q.rst_sent = "599";
        q.rst_rcvd = "579";
        q.fields["APP_VANTREL_ACTIVITY_ID"] = "a";
        batch.push_back(std::move(q));
    }
    projection::append_events(store, std::move(batch), {}, port);

    // The same callsign is tested by hand in the floor below; both sides must pick the same
    // contacts for the ratio to mean anything.
    exporting::Selection selection;
    selection.station_callsign = "SP1ABC";
    const rules::RuleSource source = rules::YamlSource{kRecipe};
    size_t taken = 0;
    // Loads the views afresh in each run, so reading the store is part of the floor. chosen holds
    // pointers into views, which must stay alive and unchanged until write_adif returns.
    const double floor = median_of(5, [&] {
        const std::vector<store::QsoView> views = store::load_views(store.connection());
        std::vector<const model::Qso*> chosen;
        for (const store::QsoView& v : views) {
            const model::Qso& q = v.variants.front().change.qso;
            if (q.station_callsign == "SP1ABC") chosen.push_back(&q);
        }
        // Storing the size in a volatile keeps the written text from being optimized away.
        volatile size_t bytes = adif::write_adif(chosen, "20260101 000000").size();
        (void)bytes;
    });
    // taken keeps the number of sources from the last run. It should print as a tenth of the
    // contacts, rounded up, which confirms that the selection matched the floor's.
    const double prepare =
        median_of(5, [&] { taken = exporting::prepare_export(store, source, "by-station", selection).sources.size(); });
    // The target is only printed: the exit code stays 0 whatever the ratio, so a caller has to
    // read the output.
    std::printf(
        "contacts %zu, exported %zu\nviews + write_adif  %8.1f ms\nprepare_export      %8.1f ms\n"
        "ratio %.2f (target <= 3)\n",
        n, taken, floor * 1000, prepare * 1000, prepare / floor);
    fs::remove_all(root);
    return 0;
}
