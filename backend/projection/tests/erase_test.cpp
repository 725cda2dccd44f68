#include "projection/erase.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "projection/digest.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/tests/projection_support.h"
#include "projection/tests/writers_fixture.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tables.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

namespace fs = std::filesystem;
using store::Change;
using store::EventType;
using testing::Founded;
using testing::outcome;
using testing::Peer;
using testing::qso;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> event_ids_of(Founded& f, const Uuid& id) {
    std::vector<std::string> out;
    store::Statement st = f.c().prepare("SELECT digest FROM nodes WHERE entity_id=? ORDER BY digest");
    st.bind_uuid(1, id);
    while (st.step()) out.push_back(st.stored_digest(0));
    return out;
}

TEST(Purge, ErasesACreatedUpdatedAndDeletedContact) {
    Founded f;
    const Uuid id = f.add("ZZ9ERASED");
    f.change_digest(id, Change::put(qso("ZZ8ERASED")));
    const std::string deletion = f.change_digest(id, Change::deletion());
    const Uuid kept = f.add("DL7KEPT");
    const std::vector<std::string> history = event_ids_of(f, id);  // sorted
    ASSERT_EQ(history.size(), 3u);
    // The rows' bytes as stored (packed), to look for on disk once erased.
    auto stored_bytes = [&](const std::string& sql) {
        std::vector<std::string> out;
        store::Statement st = f.c().prepare(sql);
        while (st.step()) out.emplace_back(st.blob_view(0));
        return out;
    };
    std::vector<std::string> erased_rows = stored_bytes("SELECT json FROM views WHERE id='" + id.str() + "'");
    for (const std::string& digest : history)
        for (std::string& row : stored_bytes("SELECT json FROM events WHERE id=x'" + digest + "'")) erased_rows.push_back(row);
    ASSERT_EQ(erased_rows.size(), 4u);
    const std::vector<std::string> kept_rows = stored_bytes("SELECT json FROM views WHERE id='" + kept.str() + "'");
    ASSERT_EQ(kept_rows.size(), 1u);

    EXPECT_EQ(f.erase({{id, {deletion}}}), 1u);

    // One purge event, listing the three in digest order, parented on the deletion.
    std::vector<std::string> purges;
    {
        store::Statement st = f.c().prepare(
            "SELECT n.digest, e.json FROM nodes n JOIN events e ON e.id = n.digest "
            "WHERE n.kind = 'purge'");
        while (st.step()) {
            purges.push_back(st.stored_digest(0));
            const store::SignedEvent purge = store::read_signed_event_json(st.stored_text(1));
            EXPECT_EQ(purge.body.event_type, EventType::QsoPurged);
            EXPECT_EQ(purge.body.entity_id, id);
            EXPECT_EQ(purge.body.parents, std::vector<std::string>{deletion});
            const std::vector<store::ErasedEvent>& erased = purge.body.payload.erased;
            ASSERT_EQ(erased.size(), 3u);
            std::vector<std::string> digests;
            int puts = 0, deletes = 0;
            for (const store::ErasedEvent& e : erased) {
                digests.push_back(e.digest);
                EXPECT_EQ(e.entity_id, id);
                puts += e.kind == store::ErasedKind::Put;
                deletes += e.kind == store::ErasedKind::Delete;
            }
            EXPECT_EQ(digests, history);
            EXPECT_EQ(puts, 2);
            EXPECT_EQ(deletes, 1);
        }
    }
    ASSERT_EQ(purges.size(), 1u);

    // The erased rows are gone, their nodes remain as stubs, the contact has no view.
    for (const std::string& digest : history) {
        EXPECT_FALSE(store::get_json_text(f.c(), store::Table::events, digest).has_value());
        EXPECT_EQ(f.count_sql("SELECT stub FROM nodes WHERE digest=x'" + digest + "'"), 1);
    }
    EXPECT_FALSE(store::get_view_row(f.c(), id).has_value());
    EXPECT_EQ(f.count_sql("SELECT COUNT(*) FROM events"), 2);
    EXPECT_TRUE(store::get_view_row(f.c(), kept).has_value());

    // Nobody else reads the logbook: the log was folded in and cut to nothing, and the erased
    // content is found nowhere on disk.
    ASSERT_TRUE(fs::exists(f.file(store::kWalFile)));
    EXPECT_EQ(fs::file_size(f.file(store::kWalFile)), 0u);
    const std::string database = file_bytes(f.file(store::kDatabaseFile));
    EXPECT_EQ(database.find("ZZ9ERASED"), std::string::npos);
    EXPECT_EQ(database.find("ZZ8ERASED"), std::string::npos);
    for (const std::string& row : erased_rows) EXPECT_EQ(database.find(row), std::string::npos);
    EXPECT_NE(database.find(kept_rows.front()), std::string::npos);

    // Nothing further can be done to it here.
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::put(qso()), {}, f.projection); }), kErasedQsoMessage);
    EXPECT_EQ(outcome([&] { f.erase({{id, {}}}); }), kEraseAbsentMessage);
}

