// The log reads on a large logbook against a floor measured in the same run: a plain SQLite
// read of every stored view ("SELECT id, json FROM views", each text touched, none parsed).
// Each figure is the median of 10 runs with the reply written to text.
//
//   log_read_bench [contacts]   (100000 by default)
//
// Also reports map_rows' peak resident memory above the warm cache against its reply's size,
// and the station bound on a log of twice as many contacts on distinct stations.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "desktop/dispatch.h"
#include "desktop/log_news.h"
#include "desktop/log_reads.h"
#include "desktop/request.h"
#include "desktop/view_cache.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "qrz/receipts.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double median_of(int runs, const std::function<void()>& before, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        const auto start = Clock::now();
        work();
        times.push_back(seconds_since(start));
    }
    return median(times);
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* const kBands[] = {"20m", "40m", "15m", "10m", "80m", "2m", "6m", "70cm", "160m", "30m"};
const char* const kModes[] = {"CW", "SSB", "FT8", "FT4", "RTTY", "FM"};

// A mixed log: about 50 000 distinct call-locator pairs, DXCC and QSL fields, 20 % with an
// activity of one of the presets.
std::vector<model::Qso> mixed_contacts(size_t n, const std::vector<store::Preset>& presets) {
    std::vector<model::Qso> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        const size_t station = (i * 7919) % 25000;
        q.call = std::string(station % 3 ? "DL" : "OK") + std::to_string(station % 10) + char('A' + station % 26) +
                 char('A' + (station / 26) % 26) + char('A' + (station / 676) % 26);
        const int64_t minute = static_cast<int64_t>(i) * 3;
        char start[32];
        std::snprintf(start, sizeof start, "20%02d-%02d-%02dT%02d:%02d:00Z", int(15 + (minute / 500000) % 11),
                      int(1 + (minute / 40000) % 12), int(1 + (minute / 1440) % 28), int((minute / 60) % 24),
                      int(minute % 60));
        q.start_utc = start;
        q.band = kBands[i % 10];
        q.mode = kModes[i % 6];
        q.rst_sent = "599";
        q.rst_rcvd = "579";
        if (i % 10 != 9) {
            char grid[8];
            std::snprintf(grid, sizeof grid, "%c%c%d%d%c%c", 'A' + int(station % 18), 'A' + int((station / 18) % 18),
                          int(i % 2), int(station % 10), 'a' + int(station % 24), 'a' + int((i / 7) % 24));
            q.gridsquare = grid;
        }
        q.fields["DXCC"] = std::to_string(1 + station % 340);
        q.fields["CQZ"] = std::to_string(1 + station % 40);
        if (i % 4 == 0) q.fields["QSL_RCVD"] = "Y";
        if (i % 5 == 0) q.fields["LOTW_QSL_RCVD"] = "Y";
        if (i % 3 == 0) q.fields["QSL_SENT"] = "Y";
        if (i % 5 == 1 && !presets.empty()) {
            const store::Preset& p = presets[i % presets.size()];
            q.fields["APP_VANTREL_ACTIVITY_ID"] = p.id.str();
            q.fields["APP_VANTREL_ACTIVITY_NAME"] = p.name;
        }
        if (i % 11 == 0) q.comment = "tnx fer QSO, 73 de SP1ABC";
        out.push_back(std::move(q));
    }
    return out;
}

std::vector<model::Qso> distinct_contacts(size_t n) {
    std::vector<model::Qso> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call = "Q" + std::to_string(i) + "X";
        q.start_utc = "2026-01-01T00:00:00Z";
        q.band = "20m";
        q.mode = "CW";
        char grid[8];
        std::snprintf(grid, sizeof grid, "JO%02d", int(i % 100));
        q.gridsquare = grid;
        out.push_back(std::move(q));
    }
    return out;
}

struct Logbook {
    fs::path folder;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    logbooks::StateHandle state;
    std::vector<Uuid> ids;
};

Logbook make_logbook(const fs::path& folder, size_t n, bool mixed) {
    Logbook lb;
    lb.folder = folder;
    fs::create_directories(folder);
    store::Store store = store::create_profile(folder, "Bench", true, lb.storage);
    std::vector<store::Preset> presets;
    if (mixed) {
        model::Operating op;
        op.station_callsign = "SP1ABC";
        op.my_gridsquare = "JO91";
        for (const char* name : {"Zawody", "Park", "Portable"}) store::save_preset(store, name, op);
        store::save_operating(store, op);
        presets = store::load_presets(store);
    }
    std::vector<model::Qso> batch = mixed ? mixed_contacts(n, presets) : distinct_contacts(n);
    std::vector<model::Qso> copy = mixed ? batch : std::vector<model::Qso>{};
    lb.ids = projection::append_events(store, std::move(batch), {}, desktop::projection_port());
    if (mixed) {
        std::map<Uuid, store::qrz::Receipt> receipts;
        for (size_t i = 0; i < lb.ids.size() && receipts.size() < 10000; i += lb.ids.size() / 10000 + (lb.ids.size() < 10000))
            receipts[lb.ids[i]] = store::qrz::Receipt{qrz::qso_fingerprint(copy[i]), i % 3 != 0, "2026-01-01T00:00:00Z"};
        store::put_qrz_receipts(store.connection(), receipts);
    }
    lb.state = logbooks::new_desktop_state(folder, lb.storage);
    return lb;
}

std::string run(Logbook& lb, const char* request_text) {
    desktop::Request request = desktop::request_from_value(json::parse_value(request_text));
    return json::sorted(desktop::dispatch_request(*lb.state, std::move(request)));  // a raw reply is handed over
}

