// The cost of a full rebuild of a large log against a floor: decoding the same stored events,
// verifying their signatures on the same worker threads and inserting the same rows. Prints
// both times, their ratio and the peak resident memory of each phase.
//
//   projection_rebuild_bench [events]   (200000 by default)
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
#include "json/uuid.h"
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

constexpr size_t kDevices = 4;
const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");
const std::string kAuthoritySecret(64, '1');

std::string device_secret(size_t d) { return std::string(64, "3579"[d % 4]); }

// The peak resident set since the last reset, in MiB.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Starts a new peak measurement from the current resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
            e.parents = {head};
        }
        const Uuid entity = e.entity_id;
        auto signed_event = crypto::sign_event_json(signer, std::move(e), crypto::tag::kEvent);
        std::string digest = crypto::sha256_hex(signed_event.text);
        if (i < count / 2) made.emplace_back(entity, digest);
        else made[i - count / 2].second = digest;
        previous = digest;
        rows.emplace_back(std::move(digest), std::move(signed_event.text));
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t total = argc > 1 ? std::stoul(argv[1]) : 200000;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path file = dir / store::kDatabaseFile;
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
            for (size_t d = 0; d < kDevices; ++d)
                devices.push_back(store::Device{Uuid::random_v4(), "Device " + std::to_string(d),
                                                crypto::public_key_of_secret(device_secret(d)),
                                                crypto::x25519_public_key_of_secret(device_secret(d))});
            std::vector<std::thread> makers;
            for (size_t d = 0; d < kDevices; ++d) {
                const size_t count = total / kDevices + (d < total % kDevices ? 1 : 0);
                makers.emplace_back([&, d, count] { chains[d] = device_chain(d, devices[d].id, count); });
            }
            for (std::thread& t : makers) t.join();
        }
        store::in_transaction(db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
            store::put_context(c, context);
            for (const store::Device& device : devices)
                store::put_grant(c, device.id.str(),
                                 crypto::sign_record(store::Grant{kCollection, device}, kAuthoritySecret,
                                                     crypto::tag::kGrant));
            store::Statement st = c.prepare("INSERT INTO events(id,json) VALUES (?,?)");
            for (auto& chain : chains)
                for (auto& [digest, text] : chain) {
                    st.reset();
                    st.bind_text(1, digest);
                    st.bind_text(2, text);
                    st.step();
                }
        });
        chains.clear();
        chains.shrink_to_fit();
        std::cout << "  built and stored in " << seconds_since(build_start) << " s" << std::endl;

        // ---- The rebuild ----
        reset_peak();
        const double rss_before = peak_mib();
        const auto rebuild_start = Clock::now();
        store::in_transaction(db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
            projection::rebuild_projection(c, context, {});
        });
        const double rebuild_seconds = seconds_since(rebuild_start);
        const double rebuild_peak = peak_mib();

        // The rows it wrote, for the floor to write again.
        std::vector<std::vector<std::optional<std::string>>> node_rows, view_rows;
        auto capture = [&](const char* sql, std::vector<std::vector<std::optional<std::string>>>& out) {
            store::Statement st = db.prepare(sql);
            while (st.step()) {
                std::vector<std::optional<std::string>> row;
                for (int i = 0; i < st.column_count(); ++i) {
                    if (st.is_null(i)) row.emplace_back();
                    else if (sqlite3_column_type(st.raw(), i) == SQLITE_INTEGER) row.emplace_back(std::to_string(st.integer(i)));
                    else row.emplace_back(st.text(i));
                }
                out.push_back(std::move(row));
            }
        };
        capture("SELECT digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,refused,"
                "ord FROM nodes",
                node_rows);
        capture("SELECT id,json,digest,state,changed FROM views", view_rows);
        std::map<Uuid, std::string> keys;
        for (const store::Device& d : devices) keys[d.id] = d.signing_key;

        // ---- The floor ----
        reset_peak();
        const double floor_before = peak_mib();
        double parse_seconds = 0, verify_seconds = 0;
        const auto floor_start = Clock::now();
        {
            store::Transaction tx(db, store::Transaction::Begin::Immediate);
            const std::vector<store::SignedEvent> events = projection::parse_events_parallel(db);
            parse_seconds = seconds_since(floor_start);
            const auto checked = projection::check_items(events, [&](const store::SignedEvent& e) {
                crypto::verify_record(e, keys.at(e.body.device_id), crypto::tag::kEvent);
            });
            for (const auto& c : checked)
                if (c) throw *c;
            verify_seconds = seconds_since(floor_start) - parse_seconds;
            db.exec("DELETE FROM nodes; DELETE FROM views");
            auto insert = [&](const char* sql, const std::vector<std::vector<std::optional<std::string>>>& rows,
                              std::initializer_list<int> integer_columns) {
                store::Statement st = db.prepare(sql);
                for (const auto& row : rows) {
                    st.reset();
                    for (size_t i = 0; i < row.size(); ++i) {
                        const int index = static_cast<int>(i) + 1;
                        if (!row[i]) st.bind_null(index);
                        else if (std::find(integer_columns.begin(), integer_columns.end(), static_cast<int>(i)) !=
                                 integer_columns.end())
                            st.bind_int64(index, std::stoll(*row[i]));
                        else st.bind_text(index, *row[i]);
                    }
                    st.step();
                }
            };
            insert("INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,"
                   "valid,refused,ord) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   node_rows, {2, 8, 9, 10, 11, 12});
            insert("INSERT INTO views(id,json,digest,state,changed) VALUES (?,?,?,?,?)", view_rows, {3, 4});
            tx.commit();
        }
        const double floor_seconds = seconds_since(floor_start);
        const double floor_peak = peak_mib();

        std::printf("events             %zu (nodes %zu, views %zu), %u processors\n", total, node_rows.size(),
                    view_rows.size(), projection::available_processors().value_or(0));
        std::printf("rebuild            %.3f s, peak RSS %.1f MiB (%.1f MiB before)\n", rebuild_seconds, rebuild_peak,
                    rss_before);
        std::printf("verify and insert  %.3f s, peak RSS %.1f MiB (%.1f MiB before)\n", floor_seconds, floor_peak,
                    floor_before);
        std::printf("  of which         read and decode %.3f s, verify %.3f s, insert and commit %.3f s\n", parse_seconds,
                    verify_seconds, floor_seconds - parse_seconds - verify_seconds);
        std::printf("ratio              %.2f\n", rebuild_seconds / floor_seconds);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << std::endl;
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
