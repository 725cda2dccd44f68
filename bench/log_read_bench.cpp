// The log reads on logs of several sizes, each a request through the dispatcher with the reply
// written to text. Every size is open at once and measured in rounds taken in turns (the sizes'
// order changed each round), each round timing every figure once, next to the figure it is
// compared with; a figure is the median of its rounds and an aim the median of the rounds'
// ratios, each printed with the middle half of its rounds as its spread. The aims:
//
//   - every paging request (25 and 1000 rows, time and call order, a band filter, the last page)
//     at the largest size within 1.5x of the same request at the smallest;
//   - the query "SP4" within 3x a plain in-memory scan of the same calls;
//   - rows right after one save within 1.2x rows with nothing changed, and within 1.2x rows
//     after only a flush to disk (the wait a save's commit makes);
//   - the first rows after opening (from the index record the last build left) within 3x a
//     warm page;
//   - statistics and map_rows right after one save within 1.5x their cost with nothing changed.
//
// For each size it also prints the floor of the earlier runs (a plain SQLite read of every stored
// view), the floor of an opening (a bare SQLite connection opened on the file and its schema
// read) against a warm page taken beside it, the process's resident memory for the opened
// logbook, and the logbook file's size per contact.
//
//   log_read_bench [contacts...]   (10000 100000 1000000 by default)
//   LOG_READ_BENCH_ONLY=<request JSON> log_read_bench <contacts>: that request, warm, 30 times
//   LOG_READ_BENCH_COLD=1 log_read_bench <contacts>: opening and the first page, 5 times
//   LOG_READ_BENCH_MAP=1 log_read_bench [contacts...]: the map's read over a log where every
//     contact is a station of its own, spread over every square: map_rows (the whole world, and
//     a view of Europe, also its first read and its read after one save) against a page of 1000
//     rows, its bytes and time and their ratios, also right after one save (the first read,
//     which takes the reply the save's catch-up wrote, and the next, which copies it) and right
//     after only a flush to disk; the save itself, with
//     the map laid out again and before anything asked for the map, also of a new station; and,
//     unchanged and after one save, the store's share of a read and the first allocation of a
//     few kB alone
//   LOG_READ_BENCH_OPENED=1 log_read_bench [contacts...]: the reads an operator makes right after
//     opening, at once and without waiting for anything behind them: snapshot, the first 25 rows,
//     1000 rows by time, a search, a sort by call, the statistics, the world's map and a view of
//     Europe (its stations), then the same warm; three
//     openings with the index stored and one without, with the resident memory after each; then
//     each read but the first two alone right after them, in openings of its own, and three more
//     with the statistics asked first. With
//     LOG_READ_BENCH_KEEP=<folder> the logbook of each size is kept in <folder>/<contacts> and
//     used again by the next run (of this build or another: each stores its own index record
//     first), since filling a million contacts takes a quarter of an hour; with
//     LOG_READ_BENCH_STORED_ONLY=1 the opening without a stored index is left out; with
//     LOG_READ_BENCH_LAG=<k> the same again after k contacts logged and k edited, which the
//     openings then follow past their record
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contacts.h"
#include "crypto/memory_storage.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "projection/view_read.h"
#include "qrz/receipts.h"
#include "requests/common/projection.h"
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "log_index/log_index_stamp.h"
#include "requests/request_run.h"
#include "requests/request.h"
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

const char* const kPrefixes[] = {"DL", "OK", "SP", "G", "F", "I", "EA", "OH", "K", "JA"};