TEST(Purge, Refusals) {
    Founded f;
    Peer peer(f, '7');
    const Uuid active = f.add();
    const Uuid trashed = f.add();
    const std::string deletion = f.change_digest(trashed, Change::deletion());
    // In conflict with a deletion among its heads.
    const Uuid conflicted = f.add();
    const std::string root = f.heads(conflicted).at(0);
    f.change_digest(conflicted, Change::put(qso("SP1AAA")));
    peer.send(f, conflicted, EventType::QsoDeleted, Change::deletion(), {root}, "2026-12-15T10:00:00Z");
    // In the trash, but its deletion is known here only as a stub.
    const Uuid partial = f.add();
    const std::string stub = f.change_digest(partial, Change::deletion());
    f.c().exec("UPDATE nodes SET stub=1 WHERE digest=x'" + stub + "'; DELETE FROM events WHERE id=x'" + stub + "'");
    ASSERT_TRUE(store::get_view_row(f.c(), partial)->deleted);

    struct Case {
        const char* name;
        PurgeTarget target;
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {"absent, before heads", {Uuid::random_v4(), {std::string(64, 'a')}}, kEraseAbsentMessage},
        {"stale", {trashed, {std::string(64, 'a')}}, kStaleHeadsMessage},
        {"no heads", {trashed, {}}, kStaleHeadsMessage},
        {"active", {active, f.heads(active)}, kOnlyTrashMessage},
        {"deleted and in conflict", {conflicted, f.heads(conflicted)}, kOnlyTrashMessage},
        {"incomplete here", {partial, {stub}}, kIncompleteTrashMessage},
    };
    const int64_t events = f.count_sql("SELECT COUNT(*) FROM events");
    for (const Case& c : cases) {
        // A good target first: it must not be erased either.
        EXPECT_EQ(outcome([&] { f.erase({{trashed, {deletion}}, c.target}); }), c.message) << c.name;
        EXPECT_EQ(f.count_sql("SELECT COUNT(*) FROM events"), events) << c.name;
        EXPECT_TRUE(store::get_view_row(f.c(), trashed).has_value()) << c.name;
        EXPECT_FALSE(f.c().in_transaction());
    }
}

TEST(Purge, TwoTargetsContinueTheChainWithOneTimestamp) {
    Founded f;
    const Uuid a = f.add(), b = f.add();
    const std::string da = f.change_digest(a, Change::deletion());
    const std::string db = f.change_digest(b, Change::deletion());
    EXPECT_EQ(f.erase({{b, {db}}, {a, {da}}}), 2u);

    std::vector<store::SignedEvent> purges;
    {
        store::Statement st =
            f.c().prepare("SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest WHERE n.kind='purge' ORDER BY n.sequence");
        while (st.step()) purges.push_back(store::read_signed_event_json(st.stored_text(0)));
    }
    ASSERT_EQ(purges.size(), 2u);
    EXPECT_EQ(purges[0].body.entity_id, b);
    EXPECT_EQ(purges[1].body.entity_id, a);
    EXPECT_EQ(purges[0].body.sequence, 5u);
    EXPECT_EQ(purges[1].body.sequence, 6u);
    EXPECT_EQ(purges[0].body.previous_event_hash, db);
    EXPECT_EQ(purges[1].body.previous_event_hash, store::event_digest(purges[0]));
    EXPECT_EQ(purges[0].body.timestamp, purges[1].body.timestamp);
    EXPECT_EQ(f.count_sql("SELECT COUNT(*) FROM views"), 0);
}

