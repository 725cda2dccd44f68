// The cost of appending a large batch of new contacts (append_events: checks, signing, the
// projection's validation, nodes, views and bucket marks, one transaction) against two floors,
// each in a fresh, equally configured database and one transaction:
//  - events only: signing the same event bodies with the same prepared key, packing their
//    texts as the store does (on the worker threads) and inserting as many rows into `events`;
//  - the whole append: the same signing and `events` rows, plus the very rows the append wrote
//    into `nodes` and `views` (read back from the logbook beforehand), each table through one
//    prepared statement.
// Prints the three times and both ratios of every round, then the medians. A round's ratios
// compare its own append with its own floors; rounds alternate which runs first (the floors of
// an even round sign the bodies of the round before), and every timed phase starts from a
// trimmed heap, so neither side inherits the other's warm memory.
//
//   append_bench [contacts [rounds]]   (100000 contacts, 5 rounds by default; the medians)
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "contacts.h"
#include "signed_rows.h"
#include "crypto/hex.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "store/device_keys.h"
#include "store/event.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<model::Qso> contacts(size_t n) {
    static const char* const bands[] = {"20m", "40m", "15m", "10m", "80m"};
    static const char* const modes[] = {"CW", "SSB", "FT8"};
    std::vector<model::Qso> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::Qso q = bench::generated_contact(i, bands[i % 5], modes[i % 3]);
        q.rst_sent = "599";
        q.rst_rcvd = "579";
        out.push_back(std::move(q));
    }
    return out;
}

// Rows of a table as read back: text, bytes, integer or NULL per column.
struct Bytes {
    std::string bytes;
};
using Cell = std::variant<std::monostate, int64_t, std::string, Bytes>;
using Table = std::vector<std::vector<Cell>>;

constexpr const char* kNodeColumns =
    "digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,refused,ord FROM nodes "
    "ORDER BY ord";
constexpr const char* kViewColumns = "id,json,digest,state,changed FROM views";