// A mixed log: 25 000 stations in ten prefixes on many locators, DXCC and QSL fields, 20 % with an
// activity of one of the presets, contacts three minutes apart over eleven years.
std::vector<model::Qso> mixed_contacts(size_t from, size_t n, const std::vector<store::Preset>& presets) {
    std::vector<model::Qso> out;
    out.reserve(n);
    for (size_t i = from; i < from + n; ++i) {
        model::Qso q = bench::mixed_contact(i);
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.rst_sent = "599";
        q.rst_rcvd = "579";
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

// Every contact a station of its own, in one of the 32 400 squares (most worked more than
// once), with a locator of six characters.
bool g_every_station = false;

void spread_over_the_world(std::vector<model::Qso>& batch, size_t from) {
    for (size_t k = 0; k < batch.size(); ++k) {
        const size_t i = from + k;
        model::Qso& q = batch[k];
        std::string call = kPrefixes[i % 10];
        call += std::to_string(i % 9 + 1);
        for (size_t v = i / 10; call.size() < 8; v /= 26) call += static_cast<char>('A' + v % 26);
        q.call = call;
        const size_t square = (i * 7919) % 32400;
        char grid[8];
        std::snprintf(grid, sizeof grid, "%c%c%d%d%c%c", 'A' + int(square % 18), 'A' + int((square / 18) % 18),
                      int((square / 324) % 10), int((square / 3240) % 10), 'a' + int(i % 24), 'a' + int((i / 24) % 24));
        q.gridsquare = grid;
    }
}

struct Logbook {
    fs::path folder;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    logbooks::StateHandle state;
    std::vector<Uuid> ids;
    std::vector<std::string> calls;  // lower-cased, for the plain scan
};

Logbook make_logbook(const fs::path& folder, size_t n) {
    Logbook lb;
    lb.folder = folder;
    fs::create_directories(folder);
    store::Store store = store::create_profile(folder, "Bench", true, lb.storage);
    model::Operating op;
    op.station_callsign = "SP1ABC";
    op.my_gridsquare = "JO91";
    for (const char* name : {"Zawody", "Park", "Portable"}) store::save_preset(store, name, op);
    store::save_operating(store, op);
    const std::vector<store::Preset> presets = store::load_presets(store);
    std::map<Uuid, store::qrz::Receipt> receipts;
    // Appended in batches, so that a million contacts never sit in memory at once.
    constexpr size_t kBatch = 100'000;
    for (size_t from = 0; from < n; from += kBatch) {
        std::vector<model::Qso> batch = mixed_contacts(from, std::min(kBatch, n - from), presets);
        if (g_every_station) spread_over_the_world(batch, from);
        for (const model::Qso& q : batch) {
            std::string call = q.call;
            for (char& c : call) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            lb.calls.push_back(std::move(call));
        }
        std::vector<std::string> fingerprints;
        for (size_t i = 0; i < batch.size(); i += 10) fingerprints.push_back(qrz::qso_fingerprint(batch[i]));
        const std::vector<Uuid> ids = projection::append_events(store, std::move(batch), {}, requests::projection_port());
        for (size_t i = 0; i < ids.size(); i += 10)
            if (receipts.size() < 10000)
                receipts[ids[i]] = store::qrz::Receipt{fingerprints[i / 10], i % 3 != 0, "2026-01-01T00:00:00Z"};
        lb.ids.insert(lb.ids.end(), ids.begin(), ids.end());
        std::fprintf(stderr, "\r  %zu of %zu written", std::min(n, from + kBatch), n);
    }
    std::fprintf(stderr, "\n");
    store::put_qrz_receipts(store.connection(), receipts);
    return lb;
}

// A request as the request runner hands it over (with what follows a change).
std::string run(Logbook& lb, const std::string& request_text) {
    const requests::Request request = requests::request_from_value(json::parse_value(request_text));
    return json::sorted(requests::handle_request(*lb.state, request));
}

void open_state(Logbook& lb) {
    lb.state.reset();
    malloc_trim(0);
    lb.state = logbooks::new_desktop_state(lb.folder, lb.storage);
}

double floor_read(const fs::path& folder) {
    store::Connection db = store::Connection::open(folder / "vantrel.sqlite3", store::Connection::Mode::ReadOnly);
    store::Statement st = db.prepare("SELECT id, json FROM views");
    size_t touched = 0;
    while (st.step()) {
        // The texts as any reader of them gets them: unpacked.
        const std::string text = st.stored_text(1);
        const std::string_view id = st.text_view(0);
        touched += id.size() + static_cast<unsigned char>(text.front()) + static_cast<unsigned char>(text.back());
    }
    return static_cast<double>(touched);
}

// One byte written to a scratch file and flushed, as a commit waits for its flush.
void flush_to_disk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    const bool written = ::write(fd, "x", 1) == 1 && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written) throw std::runtime_error("cannot flush " + file.string());
}

// One edit of a contact saved through the dispatcher, as the contact editor saves it.
void save_one(Logbook& lb, size_t k) {
    const Uuid id = lb.ids[(k * 997) % lb.ids.size()];
    store::QsoView view;
    {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        view = projection::get_view(store, id);
    }
    model::Qso q = view.variants[0].change.qso;
    q.comment = "edited " + std::to_string(k);
    json::Value request = json::Value::object();
    request.add("command", json::Value::string("save"));
    request.add("id", json::Value::string(id.str()));
    request.add("qso", model::to_value(q));
    json::Value heads = json::Value::array();
    heads.push(json::Value::string(view.variants[0].head));
    request.add("expected_heads", std::move(heads));
    request.add("restore", json::Value::from_bool(false));
    requests::handle_request(*lb.state, requests::request_from_value(std::move(request)));
}

// A new contact with a station of its own saved through the dispatcher, as the entry saves it:
// the map's stations take one more (the `k`th of those), in a square that has some already.
void save_new_station(Logbook& lb, size_t n, size_t k) {
    std::vector<model::Qso> batch = mixed_contacts(n + k, 1, {});
    spread_over_the_world(batch, n + k);
    json::Value request = json::Value::object();
    request.add("command", json::Value::string("save"));
    request.add("id", json::Value::null());
    request.add("qso", model::to_value(batch[0]));
    request.add("expected_heads", json::Value::array());
    request.add("restore", json::Value::from_bool(false));
    requests::handle_request(*lb.state, requests::request_from_value(std::move(request)));
}

std::string rows(const char* sort, bool descending, size_t offset, size_t limit, const char* extra = "") {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"command":"rows","page":"active","sort":"%s","descending":%s,"offset":%zu,"limit":%zu%s})", sort,
                  descending ? "true" : "false", offset, limit, extra);
    return text;
}

