// The cost of a full rebuild of a large log against a floor: decoding the same stored events,
// verifying their signatures on the same worker threads and inserting the same rows. Prints
// both times, their ratio and the peak resident memory of each phase; beside them the earlier
// decode of the same texts (an index walk, then the general reader's value tree), which the
// stored-text reader replaces. Rounds alternate, and the medians are the figures.
//
//   rebuild_bench [events [rounds]]   (200000 events, 5 rounds by default)
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/uuid.h"
#include "projection/digest.h"
#include "projection/parallel.h"
#include "projection/rebuild.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each device gets its own chain, secret and maker thread. device_secret has four different
// secrets to give, so a fifth device would share the first one's.
constexpr size_t kDevices = 4;
const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");
// Signs the device grants in main; its public key goes into the store's context.
const std::string kAuthoritySecret(64, '1');

// 64 copies of one digit: d = 2 gives 64 sevens.
std::string device_secret(size_t d) { return std::string(64, "3579"[d % 4]); }

// The peak resident set since the last reset, in MiB.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives this figure in kB, so dividing by 1024 yields MiB; stod skips the leading
    // blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    // Reached when the status file cannot be read or has no such line, so a negative figure means
    // that memory was not measured.
    return -1;
}

// Starts a new peak measurement from the current resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The comment text carries n, so contacts differ even where call, band and mode repeat. n = 0
// gives DL1XA on 40m in SSB. Corrections pass i + 7 and therefore change the contact's content.
model::Qso contact(size_t n) {
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL" + std::to_string(n % 9 + 1) + "X" + std::string(1, static_cast<char>('A' + n % 26));
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-12-15T03:04:05Z";
    q.band = n % 2 ? "20m" : "40m";
    q.mode = n % 3 ? "CW" : "SSB";
    q.rst_sent = "599";
    q.rst_rcvd = "579";
    q.comment = "contact " + std::to_string(n);
    return q;
}

// One device's chain: contacts created and then corrected once each, half and half.
std::vector<std::pair<std::string, std::string>> device_chain(size_t device, const Uuid& id, size_t count) {
    // Prepared once and used for the whole chain, so the secret is not processed again for each
    // event.
    const crypto::PreparedSigner signer = crypto::prepare_event_signer(device_secret(device));
    std::vector<std::pair<std::string, std::string>> rows;  // digest, stored text
    rows.reserve(count);
    std::vector<std::pair<Uuid, std::string>> made;
    std::optional<std::string> previous;
    for (size_t i = 0; i < count; ++i) {
        store::Event e;
        e.event_id = Uuid::random_v4();
        e.collection_id = kCollection;
        e.device_id = id;
        e.sequence = i + 1;
        e.timestamp = "2026-12-15T03:04:06Z";
        // None for the first event, whose sequence is 1; afterwards the digest of the event this
        // device signed just before.
        e.previous_event_hash = previous;
        if (i < count / 2) {
            e.entity_id = Uuid::random_v4();
            e.event_type = store::EventType::QsoCreated;
            e.payload = store::Change::put(contact(i));
        } else {
            auto& [entity, head] = made[i - count / 2];
            e.entity_id = entity;
            e.event_type = store::EventType::QsoUpdated;
            e.payload = store::Change::put(contact(i + 7));
            // A link of another kind than previous_event_hash: it names the event of the same
            // contact that this correction replaces, not the device's latest event.
            e.parents = {head};
        }
        // Copied now because the next statement moves e away.
        const Uuid entity = e.entity_id;
        auto signed_event = crypto::sign_event_json(signer, std::move(e), crypto::tag::kEvent);
        // Taken over the signed text exactly as it is stored; a change to that text afterwards
        // would break the links of later events.
        std::string digest = crypto::sha256_hex(signed_event.text);
        if (i < count / 2) made.emplace_back(entity, digest);
        else made[i - count / 2].second = digest;
        // Must come before the next line, which moves the digest into the row.
        previous = digest;
        rows.emplace_back(std::move(digest), std::move(signed_event.text));
    }
    return rows;
}

