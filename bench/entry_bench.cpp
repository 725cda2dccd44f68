// What a contest operator feels per contact: one `log_entry` end to end in process (the request
// JSON through the request entry, the snapshot written out as JSON text) against a plain
// append of one contact through append_events on the same store, on logs of 1,000 and 100,000
// contacts, in the same run. The two are timed in alternating rounds so that the machine's
// load falls on both alike. Prints the medians and their ratio (target <= 3 at both sizes).
//
//   entry_bench [large] [folder]   (100000; a new folder in the working folder)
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
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/logbooks.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "requests/common/projection.h"
#include "requests/request_run.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 150;

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

std::string request(logbooks::Logbooks& books, const std::string& text) {
    json::Value args = json::Value::object();
    args.add("request", json::parse_value(text));
    return json::compact(requests::desktop_request(books, args));
}

model::Qso contact(size_t i) { return bench::generated_contact(i); }

struct Result {
    double entry_ms = 0;
    double append_ms = 0;
};

Result measure(const fs::path& folder, size_t contacts) {
    fs::create_directories(folder);
    auto storage = std::make_shared<crypto::MemoryStorage>();
    std::unique_ptr<logbooks::Logbooks> books = logbooks::open_logbooks(folder, storage, requests::request_port());
    request(*books, R"({"command":"init","name":"Bench","join_device":false})");
    {
        std::vector<model::Qso> batch;
        batch.reserve(contacts);
        for (size_t i = 0; i < contacts; ++i) batch.push_back(contact(i));
        store::Store store = logbooks::open_logbook_store(*books->active_logbook());
        projection::append_events(store, std::move(batch), {}, requests::projection_port());
    }
    request(*books, R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m",)"
                    R"("mode":"CW","tx_pwr":"100","my_rig":"IC-7610","contest_id":"SP-DX","serial":1}})");
    // One of each first: the view cache and the file's pages are warm as in a running program.
    request(*books, R"({"command":"snapshot"})");
    std::vector<double> entry, append;
    for (int i = 0; i < kRounds; ++i) {
        const std::string text = R"({"command":"log_entry","entry":{"call":"dl)" + std::to_string(i % 10) +
                                 R"(xyz","rst_sent":"599","rst_rcvd":"599","exchange_received":")" + std::to_string(i) + R"("}})";
        Clock::time_point start = Clock::now();
        const std::string reply = request(*books, text);
        entry.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.empty()) throw Error("empty reply");

        start = Clock::now();
        {
            store::Store store = logbooks::open_logbook_store(*books->active_logbook());
            std::vector<model::Qso> one{contact(contacts + i)};
            projection::append_events(store, std::move(one), {}, requests::projection_port());
        }
        append.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    books->shutdown_logbooks();
    return Result{median(std::move(entry)), median(std::move(append))};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t large = argc > 1 ? std::stoul(argv[1]) : 100000;
    std::string pattern = (argc > 2 ? fs::path(argv[2]) : fs::current_path()) / "entry-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("entry_bench");
        return 1;
    }
    const fs::path root = pattern;
    int rc = 0;
    try {
        std::printf("rounds: %d of each, alternating\n", kRounds);
        for (const size_t n : {size_t{1000}, large}) {
            const Result r = measure(root / std::to_string(n), n);
            std::printf("%7zu contacts: log_entry %8.3f ms   append %8.3f ms   ratio %.2f  (target <= 3)\n", n, r.entry_ms,
                        r.append_ms, r.entry_ms / r.append_ms);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "entry_bench: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