// The map's read against a page of 1000 rows: bytes, times and their ratios, unchanged and
// right after one save.
void measure_map(Logbook& lb, size_t n) {
    const int runs = n >= 1'000'000 ? 7 : 15;
    const std::string page = rows("time", true, 0, 1000), world = R"({"command":"map_rows","query":""})",
                      europe = R"({"command":"map_rows","query":"","area":["IN30","LP99"]})";
    size_t page_bytes = 0, world_bytes = 0, europe_bytes = 0, stations = 0, squares = 0, omitted = 0;
    open_state(lb);
    run(lb, page);
    size_t k = 0;
    // A save while nothing has asked for the map yet: the rest of a save, without the map's share.
    const double save_unmapped = median_of(runs, nullptr, [&] { save_one(lb, k++); });
    size_t added = 0;
    const double new_unmapped = median_of(runs, nullptr, [&] { save_new_station(lb, n, added++); });
    const double page_time = median_of(runs, nullptr, [&] { page_bytes = run(lb, page).size(); });
    const double world_time = median_of(runs, nullptr, [&] { world_bytes = run(lb, world).size(); });
    // The first read of an area groups the laid-out stations by square, once.
    const auto first_start = Clock::now();
    run(lb, europe);
    const double europe_first = seconds_since(first_start);
    const double europe_time = median_of(runs, nullptr, [&] { europe_bytes = run(lb, europe).size(); });
    // Right after a save of a known station's contact: the grouping followed, not made again.
    const double europe_saved = median_of(
        runs, [&] { save_one(lb, k++); }, [&] { run(lb, europe); });
    const double world_saved = median_of(
        runs, [&] { save_one(lb, k++); }, [&] { run(lb, world); });
    // The first read after a save takes the whole world's reply that the save's catch-up wrote;
    // the next one copies it, as an unchanged read does, but still right after the save's work.
    const double world_saved_next = median_of(
        runs,
        [&] {
            save_one(lb, k++);
            run(lb, world);
        },
        [&] { run(lb, world); });
    // What that costs the save: one save, the index caught up and the map laid out again.
    const double save_time = median_of(runs, nullptr, [&] { save_one(lb, k++); });
    const double new_time = median_of(runs, nullptr, [&] { save_new_station(lb, n, added++); });
    const double page_saved = median_of(
        runs, [&] { save_one(lb, k++); }, [&] { run(lb, page); });
    // The same read after the thread only waited on a flush to disk, as a save waits on its
    // commit: what that wait alone costs the next request (caches cooled, the processor woken).
    const double world_flushed = median_of(
        runs, [&] { flush_to_disk(lb.folder.parent_path() / "flush"); }, [&] { run(lb, world); });
    // The store's share of a read: the pooled connection lent, its read transaction begun and
    // the log's stamp read, as every read of the index starts.
    auto store_part = [&] {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
        (void)log_index::read_log_index_stamp(store.connection());
        tx.commit();
    };
    const double store_unchanged = median_of(runs, nullptr, store_part);
    const double store_saved = median_of(
        runs, [&] { save_one(lb, k++); }, store_part);
    // The first allocation of a few KiB after a save, alone: the allocator's sorting of what the
    // save freed, which whatever allocates next pays, is no work of the read.
    void* kept = nullptr;
    auto allocate = [&] {
        kept = std::malloc(4000);
        if (!kept) throw std::bad_alloc();
    };
    const double allocation_unchanged = median_of(
        runs, [&] { std::free(std::exchange(kept, nullptr)); }, allocate);
    const double allocation_saved = median_of(
        runs,
        [&] {
            std::free(std::exchange(kept, nullptr));
            save_one(lb, k++);
        },
        allocate);
    std::free(kept);
    {
        const json::Value reply = json::parse_value(run(lb, world));
        stations = reply.find("calls")->items.size();
        squares = reply.find("squares")->find("grids")->items.size();
        omitted = reply.find("omitted")->u64;
    }
    std::printf("%zu contacts, every one a station of its own:\n", n);
    std::printf("  rows 1000, time                 %9.2f ms  %8.3f MB\n", page_time * 1e3, page_bytes / 1e6);
    std::printf("  map_rows, the world             %9.2f ms  %8.3f MB  (%zu squares, %zu stations listed, %zu left out)\n",
                world_time * 1e3, world_bytes / 1e6, squares, stations, omitted);
    std::printf("  map_rows, a view of Europe      %9.2f ms  %8.3f MB\n", europe_time * 1e3, europe_bytes / 1e6);
    std::printf("  map_rows, Europe, the first     %9.2f ms\n", europe_first * 1e3);
    std::printf("  map_rows, Europe, after a save  %9.2f ms\n", europe_saved * 1e3);
    std::printf("  map_rows, after one save        %9.2f ms\n", world_saved * 1e3);
    std::printf("  map_rows, the next read after   %9.2f ms\n", world_saved_next * 1e3);
    std::printf("  one save, the map laid out      %9.2f ms\n", save_time * 1e3);
    std::printf("  one save, no map asked for yet  %9.2f ms\n", save_unmapped * 1e3);
    std::printf("  a new station, the map laid out %9.2f ms\n", new_time * 1e3);
    std::printf("  a new station, no map asked for %9.2f ms\n", new_unmapped * 1e3);
    std::printf("  rows 1000, after one save       %9.2f ms\n", page_saved * 1e3);
    std::printf("  map_rows, after a flush to disk %9.2f ms\n", world_flushed * 1e3);
    std::printf("  the store's share, unchanged    %9.3f ms\n", store_unchanged * 1e3);
    std::printf("  the store's share, after a save %9.3f ms\n", store_saved * 1e3);
    std::printf("  4 kB allocated, unchanged       %9.3f ms\n", allocation_unchanged * 1e3);
    std::printf("  4 kB allocated, after a save    %9.3f ms\n", allocation_saved * 1e3);
    auto aim = [](const char* what, double ratio, double bound) {
        std::printf("  %-52s %6.2f x  (aim %.1f)%s\n", what, ratio, bound, ratio <= bound ? "" : "  OVER");
    };
    aim("map_rows bytes / a page of 1000 rows' bytes", double(world_bytes) / double(page_bytes), 5);
    std::printf("  %-52s %6.2f MB (aim 8)%s\n", "map_rows bytes", world_bytes / 1e6, world_bytes <= 8'000'000 ? "" : "  OVER");
    aim("map_rows time / a page of 1000 rows' time", world_time / page_time, 5);
    aim("map_rows after one save / nothing changed", world_saved / world_time, 1.5);
    std::printf("  %-52s %6.2f x\n", "map_rows, the next read after one save / unchanged", world_saved_next / world_time);
    std::printf("  %-52s %6.2f x\n", "one save, the map laid out / no map asked for", save_time / save_unmapped);
    std::printf("  %-52s %6.2f x\n", "a new station, the map laid out / no map asked for", new_time / new_unmapped);
    std::printf("  %-52s %6.2f x\n", "map_rows after one save / after a flush to disk", world_saved / world_flushed);
    std::printf("  %-52s %6.2f x\n", "rows 1000 after one save / nothing changed", page_saved / page_time);
    std::printf("  %-52s %6.2f x\n", "the store's share after one save / nothing changed", store_saved / store_unchanged);
    std::fflush(stdout);
}