using Table = std::vector<std::vector<std::optional<std::string>>>;

// Every row of a query, integers as decimal text, NULL as none.
Table capture(store::Connection& db, const char* sql) {
    // The type is asked of each value rather than of the column, so one column may mix NULL with
    // others. Everything but NULL ends up as a string, and the types are lost: insert_rows has to
    // be told which columns were integers or blobs.
    Table out;
    store::Statement st = db.prepare(sql);
    while (st.step()) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < st.column_count(); ++i) {
            if (st.is_null(i)) row.emplace_back();
            else if (sqlite3_column_type(st.raw(), i) == SQLITE_INTEGER) row.emplace_back(std::to_string(st.integer(i)));
            else if (sqlite3_column_type(st.raw(), i) == SQLITE_BLOB) row.emplace_back(std::string(st.blob_view(i)));
            else row.emplace_back(st.text(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// The two lists hold column positions counted from 0, matching the order in which capture read the
// columns. A value in neither list is bound as text, and an empty optional as NULL whatever its
// column.
void insert_rows(store::Connection& db, const char* sql, const Table& rows, std::initializer_list<int> integers,
                 std::initializer_list<int> blobs = {}) {
    store::Statement st = db.prepare(sql);
    for (const auto& row : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st.reset();
        for (size_t i = 0; i < row.size(); ++i) {
            // SQLite counts parameters from 1, so column 0 goes to parameter 1.
            const int index = static_cast<int>(i) + 1;
            if (!row[i]) st.bind_null(index);
            else if (std::find(integers.begin(), integers.end(), static_cast<int>(i)) != integers.end())
                st.bind_int64(index, std::stoll(*row[i]));
            else if (std::find(blobs.begin(), blobs.end(), static_cast<int>(i)) != blobs.end()) st.bind_blob(index, *row[i]);
            else st.bind_text(index, *row[i]);
        }
        st.step();
    }
}

// The figures of one timed pass. Only run_floor fills decode and verify, which are parts of its
// seconds; after run_rebuild they stay 0.
struct Phase {
    double seconds = 0;
    double rss_before = 0;  // MiB
    double rss_peak = 0;    // MiB
    double decode = 0, verify = 0;
};

// The decode as it was before the stored-text reader: the texts read in id order through the
// index, one string each, then decoded on the same pass through the general reader. For
// comparison with the floor's decode figure.
double run_general_decode(store::Connection& db) {
    const auto start = Clock::now();
    std::vector<std::string> texts;
    {
        // The inner scope ends the query before decoding starts, while the timer covers both.
        store::Statement st = db.prepare("SELECT json FROM events ORDER BY id");
        while (st.step()) texts.push_back(st.stored_text(0));
    }
    const auto decoded =
        projection::map_items(texts, [](const std::string& t) { return crypto::read_signed_json(t, store::event_record()); });
    // Decoding errors come back inside the results; throwing here keeps a failed pass from being
    // reported as a time.
    for (const auto& d : decoded)
        if (d.error) throw *d.error;
    return seconds_since(start);
}

// Sorts its own copy, so the caller's rounds keep their order. An even count averages the middle
// two: 1, 2, 4, 9 gives 3. The list must not be empty, which main ensures by running at least one
// round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Phase run_rebuild(store::Connection& db, const store::Context& context) {
    // The order matters: straight after the reset the peak equals the current resident set, so the
    // first reading is the baseline and the one after the work is the phase's own peak.
    reset_peak();
    Phase phase;
    phase.rss_before = peak_mib();
    const auto start = Clock::now();
    // The clock is read again only after in_transaction has returned, so ending the transaction is
    // part of the figure.
    store::in_transaction(db, store::Transaction::Begin::Immediate,
                          [&](store::Connection& c) { projection::rebuild_projection(c, context, {}); });
    phase.seconds = seconds_since(start);
    phase.rss_peak = peak_mib();
    return phase;
}

// The floor: the same stored events decoded and their signatures verified on the same passes,
// the same node and view rows written, in one committed transaction.
Phase run_floor(store::Connection& db, const Table& nodes, const Table& views, const std::map<Uuid, std::string>& keys) {
    reset_peak();
    Phase phase;
    phase.rss_before = peak_mib();
    const auto start = Clock::now();
    store::Transaction tx(db, store::Transaction::Begin::Immediate);
    {
        // The events live only in this block and are released before the rows are written, so they
        // do not add to the memory used by the inserts.
        const std::vector<store::SignedEvent> events = projection::parse_events_parallel(db);
        phase.decode = seconds_since(start);
        const auto checked = projection::check_items(events, [&](const store::SignedEvent& e) {
            // A device without an entry in keys makes at() throw, so the map must cover every
            // device in the log.
            crypto::verify_record(e, keys.at(e.body.device_id), crypto::tag::kEvent);
        });
        // Any signature that fails ends the benchmark instead of giving a floor for work that was
        // not completed.
        for (const auto& c : checked)
            if (c) throw *c;
        // Time since the start less the decoding: 1.0 s elapsed with 0.4 s of decode leaves 0.6 s.
        phase.verify = seconds_since(start) - phase.decode;
    }
    // Clears what the rebuild wrote, so that the inserts write the whole captured set again and
    // leave the tables with the same rows for the next round.
    db.exec("DELETE FROM nodes; DELETE FROM views");
    // The positions follow this column list, which must keep the order of the SELECT in main: 2
    // and 8 to 12 are sequence, creation, stub, valid, refused and ord; the blobs 0, 3 and 6 are
    // digest, previous and parents.
    insert_rows(db,
                "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,"
                "valid,refused,ord) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                nodes, {2, 8, 9, 10, 11, 12}, {0, 3, 6});
    insert_rows(db, "INSERT INTO views(id,json,digest,state,changed) VALUES (?,?,?,?,?)", views, {3, 4}, {1, 2});
    // Inside the timed part, so the floor pays for its commit too.
    tx.commit();
    phase.seconds = seconds_since(start);
    phase.rss_peak = peak_mib();
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t total = argc > 1 ? std::stoul(argv[1]) : 200000;
    // At least one round, so the medians have a value and the rows for the floor get captured.
    const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path file = dir / store::kDatabaseFile;
    // SQLite takes a file of zero length as an empty database.
    std::ofstream(file).close();

    try {
        store::Connection db = store::open_working_connection(file);
        store::create_schema(db);
        const store::Context context{kCollection, crypto::public_key_of_secret(kAuthoritySecret)};
        std::vector<store::Device> devices;

        std::cout << "building a log of " << total << " events" << std::endl;
        const auto build_start = Clock::now();
        std::vector<std::vector<std::pair<std::string, std::string>>> chains(kDevices);
        {
            // All devices are added before a thread starts: the threads read this vector by
            // reference, and a later push_back could move its elements.
            for (size_t d = 0; d < kDevices; ++d)
                devices.push_back(store::Device{Uuid::random_v4(), "Device " + std::to_string(d),
                                                crypto::public_key_of_secret(device_secret(d)),
                                                crypto::x25519_public_key_of_secret(device_secret(d))});
            std::vector<std::thread> makers;
            for (size_t d = 0; d < kDevices; ++d) {
                const size_t count = total / kDevices + (d < total % kDevices ? 1 : 0);
                // Each thread writes only its own slot of the presized chains, so no lock is
                // needed. d and count are copied because the loop changes them while threads run.
                makers.emplace_back([&, d, count] { chains[d] = device_chain(d, devices[d].id, count); });
            }
            for (std::thread& t : makers) t.join();
        }
        // One transaction holds the context, the grants and all events, which avoids a commit for
        // each row.
        store::in_transaction(db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
            store::put_context(c, context);
            for (const store::Device& device : devices)
                store::put_grant(c, device.id.str(),
                                 crypto::sign_record(store::Grant{kCollection, device}, kAuthoritySecret, crypto::tag::kGrant));
            store::Statement st = c.prepare("INSERT INTO events(id,json) VALUES (?,?)");
            for (auto& chain : chains)
                for (auto& [digest, text] : chain) {
                    st.reset();
                    st.bind_digest(1, digest);
                    st.bind_text(2, text);
                    st.step();
                }
        });
        // Frees the generated texts before the first measurement; otherwise they would sit in
        // every resident set figure.
        chains.clear();
        chains.shrink_to_fit();
        std::cout << "  built and stored in " << seconds_since(build_start) << " s" << std::endl;

        // Rebuild and floor take turns, so that a busy machine slows both alike; the medians of
        // the rounds are the figures.
        std::map<Uuid, std::string> keys;
        for (const store::Device& d : devices) keys[d.id] = d.signing_key;
        std::vector<double> rebuilds, floors, decodes, generals, ratios;
        Phase last_rebuild, last_floor;
        Table nodes, views;
        for (int round = 0; round < rounds; ++round) {
            const Phase rebuild = run_rebuild(db, context);
            // The floor writes the rows that the first rebuild produced, so they can be read only
            // now. The capture runs between the two phases and counts in neither time.
            if (round == 0) {
                nodes = capture(db,
                                "SELECT digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,"
                                "stub,valid,refused,ord FROM nodes");
                views = capture(db, "SELECT id,json,digest,state,changed FROM views");
            }
            const Phase floor = run_floor(db, nodes, views, keys);
            const double general = run_general_decode(db);
            std::printf(
                "round %d: rebuild %.3f s (peak RSS %.1f MiB from %.1f), verify and insert %.3f s "
                "(decode %.3f, verify %.3f; peak RSS %.1f MiB from %.1f); earlier decode %.3f s\n",
                round + 1, rebuild.seconds, rebuild.rss_peak, rebuild.rss_before, floor.seconds, floor.decode, floor.verify,
                floor.rss_peak, floor.rss_before, general);
            std::fflush(stdout);
            rebuilds.push_back(rebuild.seconds);
            floors.push_back(floor.seconds);
            decodes.push_back(floor.decode);
            generals.push_back(general);
            // Taken within one round, where both phases met much the same load.
            ratios.push_back(rebuild.seconds / floor.seconds);
            // Memory is printed from the last round, not as a median.
            last_rebuild = rebuild;
            last_floor = floor;
        }
        std::printf("events             %zu (nodes %zu, views %zu), %u processors, %d rounds (medians)\n", total, nodes.size(),
                    views.size(), projection::available_processors().value_or(0), rounds);
        std::printf("rebuild            %.3f s, peak RSS %.1f MiB (+%.1f MiB)\n", median(rebuilds), last_rebuild.rss_peak,
                    last_rebuild.rss_peak - last_rebuild.rss_before);
        std::printf("verify and insert  %.3f s, peak RSS %.1f MiB (+%.1f MiB)\n", median(floors), last_floor.rss_peak,
                    last_floor.rss_peak - last_floor.rss_before);
        std::printf("decode             %.3f s, earlier decode %.3f s (%.2f)\n", median(decodes), median(generals),
                    median(decodes) / median(generals));
        // The two figures can differ: rebuilds of 2, 4 and 9 s over floors of 1, 4 and 3 s have
        // ratios 2, 1 and 3, median 2, while the medians 4 and 3 give 1.33.
        std::printf("ratio              %.2f (median of the rounds' ratios; ratio of medians %.2f)\n", median(ratios),
                    median(rebuilds) / median(floors));
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << std::endl;
        // The connection belongs to the try block and is already closed when the folder is
        // removed, here as on the normal path.
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
