// The cost of appending a large batch of new contacts (append_events: checks, signing, the
// projection's validation, nodes, views and bucket marks, one transaction) against a floor:
// signing the same event bodies with the same prepared key and inserting as many rows into the
// `events` table of an equally configured database, in one transaction. Prints both times and
// their ratio.
//
//   append_bench [contacts]   (100000 by default)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "json/error.h"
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
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call = "DL" + std::to_string(i % 10) + "X" + std::string(1, char('A' + i % 26)) +
                 std::string(1, char('A' + (i / 26) % 26));
        const int64_t minute = static_cast<int64_t>(i);
        char start[32];
        std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:%02d:00Z", int(1 + (minute / 40000) % 12),
                      int(1 + (minute / 1440) % 28), int((minute / 60) % 24), int(minute % 60));
        q.start_utc = start;
        q.band = bands[i % 5];
        q.mode = modes[i % 3];
        q.rst_sent = "599";
        q.rst_rcvd = "579";
        out.push_back(std::move(q));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
    char pattern[] = "/tmp/vantrel-append-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    try {
        std::vector<model::Qso> batch = contacts(n);

        // ---- append_events ----------------------------------------------------------------
        fs::create_directories(root / "logbook");
        auto storage = std::make_shared<crypto::MemoryStorage>();
        store::Store logbook = store::create_profile(root / "logbook", "Bench", true, storage);
        projection::Projection projection;
        // When each stage (sign, verify, save) was first reported: where the time goes.
        std::optional<Clock::time_point> stage_start[3];
        const store::Progress progress = [&](uint8_t stage, uint64_t, uint64_t) {
            if (stage < 3 && !stage_start[stage]) stage_start[stage] = Clock::now();
        };
        const Clock::time_point append_start = Clock::now();
        const std::vector<Uuid> ids = projection::append_events(logbook, std::move(batch), progress, projection);
        const Clock::time_point append_end = Clock::now();
        const double append_seconds = std::chrono::duration<double>(append_end - append_start).count();
        if (ids.size() != n) throw Error("append_events returned a wrong count");

        // The same bodies as appended, read back (not timed).
        std::vector<store::Event> bodies;
        bodies.reserve(n);
        {
            store::Statement st = logbook.connection().prepare("SELECT json FROM events");
            while (st.step()) bodies.push_back(store::read_signed_event_json(st.text(0)).body);
        }
        if (bodies.size() != n) throw Error("events table holds a wrong count");
        const store::DeviceKeys keys = store::load_device_keys(logbook);

        // ---- floor: sign the same bodies, insert as many rows ----------------------------
        const fs::path floor_file = root / "floor.sqlite3";
        std::ofstream(floor_file).close();
        store::Connection floor = store::open_working_connection(floor_file);
        store::create_schema(floor);
        const Clock::time_point floor_start = Clock::now();
        {
            const crypto::PreparedSigner signer = crypto::prepare_event_signer(keys.signing_secret.view());
            store::Transaction tx(floor, store::Transaction::Begin::Immediate);
            store::Statement insert = floor.prepare("INSERT INTO events(id,json) VALUES (?,?)");
            for (store::Event& body : bodies) {
                const crypto::SignedText<store::Event> signed_text =
                    crypto::sign_event_json(signer, std::move(body), crypto::tag::kEvent);
                insert.bind_text(1, crypto::sha256_hex(signed_text.text));
                insert.bind_text(2, signed_text.text);
                insert.step();
                insert.reset();
            }
            tx.commit();
        }
        const double floor_seconds = seconds_since(floor_start);

        std::printf("contacts:            %zu\n", n);
        std::printf("append_events:       %.3f s  (%.0f contacts/s)\n", append_seconds, n / append_seconds);
        const char* const names[] = {"sign", "verify", "save"};
        for (int stage = 0; stage < 3; ++stage) {
            if (!stage_start[stage]) continue;
            Clock::time_point end = append_end;
            for (int later = stage + 1; later < 3; ++later)
                if (stage_start[later]) {
                    end = *stage_start[later];
                    break;
                }
            std::printf("  from %-6s        %.3f s\n", names[stage],
                        std::chrono::duration<double>(end - *stage_start[stage]).count());
        }
        std::printf("sign + insert floor: %.3f s  (%.0f rows/s)\n", floor_seconds, n / floor_seconds);
        std::printf("ratio:               %.2f\n", append_seconds / floor_seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "append_bench: %s\n", e.what());
        std::error_code ec;
        fs::remove_all(root, ec);
        return 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