double floor_read(const fs::path& folder) {
    store::Connection db = store::Connection::open(folder / "vantrel.sqlite3", store::Connection::Mode::ReadOnly);
    store::Statement st = db.prepare("SELECT id, json FROM views");
    size_t touched = 0;
    while (st.step()) {
        const std::string_view id = st.text(0), text = st.text(1);
        touched += id.size() + static_cast<unsigned char>(text.front()) + static_cast<unsigned char>(text.back());
    }
    return static_cast<double>(touched);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
    char pattern[] = "/tmp/vantrel-log-read-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    int status = 0;
    try {
        desktop::install_dispatcher();
        std::printf("writing %zu contacts...\n", n);
        Logbook lb = make_logbook(root / "mixed", n, true);
        const int runs = 10;
        // LOG_READ_BENCH_ONLY=<request JSON>: run that one request 30 times (for a profiler).
        if (const char* only = getenv("LOG_READ_BENCH_ONLY")) {
            run(lb, only);
            const auto start = Clock::now();
            for (int i = 0; i < 30; ++i) run(lb, only);
            std::printf("%.1f ms each\n", seconds_since(start) / 30 * 1e3);
            fs::remove_all(root);
            return 0;
        }
        volatile double sink = 0;
        const double floor = median_of(runs, nullptr, [&] { sink = sink + floor_read(lb.folder); });
        std::printf("floor F (read every stored view): %.1f ms\n", floor * 1e3);

        const char* rows = R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":1000})";
        const char* rows_dl =
            R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":1000,"query":"dl","bands":["20m"]})";
        size_t reply_size = 0;
        auto report = [&](const char* what, double t, double bound) {
            std::printf("%-44s %8.1f ms  %5.2f x F  (bound %.1f x F)%s\n", what, t * 1e3, t / floor, bound,
                        t / floor <= bound ? "" : "  OVER");
        };

        const double cold = median_of(
            runs, [&] { lb.state = logbooks::new_desktop_state(lb.folder, lb.storage); },
            [&] { reply_size = run(lb, rows).size(); });
        run(lb, rows);
        const double warm = median_of(runs, nullptr, [&] { reply_size = run(lb, rows).size(); });
        const double query = median_of(runs, nullptr, [&] { run(lb, rows_dl); });
        size_t k = 0;
        const double after_save = median_of(
            runs,
            [&] {
                // One edit of a contact through the dispatcher; the next rows catches up.
                const Uuid id = lb.ids[(k++ * 997) % lb.ids.size()];
                store::Store store = desktop::open_logbook_store(*lb.state);
                const store::QsoView view = projection::get_view(store, id);
                model::Qso q = view.variants[0].change.qso;
                q.comment = "edited " + std::to_string(k);
                projection::apply_qso_change(store, id, store::Change::put(std::move(q)), {view.variants[0].head},
                                             desktop::projection_port());
            },
            [&] { run(lb, rows); });
        const double stats = median_of(runs, nullptr, [&] { run(lb, R"({"command":"statistics"})"); });
        std::string map_text;
        const double map = median_of(runs, [&] { map_text.clear(); map_text.shrink_to_fit(); },
                                     [&] { map_text = run(lb, R"({"command":"map_rows","query":""})"); });

        {
            // Where a change goes: catching the cache up, then the news and the marks of the new generation.
            store::Store store = desktop::open_logbook_store(*lb.state);
            const auto cache = desktop::load_views_cached(*lb.state, store);
            const double news_t = median_of(5, nullptr, [&] { desktop::build_log_news(cache->views); });
            const double marks_t = median_of(5, [&] { lb.state->log_reads.clear(); },
                                             [&] { desktop::confirmation_marks_of(*lb.state, store, cache); });
            std::printf("after a change: news %.1f ms, marks %.1f ms (rebuilt once per cache generation)\n",
                        news_t * 1e3, marks_t * 1e3);
        }
        report("rows, cache current", warm, 1.5);
        report("rows, query \"dl\" and band 20m", query, 3);
        report("rows right after one save", after_save, 4);
        report("rows, cold cache (first after opening)", cold, 10);
        report("statistics, cache current", stats, 2);
        report("map_rows, no query", map, 2);
        std::printf("rows reply %zu bytes; map_rows reply %zu bytes\n", reply_size, map_text.size());

        auto map_memory = [&](Logbook& book, const char* label) {
            std::string text;
            run(book, R"({"command":"rows","page":"active","sort":"time","limit":1})");  // warm the cache
            const long base = status_kib("VmRSS:");
            reset_peak();
            text = run(book, R"({"command":"map_rows","query":""})");
            const long peak = status_kib("VmHWM:");
            const double above = (peak - base) * 1024.0, size = static_cast<double>(text.size());
            std::printf("%s: peak above warm cache %.1f MiB, reply %.1f MiB: %.2f x reply (bound 1.5)%s\n", label,
                        above / 1048576, size / 1048576, above / size, above / size <= 1.5 ? "" : "  OVER");
            return text;
        };
        map_text.clear();
        map_text.shrink_to_fit();
        map_memory(lb, "map_rows memory");

        lb.state.reset();
        std::printf("writing %zu contacts on distinct stations...\n", 2 * n);
        Logbook wide = make_logbook(root / "wide", 2 * n, false);
        const std::string wide_text = map_memory(wide, "map_rows memory, distinct stations");
        const size_t at = wide_text.find("\"omitted\":");
        std::printf("distinct stations: omitted %s\n",
                    at == std::string::npos ? "?" : wide_text.substr(at + 10, wide_text.find(',', at) - at - 10).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log_read_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(root);
    return status;
}
