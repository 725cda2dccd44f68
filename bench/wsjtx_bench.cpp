// One WSJT-X Logged ADIF datagram's contact (log_wsjtx_adif: the context, the ADIF reading,
// every view read once for the duplicate keys, one append) on a large log, against a floor of
// one load_views of the same log plus one append_events of one contact, in the same run and on
// the same logbook. Rounds alternate which side runs first; prints every round and the median
// ratio (the target is at most 1.5).
//
//   wsjtx_bench [contacts [rounds]]   (100000 contacts, 5 rounds by default)
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contacts.h"
#include "crypto/memory_storage.h"
#include "json/error.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "store/presets.h"
#include "store/store.h"
#include "store/tables.h"
#include "wsjtx/logging.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

model::Qso contact(size_t i) {
    static const char* const bands[] = {"20m", "40m", "15m", "10m", "80m"};
    static const char* const modes[] = {"CW", "SSB", "FT8"};
    model::Qso q = bench::generated_contact(i, bands[i % 5], modes[i % 3]);
    // Past 100 000 contacts the seconds keep the starts apart.
    char seconds[3];
    std::snprintf(seconds, sizeof seconds, "%02d", int((i / 100000) % 60));
    q.start_utc.replace(17, 2, seconds);
    return q;
}

std::string field(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

// A record no earlier round logged: its own minute of a day outside the filled log.
std::string adif_record(int round) {
    char time_on[8];
    std::snprintf(time_on, sizeof time_on, "%02d%02d00", round / 60, round % 60);
    return field("CALL", "OK1WSJ") + field("QSO_DATE", "20251231") + field("TIME_ON", time_on) + field("BAND", "20m") +
           field("MODE", "FT8") + field("STATION_CALLSIGN", "SP1ABC") + "<EOR>";
}

double run_listener(store::Store& store, projection::Projection& projection, int round) {
    malloc_trim(0);
    const Clock::time_point start = Clock::now();
    const wsjtx::WsjtxLogged logged = wsjtx::log_wsjtx_adif(store, adif_record(round), projection);
    const double t = seconds_since(start);
    if (logged.summaries.size() != 1) throw Error("the datagram's contact was not appended");
    return t;
}

double run_floor(store::Store& store, projection::Projection& projection, int round) {
    model::Qso q = contact(round);
    q.start_utc = "2025-12-30T" + std::to_string(10 + round % 10) + ":" + std::to_string(10 + round % 50) + ":00Z";
    malloc_trim(0);
    const Clock::time_point start = Clock::now();
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    projection::append_events(store, {q}, {}, projection);
    const double t = seconds_since(start);
    if (views.empty()) throw Error("the log is empty");
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/vantrel-wsjtx-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    try {
        auto storage = std::make_shared<crypto::MemoryStorage>();
        store::Store store = store::create_profile(dir, "Bench", true, storage);
        projection::Projection projection;
        std::vector<model::Qso> batch;
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) batch.push_back(contact(i));
        projection::append_events(store, std::move(batch), {}, projection);
        model::Operating op;
        op.station_callsign = "SP1ABC";
        op.my_rig = "IC-7300";
        store::save_operating(store, op);

        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) {
            double listener = 0, floor = 0;
            if (r % 2) {
                floor = run_floor(store, projection, r);
                listener = run_listener(store, projection, r);
            } else {
                listener = run_listener(store, projection, r);
                floor = run_floor(store, projection, r);
            }
            ratios.push_back(listener / floor);
            std::printf("round %d: datagram %.3f s, load_views + append %.3f s, ratio %.2f\n", r + 1, listener, floor,
                        listener / floor);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("median ratio %.2f (target <= 1.5) on %zu contacts\n", ratios[ratios.size() / 2], n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wsjtx_bench: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