Table capture(store::Connection& db, const std::string& columns) {
    Table out;
    store::Statement st = db.prepare("SELECT " + columns);
    while (st.step()) {
        std::vector<Cell> row;
        for (int i = 0; i < st.column_count(); ++i) {
            if (st.is_null(i)) row.emplace_back();
            else if (sqlite3_column_type(st.raw(), i) == SQLITE_INTEGER) row.emplace_back(st.integer(i));
            else if (sqlite3_column_type(st.raw(), i) == SQLITE_BLOB) row.emplace_back(Bytes{std::string(st.blob_view(i))});
            else row.emplace_back(st.text(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

void bind_row(store::Statement& st, const std::vector<Cell>& row) {
    st.reset();
    for (size_t i = 0; i < row.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (const auto* text = std::get_if<std::string>(&row[i])) st.bind_text(index, *text);
        else if (const auto* bytes = std::get_if<Bytes>(&row[i])) st.bind_blob(index, bytes->bytes);
        else if (const auto* number = std::get_if<int64_t>(&row[i])) st.bind_int64(index, *number);
        else st.bind_null(index);
    }
}

// Signs every body (a copy made before the clock starts, moved into its envelope) with the device's key, packs its text as the
// store does and inserts its `events` row; with `nodes` and `views`, each event's node row follows its event row and the view
// rows come last, as the append writes them. One IMMEDIATE transaction in a new database with the store's schema.
double run_floor(const fs::path& file, const store::DeviceKeys& keys, std::vector<store::Event> bodies, const Table* nodes,
                 const Table* views) {
    std::ofstream(file).close();
    store::Connection db = store::open_working_connection(file);
    store::create_schema(db);
    const Clock::time_point start = Clock::now();
    {
        const std::vector<bench::EventRow> rows = bench::signed_event_rows(keys, std::move(bodies));
        store::Transaction tx(db, store::Transaction::Begin::Immediate);
        store::Statement insert_event = db.prepare("INSERT INTO events(id,json) VALUES (?,?)");
        std::optional<store::Statement> insert_node;
        if (nodes)
            insert_node.emplace(
                db.prepare("INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,"
                           "stub,valid,refused,ord) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string& digest = rows[i].id;
            insert_event.reset();
            insert_event.bind_blob(1, digest);
            insert_event.bind_blob(2, rows[i].packed);
            insert_event.step();
            if (insert_node) {
                // Deterministic signatures: the floor's event is the appended one.
                if (std::get<Bytes>(nodes->at(i).at(0)).bytes != digest) throw Error("the floor signed a different event");
                bind_row(*insert_node, nodes->at(i));
                insert_node->step();
            }
        }
        if (views) {
            store::Statement insert_view = db.prepare("INSERT INTO views(id,json,digest,state,changed) VALUES (?,?,?,?,?)");
            for (const std::vector<Cell>& row : *views) {
                bind_row(insert_view, row);
                insert_view.step();
            }
        }
        tx.commit();
    }
    return seconds_since(start);
}

struct Round {
    double append = 0, sign = 0, verify = 0, save = 0;  // seconds; stages from their first report
    double events_floor = 0, whole_floor = 0;
    size_t nodes = 0, views = 0;
};

// What an append signed and wrote, for the floors.
struct Appended {
    std::vector<store::Event> bodies;  // in append order
    std::optional<store::DeviceKeys> keys;
    Table nodes, views;
};

// Hands the memory of earlier phases back, so that each timed phase starts alike.
void trim_heap() { malloc_trim(0); }

// One append of `n` new contacts into a new logbook under `dir`; what it wrote goes to `out`.
void run_append(const fs::path& dir, size_t n, Round& round, Appended& out) {
    std::vector<model::Qso> batch = contacts(n);

    fs::create_directories(dir / "logbook");
    auto storage = std::make_shared<crypto::MemoryStorage>();
    store::Store logbook = store::create_profile(dir / "logbook", "Bench", true, storage);
    projection::Projection projection;
    // When each stage (sign, verify, save) was first reported: where the time goes.
    std::optional<Clock::time_point> stage_start[3];
    const store::Progress progress = [&](uint8_t stage, uint64_t, uint64_t) {
        if (stage < 3 && !stage_start[stage]) stage_start[stage] = Clock::now();
    };
    trim_heap();
    const Clock::time_point append_start = Clock::now();
    const std::vector<Uuid> ids = projection::append_events(logbook, std::move(batch), progress, projection);
    const Clock::time_point append_end = Clock::now();
    round.append = std::chrono::duration<double>(append_end - append_start).count();
    if (ids.size() != n) throw Error("append_events returned a wrong count");
    double* const stages[] = {&round.sign, &round.verify, &round.save};
    for (int stage = 0; stage < 3; ++stage) {
        if (!stage_start[stage]) continue;
        Clock::time_point end = append_end;
        for (int later = stage + 1; later < 3; ++later)
            if (stage_start[later]) {
                end = *stage_start[later];
                break;
            }
        *stages[stage] = std::chrono::duration<double>(end - *stage_start[stage]).count();
    }

    // The same bodies as appended, read back in append order, and the rows written (not timed).
    out.bodies.clear();
    out.bodies.reserve(n);
    {
        store::Statement st = logbook.connection().prepare("SELECT json FROM events ORDER BY rowid");
        while (st.step()) out.bodies.push_back(store::read_signed_event_json(st.stored_text(0)).body);
    }
    if (out.bodies.size() != n) throw Error("events table holds a wrong count");
    out.keys.emplace(store::load_device_keys(logbook));
    out.nodes = capture(logbook.connection(), kNodeColumns);
    out.views = capture(logbook.connection(), kViewColumns);
    round.nodes = out.nodes.size();
    round.views = out.views.size();
}

// Both floors over the bodies an append signed.
void run_floors(const fs::path& dir, const Appended& appended, Round& round) {
    fs::create_directories(dir);
    trim_heap();
    round.events_floor = run_floor(dir / "events-floor.sqlite3", *appended.keys, appended.bodies, nullptr, nullptr);
    trim_heap();
    round.whole_floor = run_floor(dir / "whole-floor.sqlite3", *appended.keys, appended.bodies, &appended.nodes, &appended.views);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
    char pattern[] = "/tmp/vantrel-append-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    bool over = false;
    try {
        // Odd rounds append first and then run the floors over what they appended; even rounds
        // run the floors over the previous round's bodies first and append afterwards.
        Appended previous;
        std::vector<double> appends, events_floors, whole_floors, events_ratios, whole_ratios;
        Round last;
        for (int r = 0; r < rounds; ++r) {
            const fs::path dir = root / ("round-" + std::to_string(r + 1));
            Round round;
            Appended appended;
            if (r % 2 == 1) {
                run_floors(dir / "floors", previous, round);
                run_append(dir, n, round, appended);
            } else {
                run_append(dir, n, round, appended);
                run_floors(dir / "floors", appended, round);
            }
            previous = std::move(appended);
            fs::remove_all(dir);
            std::printf(
                "round %d: append_events %.3f s (sign %.3f, verify %.3f, save %.3f), events-only floor "
                "%.3f s, whole-append floor %.3f s, ratios %.2f / %.2f%s\n",
                r + 1, round.append, round.sign, round.verify, round.save, round.events_floor, round.whole_floor,
                round.append / round.events_floor, round.append / round.whole_floor, r % 2 == 1 ? " (floors first)" : "");
            std::fflush(stdout);
            appends.push_back(round.append);
            events_floors.push_back(round.events_floor);
            whole_floors.push_back(round.whole_floor);
            events_ratios.push_back(round.append / round.events_floor);
            whole_ratios.push_back(round.append / round.whole_floor);
            last = round;
        }
        const double append = median(appends);
        std::printf("contacts:            %zu (nodes %zu, views %zu), medians of %d rounds\n", n, last.nodes, last.views, rounds);
        std::printf("append_events:       %.3f s  (%.0f contacts/s)\n", append, n / append);
        std::printf("events-only floor:   %.3f s  (%.0f rows/s)\n", median(events_floors), n / median(events_floors));
        std::printf("whole-append floor:  %.3f s  (events, nodes and views rows)\n", median(whole_floors));
        // An append is to cost at most twice the bare insert of the same signed events.
        constexpr double kGoal = 2.0;
        const double events_ratio = median(events_ratios);
        over = events_ratio > kGoal;
        std::printf("ratio to events-only floor:  %.2f (median of the rounds' ratios; goal %.1f)%s\n", events_ratio, kGoal,
                    over ? " OVER" : "");
        std::printf("ratio to whole-append floor: %.2f (median of the rounds' ratios)\n", median(whole_ratios));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "append_bench: %s\n", e.what());
        std::error_code ec;
        fs::remove_all(root, ec);
        return 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return over ? 1 : 0;
}
