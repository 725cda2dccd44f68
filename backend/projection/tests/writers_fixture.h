#pragma once
// A founded collection with the projection its writers go through, and a second member whose
// events arrive as a peer's would: the fixture of the local-change and erasure tests.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "projection/digest.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/tests/projection_support.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/tables.h"
#include "testing/temp_dir.h"

namespace vantrel::projection::testing {

namespace fs = std::filesystem;
using store::Change;
using store::EventType;

// A founded collection on a fresh profile (this device is its administrator), with the
// projection the writers go through.
struct Founded {
    vantrel::testing::TempDir folder{"vantrel-writers"};
    fs::path dir = folder.path;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    store::Store store;
    Projection projection;

    Founded() : store(store::create_profile(dir, "Station", true, storage)) {}
    store::Connection& c() { return store.connection(); }

    fs::path file(std::string_view name) const { return dir / name; }
    // The first column of the first row of a query.
    int64_t count_sql(const std::string& sql) {
        store::Statement st = c().prepare(sql);
        st.step();
        return st.integer(0);
    }
    int64_t count(const std::string& table) { return count_sql("SELECT COUNT(*) FROM " + table); }
    std::vector<std::string> heads(const Uuid& id) {
        std::vector<std::string> out;
        if (auto view = store::get_view_row(c(), id))
            for (const store::Variant& v : view->variants) out.push_back(v.head);
        return out;
    }
    Uuid add(const std::string& call = "DL1XYZ") { return append_events(store, {qso(call)}, {}, projection).at(0); }
    store::SignedEvent change(const Uuid& id, Change change) {
        return apply_qso_change(store, id, std::move(change), heads(id), projection);
    }
    std::string change_digest(const Uuid& id, Change change) { return store::event_digest(this->change(id, std::move(change))); }
    uint64_t erase(std::vector<PurgeTarget> targets) { return purge(store, targets, projection); }
};

// A second member of the collection, admitted with the administrator's key, whose events
// arrive as a peer's would.
struct Peer {
    Uuid id = Uuid::random_v4();
    std::string secret;
    uint64_t sequence = 0;
    std::optional<std::string> last;

    Peer(Founded& f, char digit) : secret(64, digit) {
        const store::DeviceKeys keys = store::load_device_keys(f.store);
        const store::Device device{id, "Peer", crypto::public_key_of_secret(secret), crypto::x25519_public_key_of_secret(secret)};
        const store::Context context = store::require_context(f.store);
        store::put_grant(
            f.c(), id.str(),
            crypto::sign_record(store::Grant{context.collection, device}, keys.authority_secret->view(), crypto::tag::kGrant));
    }

    // Signs the next event of this chain and ingests it; returns its digest.
    std::string send(Founded& f, const Uuid& contact, EventType type, Change change, std::vector<std::string> parents = {},
                     std::string timestamp = "2026-12-15T10:00:00Z") {
        const store::Context context = store::require_context(f.store);
        store::Event e;
        e.event_id = Uuid::random_v4();
        e.collection_id = context.collection;
        e.device_id = id;
        e.sequence = sequence + 1;
        e.timestamp = std::move(timestamp);
        e.entity_id = contact;
        e.event_type = type;
        e.payload = std::move(change);
        e.previous_event_hash = last;
        e.parents = std::move(parents);
        store::PreparedEvent p = store::prepare_event(crypto::sign_record(std::move(e), secret, crypto::tag::kEvent));
        sequence = p.event.body.sequence;
        last = digest_hex(p.digest);
        const store::IngestOutcome out = store::in_transaction(
            f.c(), store::Transaction::Begin::Immediate,
            [&](store::Connection& c) { return f.projection.ingest_events(c, context, {p}, false, false, {}); });
        EXPECT_TRUE(out.deferred.empty());
        return *last;
    }
};

}  // namespace vantrel::projection::testing