// The reads right after opening, each timed as it comes, with nothing waited for in between.
struct OpenedRead {
    const char* name;
    std::string request;
};

std::vector<OpenedRead> opened_reads() {
    return {
        {"snapshot", R"({"command":"snapshot"})"},
        {"rows 25, time", rows("time", true, 0, 25)},
        {"rows 1000, time", rows("time", true, 0, 1000)},
        {"rows 25, query \"SP4\"", rows("time", true, 0, 25, R"(,"query":"SP4")")},
        {"rows 25, call", rows("call", false, 0, 25)},
        {"statistics", R"({"command":"statistics"})"},
        {"map_rows, the world", R"({"command":"map_rows","query":""})"},
        {"map_rows, Europe", R"({"command":"map_rows","query":"","area":["IN30","LP99"]})"},
    };
}

void measure_opened(Logbook& lb, size_t n) {
    const std::vector<OpenedRead> reads = opened_reads();
    // The index built once and its record stored, as the last session left it.
    open_state(lb);
    run(lb, rows("call", false, 0, 25));
    std::printf("%zu contacts, the reads right after opening (ms; the last column warm):\n", n);
    auto row = [&](const char* what, const std::vector<double>& seconds, double warm, long kib) {
        std::printf("  %-24s", what);
        for (double s : seconds) std::printf(" %9.1f", s * 1e3);
        if (warm >= 0) std::printf(" %9.2f", warm * 1e3);
        if (kib >= 0) std::printf("   resident %ld MiB", kib / 1024);
        std::printf("\n");
    };
    std::vector<std::vector<double>> times(reads.size());
    std::vector<long> resident;
    auto one_opening = [&] {
        open_state(lb);
        const long before = status_kib("VmRSS:");
        for (size_t i = 0; i < reads.size(); ++i) {
            const auto start = Clock::now();
            run(lb, reads[i].request);
            times[i].push_back(seconds_since(start));
        }
        resident.push_back(status_kib("VmRSS:") - before);
    };
    const int openings = getenv("LOG_READ_BENCH_OPENINGS") ? std::max(1, std::atoi(getenv("LOG_READ_BENCH_OPENINGS"))) : 3;
    for (int opening = 0; opening < openings; ++opening) one_opening();
    // The statistics as the first read after opening, before any other read has waited for
    // what the opening left behind it.
    std::vector<double> statistics_first;
    for (int opening = 0; opening < openings; ++opening) {
        open_state(lb);
        const auto start = Clock::now();
        run(lb, R"({"command":"statistics"})");
        statistics_first.push_back(seconds_since(start));
    }
    // Warm: once the index is whole, each read again.
    std::vector<double> warm;
    for (const OpenedRead& r : reads) warm.push_back(median_of(5, nullptr, [&] { run(lb, r.request); }));
    std::printf("  %-24s %9s", "", "opening 1");
    for (int opening = 2; opening <= openings; ++opening) std::printf(" %9d", opening);
    std::printf(" %9s\n", "warm");
    for (size_t i = 0; i < reads.size(); ++i) row(reads[i].name, times[i], warm[i], -1);
    for (size_t i = 0; i < reads.size(); ++i)
        if (std::string(reads[i].name) == "statistics") row("statistics, asked first", statistics_first, warm[i], -1);
    double longest = 0, longest_warm = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        for (double s : times[i]) longest = std::max(longest, s);
        longest_warm = std::max(longest_warm, warm[i]);
    }
    for (double s : statistics_first) longest = std::max(longest, s);
    std::printf("  %-24s", "memory");
    for (long kib : resident) std::printf(" %9ld", kib / 1024);
    std::printf(" MiB resident after the reads\n");
    std::printf("  the longest read after opening %.1f ms (aim 1000), %.2f x the longest warm one\n", longest * 1e3,
                longest / longest_warm);
    // Each of the heavier reads as the first after the opening page, so that none counts what an
    // earlier one waited for.
    std::printf("  each alone after the snapshot and the first 25 rows:\n");
    for (size_t i = 0; i < reads.size(); ++i) {
        if (i < 2) continue;
        std::vector<double> alone;
        for (int opening = 0; opening < openings; ++opening) {
            open_state(lb);
            run(lb, reads[0].request);
            run(lb, reads[1].request);
            const auto start = Clock::now();
            run(lb, reads[i].request);
            alone.push_back(seconds_since(start));
        }
        row(reads[i].name, alone, warm[i], -1);
    }
    if (getenv("LOG_READ_BENCH_STORED_ONLY")) {
        std::fflush(stdout);
        return;
    }
    // A first opening: no record and no opening page in the file.
    store::Connection::open(lb.folder / "vantrel.sqlite3", store::Connection::Mode::ReadWrite)
        .exec("DROP TABLE IF EXISTS log_index_cache; DROP TABLE IF EXISTS log_index_opening");
    for (auto& t : times) t.clear();
    resident.clear();
    one_opening();
    std::printf("  with no index stored:\n");
    for (size_t i = 0; i < reads.size(); ++i) row(reads[i].name, times[i], -1, i + 1 == reads.size() ? resident[0] : -1);
    std::fflush(stdout);
}

