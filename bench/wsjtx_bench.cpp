// One WSJT-X contact as the listener handles it (the datagram taken in and kept in the spool,
// then stored: the context, the ADIF reading, the duplicate check through the log index, the
// contact save, committed without a flush of its own since the spool holds it on disk; then,
// untimed, the spool settling as the storing thread does once the contact is shown) beside one
// typed contact (a `log_entry` request end to end in process, its snapshot reply written out)
// on the same logbook, at 1 000, 100 000 and 300 000 contacts, in one run. The two alternate
// round by round so that the machine's load falls on both alike. Prints per size the medians
// and the ratio WSJT-X / typed (target <= 1.5), and each size's WSJT-X median against the
// smallest's (target <= 1.5: flat in the size of the log); then the 90th percentiles, where a
// busy disk shows first.
//
//   wsjtx_bench [sizes [rounds [folder]]]   (1000,100000,300000; 40 rounds; the working folder)
#include <netinet/in.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contacts.h"
#include "median.h"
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
#include "requests/operating/wsjtx_log.h"
#include "wsjtx/datagram.h"
#include "wsjtx/listener.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string request(logbooks::Logbooks& books, const std::string& text) {
    json::Value args = json::Value::object();
    args.add("request", json::parse_value(text));
    return json::compact(requests::desktop_request(books, args));
}

std::string field(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

// A contact no earlier round logged: a call of its own on a day outside the filled log.
std::string adif_record(int round) {
    char time_on[8];
    std::snprintf(time_on, sizeof time_on, "%02d%02d00", round / 60 % 24, round % 60);
    return field("CALL", "OK" + std::to_string(round % 10) + "W" + std::string(1, char('A' + round / 10 % 26))) +
           field("QSO_DATE", "20251231") + field("TIME_ON", time_on) + field("BAND", "20m") + field("MODE", "FT8") +
           field("STATION_CALLSIGN", "SP1ABC") + "<EOR>";
}

struct Result {
    double wsjtx_ms = 0, keep_ms = 0, typed_ms = 0;
    // The slowest tenth's fastest: where a busy disk shows first.
    double wsjtx_p90 = 0, keep_p90 = 0, typed_p90 = 0;
};

double ninetieth(std::vector<double> t) {
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[std::min(t.size() - 1, t.size() * 9 / 10)];
}

Result measure(const fs::path& folder, size_t contacts, int rounds) {
    fs::create_directories(folder);
    auto storage = std::make_shared<crypto::MemoryStorage>();
    std::unique_ptr<logbooks::Logbooks> books = logbooks::open_logbooks(folder, storage, requests::request_port());
    request(*books, R"({"command":"init","name":"Bench","join_device":false})");
    logbooks::DesktopState& state = *books->active_logbook();
    {
        std::vector<model::Qso> batch;
        batch.reserve(contacts);
        for (size_t i = 0; i < contacts; ++i) batch.push_back(bench::generated_contact(i));
        store::Store store = logbooks::open_logbook_store(state);
        projection::append_events(store, std::move(batch), {}, requests::projection_port());
    }
    request(*books, R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m",)"
                    R"("mode":"CW","tx_pwr":"100","my_rig":"IC-7610","contest_id":"SP-DX","serial":1}})");
    // As in a running program: the table was shown (the log index is built), the file is warm.
    request(*books, R"({"command":"rows","page":"active","sort":"time","descending":true,"offset":0,"limit":25})");
    request(*books, R"({"command":"snapshot"})");

    // The listener's two halves on this thread: what the receiving thread does with a Logged
    // ADIF datagram, then what the storing thread does with it.
    wsjtx::ListenerContext context;
    context.stop = logbooks::make_stop_flag();
    context.status = state.wsjtx_status;
    context.open_store = [&state] { return logbooks::open_logbook_store(state); };
    context.shared = state.status;
    context.log = requests::wsjtx_log(state);
    context.spool = std::make_shared<wsjtx::WsjtxSpool>(state.folder);
    wsjtx::LocalSenders senders;

    std::vector<double> wsjtx_ms, keep_ms, typed_ms;
    const auto one_wsjtx = [&](int round) {
        const std::string datagram = wsjtx::logged_adif_datagram("WSJT-X", adif_record(round));
        const Clock::time_point start = Clock::now();
        wsjtx::handle_datagram(context, senders, INADDR_LOOPBACK,
                               {reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()});
        const Clock::time_point kept = Clock::now();
        const bool stored = wsjtx::store_oldest(context);
        wsjtx_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        keep_ms.push_back(std::chrono::duration<double, std::milli>(kept - start).count());
        // What the storing thread does next, the contact already in the log and shown.
        wsjtx::settle_when_idle(context);
        if (!stored || state.wsjtx_status->copy().logged != static_cast<uint32_t>(round + 1))
            throw Error("the datagram's contact was not stored: " + said(state.wsjtx_status->copy().error).value_or(""));
    };
    const auto one_typed = [&](int round) {
        const std::string text = R"({"command":"log_entry","entry":{"call":"dl)" + std::to_string(round % 10) +
                                 R"(xyz","rst_sent":"599","rst_rcvd":"599","exchange_received":")" + std::to_string(round) +
                                 R"("}})";
        const Clock::time_point start = Clock::now();
        const std::string reply = request(*books, text);
        typed_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.empty()) throw Error("empty reply");
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) {
            one_typed(r);
            one_wsjtx(r);
        } else {
            one_wsjtx(r);
            one_typed(r);
        }
    }
    context.spool.reset();
    books->shutdown_logbooks();
    return Result{bench::median(wsjtx_ms), bench::median(keep_ms), bench::median(typed_ms),
                  ninetieth(wsjtx_ms),     ninetieth(keep_ms),     ninetieth(typed_ms)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes{1000, 100000, 300000};
    if (argc > 1) {
        sizes.clear();
        std::stringstream list(argv[1]);
        for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
    std::string pattern = (argc > 3 ? fs::path(argv[3]) : fs::current_path()) / "wsjtx-bench-XXXXXX";
    if (sizes.empty() || rounds < 1 || !mkdtemp(pattern.data())) {
        std::fprintf(stderr, "usage: wsjtx_bench [sizes [rounds [folder]]]\n");
        return 1;
    }
    const fs::path root = pattern;
    int rc = 0;
    try {
        std::printf("rounds: %d of each, alternating\n", rounds);
        std::optional<double> smallest;
        for (const size_t n : sizes) {
            const Result r = measure(root / std::to_string(n), n, rounds);
            if (!smallest) smallest = r.wsjtx_ms;
            std::printf(
                "%7zu contacts: WSJT-X contact %8.3f ms (kept on disk in %.3f)   typed log_entry %8.3f ms   "
                "ratio %.2f (target <= 1.5)   against %zu: %.2f (target <= 1.5)\n",
                n, r.wsjtx_ms, r.keep_ms, r.typed_ms, r.wsjtx_ms / r.typed_ms, sizes.front(), r.wsjtx_ms / *smallest);
            std::printf(
                "%7s  90th percentile: WSJT-X contact %8.3f ms (kept on disk in %.3f)   typed log_entry %8.3f ms   "
                "ratio %.2f\n",
                "", r.wsjtx_p90, r.keep_p90, r.typed_p90, r.wsjtx_p90 / r.typed_p90);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wsjtx_bench: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
