// Previewing a confirmation file of 250 claims against a 200 000-contact log, against a floor
// measured in the same run: reading every stored view. The claims name contacts spread over the
// log (a third of them with a second candidate a minute later), so the preview must find its
// candidates by time rather than test every view. The target ratio is 2.
//
//   qsl_preview_bench [contacts]   (200000 by default)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/fixtures.h"
#include "bench/median.h"
#include "claim/tests/claim_support.h"
#include "base/time.h"
#include "projection/local_changes.h"
#include "qsl_file/qsl_file.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

using vantrel::bench::median_of;
using namespace vantrel;

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    bench::Logbook book("qsl");
    store::Store& store = book.store;
    projection::Projection& port = book.projection;

    const int64_t first = 1704067200;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = q.operator_ = "SP1ABC";
        q.call = i % 400 == 0 ? "Q2BBB" : "Q" + std::to_string(i % 9000) + "X";
        q.start_utc = format_utc_seconds(first + static_cast<int64_t>(i) * 150);
        q.band = "20m";
        q.mode = "CW";
        q.frequency_hz = 14025000;
        batch.push_back(std::move(q));
    }
    projection::append_events(store, std::move(batch), {}, port);

    const claim::testing::Station peer;
    qsl_file::File file{std::string(qsl_file::kFileFormat), {}};
    for (size_t i = 0; i < 250; ++i) {
        const int64_t at = first + static_cast<int64_t>((i * 400) % n) * 150 + 30;
        file.claims.push_back(peer.envelope(peer.claim("Q2BBB", "SP1ABC", format_utc_seconds(at))));
    }
    const std::string text = qsl_file::file_text(file);

    size_t candidates = 0;
    const double floor = median_of(5, [&] {
        volatile size_t k = store::load_views(store.connection()).size();
        (void)k;
    });
    const double preview = median_of(5, [&] {
        candidates = 0;
        for (const auto& e : qsl_file::preview_qsl(store, text).entries) candidates += e.candidates.size();
    });
    std::printf(
        "contacts %zu, claims 250, candidates %zu\nread all views  %8.1f ms\npreview         %8.1f ms\n"
        "ratio %.2f (target <= 2)\n",
        n, candidates, floor * 1000, preview * 1000, preview / floor);
    return 0;
}