// What one size measures: name -> seconds.
using Figures = std::map<std::string, double>;

struct Paging {
    std::string name, request;
};

std::vector<Paging> paging_requests(size_t n) {
    return {
        {"rows 25, time", rows("time", true, 0, 25)},
        {"rows 1000, time", rows("time", true, 0, 1000)},
        {"rows 25, call", rows("call", false, 0, 25)},
        {"rows 1000, call", rows("call", false, 0, 1000)},
        {"rows 25, band 20m", rows("time", true, 0, 25, R"(,"bands":["20m"])")},
        {"rows 1000, band 20m", rows("time", true, 0, 1000, R"(,"bands":["20m"])")},
        {"rows 25, middle page, mode", rows("mode", false, n / 2, 25)},
        {"rows 25, last page, time", rows("time", true, n - 25, 25)},
        {"rows 25, 2m and FT8, unconfirmed", rows("call", true, 0, 25, R"(,"bands":["2m"],"modes":["FT8"],"unconfirmed":true)")},
    };
}

// The share of the rounds' values at or below `q` (0..1), between the two nearest.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// One logbook of the run with what its rounds measured: each figure timed once a round, in
// seconds, so that a ratio can be taken round by round.
struct Sized {
    size_t n = 0;
    Logbook lb;
    Figures once;  // the figures timed apart from the rounds
    std::map<std::string, std::vector<double>> rounds;
    size_t k = 0;  // the saves so far
};

template <class F>
double time_one(F&& f) {
    const auto start = Clock::now();
    f();
    return seconds_since(start);
}

// What is timed apart from the rounds: the heavy reads, the resident memory of an opened log and
// the opening without a stored index (which drops the record, written again after).
void measure_apart(Sized& s) {
    Logbook& lb = s.lb;
    volatile double sink = 0;
    s.once["floor: read every stored view"] = median_of(5, nullptr, [&] { sink = sink + floor_read(lb.folder); });
    const std::string first = rows("time", true, 0, 25);
    open_state(lb);
    const long before_kib = status_kib("VmRSS:");
    run(lb, first);
    s.once["memory: resident for the opened log, MiB"] = (status_kib("VmRSS:") - before_kib) / 1024.0;
    s.once["first rows after opening, the index built"] = median_of(
        3,
        [&] {
            store::Connection::open(lb.folder / "vantrel.sqlite3", store::Connection::Mode::ReadWrite)
                .exec("DROP TABLE IF EXISTS log_index_cache; DROP TABLE IF EXISTS log_index_opening");
            open_state(lb);
        },
        [&] { run(lb, first); });
    run(lb, first);
}

