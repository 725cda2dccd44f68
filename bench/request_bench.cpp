// The latency of single requests through the dispatcher, as the request runner runs them
// (secrets in memory): the median and 95th percentile of one `save` of a new contact and one
// `snapshot`, in an empty logbook and in one holding many contacts (filled through
// append_events), against a floor: the commit of one row into an equally configured database
// on the same disk. Prints the times and their ratios.
//
//   request_bench [contacts] [folder]   (100000 contacts; a new folder in the working folder)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contacts.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "json/reader.h"
#include "logbooks/logbooks.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "requests/common/projection.h"
#include "requests/request_run.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Enough samples for a 95th percentile: of 200 sorted times it is the one at index 190, with nine
// above it.
constexpr int kRounds = 200;

struct Spread {
    double median_ms = 0;
    double p95_ms = 0;
};

// For an even count the median is the upper of the middle two, index 100 of 200. The list must
// hold at least one time, because size() - 1 would wrap round on an empty one.
Spread spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    Spread s;
    s.median_ms = ms[ms.size() / 2];
    s.p95_ms = ms[std::min(ms.size() - 1, (ms.size() * 95) / 100)];
    return s;
}

// The work receives the round number, so it can vary its input. The clock is read before the time
// is stored, and the space is reserved beforehand, so the bookkeeping stays out of the figures.
template <class F>
Spread time_rounds(F&& once) {
    std::vector<double> ms;
    ms.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const Clock::time_point start = Clock::now();
        once(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return spread(std::move(ms));
}

// Wraps the text in the argument object the dispatcher takes. Parsing happens here, so it is part
// of each timed request.
json::Value request(logbooks::Logbooks& books, const std::string& text) {
    json::Value args = json::Value::object();
    args.add("request", json::parse_value(text));
    return requests::desktop_request(books, args);
}

// Only the digit in the call changes, so calls repeat every ten rounds: 3 and 13 both give DL3ABC.
std::string save_text(int i) {
    return "{\"command\":\"save\",\"qso\":{\"station_callsign\":\"SP1ABC\",\"call\":\"DL" + std::to_string(i % 10) +
           "ABC\",\"operator\":\"SP1ABC\",\"start_utc\":\"2026-12-15T03:04:05Z\",\"band\":\"20m\",\"mode\":\"CW\"},"
           "\"expected_heads\":[],\"restore\":false}";
}

model::Qso contact(size_t i) { return bench::generated_contact(i); }

struct Pair {
    Spread save;
    Spread snapshot;
};

// One logbook in `folder`, filled with `contacts` before the timed requests.
Pair measure(const fs::path& folder, size_t contacts) {
    fs::create_directories(folder);
    // Keeps the secrets in memory, so no system key store takes part in the times.
    auto storage = std::make_shared<crypto::MemoryStorage>();
    std::unique_ptr<logbooks::Logbooks> books = logbooks::open_logbooks(folder, storage, requests::request_port());
    // Has to come first: the filling below and the timed requests need an active logbook.
    request(*books, "{\"command\":\"init\",\"name\":\"Bench\",\"join_device\":false}");
    if (contacts > 0) {
        std::vector<model::Qso> batch;
        batch.reserve(contacts);
        for (size_t i = 0; i < contacts; ++i) batch.push_back(contact(i));
        // A second store on the same logbook, opened just for filling; it is closed at the end of
        // this block, before any request is timed.
        store::Store store = logbooks::open_logbook_store(*books->active_logbook());
        projection::append_events(store, std::move(batch), {}, requests::projection_port());
    }
    // One of each first: the cache of views and the file's pages are warm as in a running program.
    request(*books, "{\"command\":\"snapshot\"}");
    request(*books, save_text(0));
    Pair out;
    // Saves run before snapshots, so the snapshots also read the contacts added here: the logbook
    // called empty has by then been sent 201 saves, the one above and these 200.
    out.save = time_rounds([&](int i) { request(*books, save_text(i)); });
    out.snapshot = time_rounds([&](int) { request(*books, "{\"command\":\"snapshot\"}"); });
    books->shutdown_logbooks();
    return out;
}

Spread commit_floor(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path file = folder / "floor.sqlite3";
    std::ofstream(file).close();
    // Opened through the same kind of connection as a working database, so that the floor commits
    // under equal settings.
    store::Connection c = store::open_working_connection(file);
    c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, json TEXT NOT NULL)");
    // Prepared once, outside the timing, so the rounds measure the write and commit rather than
    // SQL parsing.
    store::Statement insert = c.prepare("INSERT INTO t(json) VALUES (?)");
    return time_rounds([&](int i) {
        // A transaction for each round, so every sample includes a full commit.
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        insert.reset();
        insert.bind_text(1, "{\"row\":" + std::to_string(i) + "}");
        insert.step();
        tx.commit();
    });
}

void print(const char* name, const Spread& s) {
    std::printf("%-28s median %8.3f ms   p95 %8.3f ms\n", name, s.median_ms, s.p95_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
    // All three databases go under this one folder and thus on one disk. mkdtemp does not create
    // missing parents, so a folder given as argument must exist.
    std::string pattern = (argc > 2 ? fs::path(argv[2]) : fs::current_path()) / "request-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("request_bench");
        return 1;
    }
    // Read only after mkdtemp has put the real name into pattern.
    const fs::path root = pattern;
    int rc = 0;
    try {
        const Spread floor = commit_floor(root / "floor");
        const Pair empty = measure(root / "empty", 0);
        const Pair full = measure(root / "full", n);

        std::printf("requests:                    %d of each\n", kRounds);
        print("one-row commit (floor)", floor);
        print("save, empty logbook", empty.save);
        print("snapshot, empty logbook", empty.snapshot);
        const std::string full_save = "save, " + std::to_string(n) + " contacts";
        const std::string full_snapshot = "snapshot, " + std::to_string(n) + " contacts";
        print(full_save.c_str(), full.save);
        print(full_snapshot.c_str(), full.snapshot);
        // Medians of the full logbook over the empty one: 6 ms against 5 ms prints 1.20. The p95
        // ratios further down are printed without a target.
        std::printf("save %zu/empty (median):     %.2f  (target <= 1.5)\n", n, full.save.median_ms / empty.save.median_ms);
        std::printf("snapshot %zu/empty (median): %.2f  (target <= 1.5)\n", n,
                    full.snapshot.median_ms / empty.snapshot.median_ms);
        std::printf("save empty/floor (median):   %.2f  (target <= 8)\n", empty.save.median_ms / floor.median_ms);
        std::printf("save %zu/empty (p95):        %.2f\n", n, full.save.p95_ms / empty.save.p95_ms);
        std::printf("snapshot %zu/empty (p95):    %.2f\n", n, full.snapshot.p95_ms / empty.snapshot.p95_ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "request_bench: %s\n", e.what());
        rc = 1;
    }
    // With an error code, remove_all reports a failed cleanup without throwing, and the exit
    // status stays that of the measurement.
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