TEST(Purge, ACheckpointBlockedByAReaderIsReported) {
    Founded f;
    const Uuid id = f.add("ZZ9ERASED");
    const std::string deletion = f.change_digest(id, Change::deletion());

    // Another connection keeps a snapshot open: the log cannot be cut while it reads.
    store::Connection reader = store::Connection::open(f.file(store::kDatabaseFile), store::Connection::Mode::ReadOnly);
    reader.exec("BEGIN; SELECT COUNT(*) FROM events;");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([&] { f.erase({{id, {deletion}}}); }), kCheckpointBusyMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The erasure itself was committed.
    EXPECT_FALSE(f.c().in_transaction());
    EXPECT_FALSE(store::get_view_row(f.c(), id).has_value());
    EXPECT_EQ(f.count_sql("SELECT COUNT(*) FROM nodes WHERE stub=1"), 2);
    EXPECT_GT(fs::file_size(f.file(store::kWalFile)), 0u);

    // Once the reader is done, the next checkpoint empties the log.
    reader.exec("COMMIT");
    checkpoint_wal(f.c());
    EXPECT_EQ(fs::file_size(f.file(store::kWalFile)), 0u);
    EXPECT_EQ(file_bytes(f.file(store::kDatabaseFile)).find("ZZ9ERASED"), std::string::npos);
}

TEST(Trash, LatestContentByTimestampThenSequence) {
    Founded f;
    Peer b(f, '7'), c(f, '9');
    const std::string nine = "2026-12-15T09:00:00Z", ten = "2026-12-15T10:00:00Z", later = "2026-12-15T10:00:01Z";
    // X: b's edit (sequence 5) and c's later-made edit (sequence 2) share a second: b's shows.
    const Uuid x = Uuid::random_v4();
    const std::string x1 = c.send(f, x, EventType::QsoCreated, Change::put(qso("X1")), {}, nine);
    for (int i = 0; i < 4; ++i) b.send(f, Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()), {}, nine);
    const std::string x2 = b.send(f, x, EventType::QsoUpdated, Change::put(qso("XB5")), {x1}, ten);
    const std::string x3 = c.send(f, x, EventType::QsoUpdated, Change::put(qso("XC2")), {x2}, ten);
    c.send(f, x, EventType::QsoDeleted, Change::deletion(), {x3}, later);
    // Y: the edit later by its timestamp text shows, whatever the sequences.
    const Uuid y = Uuid::random_v4();
    const std::string y1 = c.send(f, y, EventType::QsoCreated, Change::put(qso("Y1")), {}, nine);
    const std::string y2 = b.send(f, y, EventType::QsoUpdated, Change::put(qso("YB6")), {y1}, ten);
    const std::string y3 = c.send(f, y, EventType::QsoUpdated, Change::put(qso("YC5")), {y2}, later);
    c.send(f, y, EventType::QsoDeleted, Change::deletion(), {y3}, later);
    // Deleted and in conflict: not in the trash. Active: not either.
    const Uuid z = f.add("Z1");
    const std::string z_root = f.heads(z).at(0);
    f.change_digest(z, Change::put(qso("Z2")));
    b.send(f, z, EventType::QsoDeleted, Change::deletion(), {z_root}, ten);
    const Uuid active = f.add("ACTIVE");
    // This device's own move to the trash.
    const Uuid mine = f.add("MINE");
    f.change_digest(mine, Change::deletion());

    const std::map<Uuid, model::Qso> trash = load_trash(f.store);
    ASSERT_EQ(trash.size(), 3u);
    EXPECT_EQ(trash.at(x).call, "XB5");
    EXPECT_EQ(trash.at(y).call, "YC5");
    EXPECT_EQ(trash.at(mine).call, "MINE");
    EXPECT_FALSE(trash.count(z) || trash.count(active));
    EXPECT_TRUE(std::is_sorted(trash.begin(), trash.end(), [](auto& l, auto& r) { return l.first < r.first; }));

    EXPECT_EQ(get_view(f.store, active).variants.at(0).change.qso.call, "ACTIVE");
    EXPECT_EQ(outcome([&] { get_view(f.store, Uuid::random_v4()); }), kQsoNotFoundMessage);
}

}  // namespace
}  // namespace vantrel::projection