// One round at one size: every figure of the aims once, each next to the one it is compared
// with, so that whatever the machine does meanwhile falls on both.
void one_round(Sized& s) {
    Logbook& lb = s.lb;
    auto& r = s.rounds;
    volatile double sink = 0;
    const std::string first = rows("time", true, 0, 25);
    r["floor: scan the calls for sp4"].push_back(time_one([&] {
        size_t hits = 0;
        for (const std::string& call : lb.calls) hits += ::memmem(call.data(), call.size(), "sp4", 3) != nullptr;
        sink = sink + static_cast<double>(hits);
    }));
    // A warm request: the same request once before it, untimed, as a reader asks again with
    // nothing changed in between.
    auto warm = [&](const std::string& name, const std::string& request) {
        run(lb, request);
        r[name].push_back(time_one([&] { run(lb, request); }));
    };
    warm("rows 25, query \"SP4\"", rows("time", true, 0, 25, R"(,"query":"SP4")"));
    for (const Paging& p : paging_requests(s.n)) warm(p.name, p.request);
    // A save as the contact editor sends it (reading the contact first included), for what
    // keeping the index and its opening page costs a change; the same page with nothing
    // changed right after it.
    r["one save"].push_back(time_one([&] { save_one(lb, s.k++); }));
    r["rows 25, time, after one save"].push_back(time_one([&] { run(lb, first); }));
    r["rows 25, time, nothing changed"].push_back(time_one([&] { run(lb, first); }));
    // The same page after a request that changes nothing, for what any other request in between
    // costs the next one (caches).
    run(lb, R"({"command":"snapshot"})");
    r["rows 25, time, after a snapshot"].push_back(time_one([&] { run(lb, first); }));
    // The same page after the thread waited on a flush to disk while nothing changed: a save
    // waits on its commit's flush, and what the wait alone costs the next request (caches
    // cooled, the processor woken) is no work of the read.
    flush_to_disk(lb.folder.parent_path() / "flush");
    r["rows 25, time, after a flush to disk"].push_back(time_one([&] { run(lb, first); }));
    const std::string stats = R"({"command":"statistics"})", map = R"({"command":"map_rows","query":""})";
    for (const auto& [name, request] : {std::pair{std::string("statistics"), stats}, std::pair{std::string("map_rows"), map}}) {
        warm(name, request);
        save_one(lb, s.k++);
        r[name + ", after one save"].push_back(time_one([&] { run(lb, request); }));
    }
}

// One round of openings at one size. The openings come before any save of the run, in rounds
// of their own: an opening right after saves would time the index catching up with them too.
void opening_round(Sized& s) {
    Logbook& lb = s.lb;
    auto& r = s.rounds;
    const std::string first = rows("time", true, 0, 25);
    // Opening: a fresh state, then the table's first page; and what any first request after
    // opening pays: the logbook's file opened and checked. The warm page after them.
    open_state(lb);
    r["first rows after opening"].push_back(time_one([&] { run(lb, first); }));
    open_state(lb);
    r["opening the logbook's file"].push_back(time_one([&] { store::Store st = logbooks::open_logbook_store(*lb.state); }));
    run(lb, first);
    r["rows 25, time, warm after opening"].push_back(time_one([&] { run(lb, first); }));
}

// The floor of any opening, in rounds of its own after the openings' (so that it changes
// nothing they find): with no connection of the logbook open, one connection opened on its file
// and its schema read, as the first statement of any connection reads it (and the write-ahead
// log and its index made again, which the last connection's close took away); then, in a fresh
// state, the warm page it is compared with, as the openings take it.
void floor_round(Sized& s) {
    Logbook& lb = s.lb;
    auto& r = s.rounds;
    const std::string first = rows("time", true, 0, 25);
    open_state(lb);
    r["floor: a bare connection and its schema"].push_back(time_one([&] {
        store::Connection bare = store::Connection::open(lb.folder / "vantrel.sqlite3", store::Connection::Mode::ReadWrite);
        store::Statement st = bare.prepare("SELECT count(*) FROM sqlite_master");
        st.step();
    }));
    open_state(lb);
    run(lb, first);
    r["rows 25, time, warm beside the floor"].push_back(time_one([&] { run(lb, first); }));
}

// Every size in turns, round by round, the order of the sizes changed each round.
void measure_all(std::vector<Sized>& all) {
    for (Sized& s : all) measure_apart(s);
    bool large = false;
    for (const Sized& s : all) large = large || s.n >= 1'000'000;
    const int rounds = large ? 9 : 41;
    const int openings = large ? 5 : 15;
    for (int round = 0; round < openings; ++round)
        for (size_t i = 0; i < all.size(); ++i) opening_round(all[round % 2 ? all.size() - 1 - i : i]);
    for (int round = 0; round < openings; ++round)
        for (size_t i = 0; i < all.size(); ++i) floor_round(all[round % 2 ? all.size() - 1 - i : i]);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < all.size(); ++i) one_round(all[round % 2 ? all.size() - 1 - i : i]);
        std::fprintf(stderr, "\r  round %d of %d", round + 1, rounds);
    }
    std::fprintf(stderr, "\n");
}

// The logbook file by table and index (dbstat), and in all.
void print_file_size(const fs::path& folder, size_t n) {
    store::Connection db = store::Connection::open(folder / "vantrel.sqlite3", store::Connection::Mode::ReadOnly);
    const double total = static_cast<double>(fs::file_size(folder / "vantrel.sqlite3"));
    std::printf("  file: %.1f MB, %.0f bytes per contact", total / 1e6, total / static_cast<double>(n));
    try {
        store::Statement st = db.prepare(
            "SELECT CASE WHEN name IN ('events','views','nodes') THEN name WHEN name = 'log_index_cache' THEN 'the stored log "
            "index'"
            " ELSE 'indexes and the rest' END AS part,"
            " SUM(pgsize) FROM dbstat GROUP BY part ORDER BY 2 DESC");
        std::printf(" (");
        for (bool first = true; st.step(); first = false)
            std::printf("%s%s %.1f MB", first ? "" : ", ", st.text(0).c_str(), static_cast<double>(st.integer(1)) / 1e6);
        std::printf(")");
    } catch (const std::exception&) {
        // An SQLite without dbstat: the total stands alone.
    }
    std::printf("\n");
}

// A ratio taken round by round (the two figures timed in the same round, next to each other):
// the median of the rounds' ratios, with the middle half of them as its spread.
struct Ratio {
    double median = 0, low = 0, high = 0;
};

Ratio ratio_of(const std::vector<double>& top, const std::vector<double>& bottom) {
    std::vector<double> each;
    for (size_t i = 0; i < std::min(top.size(), bottom.size()); ++i)
        if (bottom[i] > 0) each.push_back(top[i] / bottom[i]);
    return {quantile(each, 0.5), quantile(each, 0.25), quantile(each, 0.75)};
}

// The aims, as ratios of the figures measured in the same rounds.
void print_aims(std::vector<Sized>& all) {
    auto aim = [](const std::string& what, const Ratio& r, double bound) {
        std::printf("  %-64s %6.2f x  (aim %.1f; rounds %.2f-%.2f)%s\n", what.c_str(), r.median, bound, r.low, r.high,
                    r.median <= bound ? "" : "  OVER");
    };
    Sized& small = all.front();
    Sized& large = all.back();
    std::printf("aims, as ratios (the median of the rounds' ratios; the middle half of them):\n");
    if (small.n != large.n)
        for (const Paging& p : paging_requests(large.n))
            aim(p.name + " at " + std::to_string(large.n) + " / at " + std::to_string(small.n),
                ratio_of(large.rounds[p.name], small.rounds[p.name]), 1.5);
    for (Sized& s : all) {
        auto& r = s.rounds;
        const std::string at = " (" + std::to_string(s.n) + ")";
        aim("query \"SP4\" / plain scan of the calls" + at,
            ratio_of(r["rows 25, query \"SP4\""], r["floor: scan the calls for sp4"]), 3);
        aim("rows after one save / rows, nothing changed" + at,
            ratio_of(r["rows 25, time, after one save"], r["rows 25, time, nothing changed"]), 1.2);
        aim("rows after one save / rows after a snapshot" + at,
            ratio_of(r["rows 25, time, after one save"], r["rows 25, time, after a snapshot"]), 1.2);
        aim("rows after one save / rows after a flush to disk" + at,
            ratio_of(r["rows 25, time, after one save"], r["rows 25, time, after a flush to disk"]), 1.2);
        aim("first rows after opening / warm page" + at,
            ratio_of(r["first rows after opening"], r["rows 25, time, warm after opening"]), 3);
        std::vector<double> aside;
        for (size_t i = 0; i < r["first rows after opening"].size(); ++i)
            aside.push_back(r["first rows after opening"][i] - r["opening the logbook's file"][i]);
        aim("first rows after opening, the file's opening aside / warm page" + at,
            ratio_of(aside, r["rows 25, time, warm after opening"]), 3);
        // Not an aim: what no opening can do without, against a warm page as the aim above takes it.
        const Ratio bare = ratio_of(r["floor: a bare connection and its schema"], r["rows 25, time, warm beside the floor"]);
        std::printf("  %-64s %6.2f x  (the floor of an opening; rounds %.2f-%.2f)\n",
                    ("a bare connection and its schema / warm page" + at).c_str(), bare.median, bare.low, bare.high);
        aim("statistics after one save / nothing changed" + at, ratio_of(r["statistics, after one save"], r["statistics"]), 1.5);
        aim("map_rows after one save / nothing changed" + at, ratio_of(r["map_rows, after one save"], r["map_rows"]), 1.5);
    }
}

// Each figure: the median of its rounds, and the middle half of them as a share of the median.
void print_figures(const Sized& s) {
    std::printf(
        "%zu contacts (the median of its rounds, %zu of openings and %zu of the rest, and the middle half of "
        "the rounds about it):\n",
        s.n, s.rounds.count("first rows after opening") ? s.rounds.at("first rows after opening").size() : size_t{0},
        s.rounds.count("one save") ? s.rounds.at("one save").size() : size_t{0});
    for (const auto& [name, value] : s.once)
        if (name.rfind("memory", 0) == 0) std::printf("  %-44s %9.1f\n", name.c_str(), value);
        else std::printf("  %-44s %9.3f ms\n", name.c_str(), value * 1e3);
    for (const auto& [name, values] : s.rounds) {
        const double m = quantile(values, 0.5);
        std::printf("  %-44s %9.3f ms  (-%.0f%% +%.0f%%)\n", name.c_str(), m * 1e3,
                    m > 0 ? (m - quantile(values, 0.25)) / m * 100 : 0, m > 0 ? (quantile(values, 0.75) - m) / m * 100 : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
    // Under $TMPDIR when it is set: a big log wants room, and a folder of its own.
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-log-read-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "log_read_bench: cannot make a folder at %s\n", pattern.c_str());
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        std::vector<Sized> all;
        for (size_t n : sizes) {
            std::printf("writing %zu contacts...\n", n);
            std::fflush(stdout);
            g_every_station = getenv("LOG_READ_BENCH_MAP") != nullptr;
            const char* keep = getenv("LOG_READ_BENCH_OPENED") ? getenv("LOG_READ_BENCH_KEEP") : nullptr;
            const bool kept = keep && *keep;
            const fs::path folder = kept ? fs::path(keep) / std::to_string(n) : root / std::to_string(n);
            Logbook lb;
            // A fill cut short leaves no mark, and is made again.
            if (kept && fs::exists(folder / "filled")) {
                std::printf("  the logbook kept in %s\n", folder.c_str());
                lb.folder = folder;
            } else {
                if (kept) fs::remove_all(folder);
                lb = make_logbook(folder, n);
                if (kept) std::ofstream(folder / "filled") << n << "\n";
            }
            if (g_every_station && !getenv("LOG_READ_BENCH_ONLY")) {
                measure_map(lb, n);
                lb.state.reset();
                fs::remove_all(lb.folder);
                continue;
            }
            if (const char* only = getenv("LOG_READ_BENCH_ONLY")) {
                // LOG_READ_BENCH_SECONDS=<s> repeats it for that long (for a profiler to attach).
                const double seconds = getenv("LOG_READ_BENCH_SECONDS") ? std::stod(getenv("LOG_READ_BENCH_SECONDS")) : 0;
                open_state(lb);
                run(lb, only);
                std::printf("ready\n");
                std::fflush(stdout);
                const auto start = Clock::now();
                int count = 0;
                // LOG_READ_BENCH_SAVE=1 saves one contact before each (its time is counted too).
                const bool save = getenv("LOG_READ_BENCH_SAVE") != nullptr;
                do {
                    if (save) save_one(lb, static_cast<size_t>(count));
                    run(lb, only);
                    ++count;
                } while (count < 30 || seconds_since(start) < seconds);
                std::printf("%.3f ms each\n", seconds_since(start) / count * 1e3);
                continue;
            }
            if (getenv("LOG_READ_BENCH_OPENED")) {
                measure_opened(lb, n);
                // LOG_READ_BENCH_LAG=<k>: then again with k contacts logged and k edited since the
                // record, as an operator's log is at the next opening after a session of logging
                // (the record is written again only far behind).
                if (const char* lag = getenv("LOG_READ_BENCH_LAG"); lag && std::atoi(lag) > 0) {
                    for (int k = 0; k < std::atoi(lag); ++k) {
                        save_new_station(lb, n, static_cast<size_t>(k));
                        save_one(lb, static_cast<size_t>(k));
                    }
                    std::printf("%s contacts logged and %s edited since the record:\n", lag, lag);
                    measure_opened(lb, n);
                }
                lb.state.reset();
                if (!kept) fs::remove_all(lb.folder);
                continue;
            }
            if (getenv("LOG_READ_BENCH_COLD")) {
                const int times = getenv("LOG_READ_BENCH_SECONDS") ? 1000 : 5;
                std::printf("ready\n");
                std::fflush(stdout);
                // And the processor time it took, which a busy machine blurs less than the wall time.
                auto cpu = [] {
                    rusage u{};
                    getrusage(RUSAGE_SELF, &u);
                    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
                };
                double spent = 0;
                const double wall = median_of(
                    times, [&] { open_state(lb); },
                    [&] {
                        const double before = cpu();
                        run(lb, rows("time", true, 0, 25));
                        spent += cpu() - before;
                    });
                std::printf("%.1f ms, processor time %.1f ms each\n", wall * 1e3, spent / times * 1e3);
                continue;
            }
            all.push_back(Sized{n, std::move(lb), {}, {}, 0});
        }
        if (!all.empty()) {
            measure_all(all);
            for (Sized& s : all) {
                print_figures(s);
                print_file_size(s.lb.folder, s.n);
            }
            print_aims(all);
            std::fflush(stdout);
            for (Sized& s : all) {
                s.lb.state.reset();
                fs::remove_all(s.lb.folder);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log_read_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(root);
    return status;
}
