#include "projection/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "json/decode.h"
#include "projection/parallel.h"
#include "projection/port.h"
#include "projection/state_hash.h"
#include "projection/tests/collection_fixtures.h"
#include "store/verify_bundle.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;
using store::Change;
using store::EventType;
using store::PreparedEvent;

const Uuid kX = Uuid::parse("c1000000-0000-4000-8000-000000000001");
const Uuid kY = Uuid::parse("c2000000-0000-4000-8000-000000000002");

uint64_t rebuild(Logbook& book, ProgressCalls* calls = nullptr) {
    store::Progress progress;
    if (calls) progress = recorder(*calls);
    return store::in_transaction(book.db, store::Transaction::Begin::Immediate,
                                 [&](store::Connection& c) { return rebuild_projection(c, collection_context(), progress); });
}

// Only the rebuild's own reports, not those of the whole-log check.
ProgressCalls saving(const ProgressCalls& calls) {
    ProgressCalls out;
    for (const auto& c : calls)
        if (std::get<0>(c) == 2) out.push_back(c);
    return out;
}

std::vector<std::string> everything(Logbook& book) {
    std::vector<std::string> out;
    for (const char* sql : {"SELECT * FROM events ORDER BY id", "SELECT * FROM nodes ORDER BY ord",
                            "SELECT * FROM views ORDER BY id", "SELECT * FROM state_buckets ORDER BY tbl, bucket",
                            "SELECT * FROM meta ORDER BY id", "SELECT * FROM claims ORDER BY id"})
        for (std::string& row : book.rows(sql)) out.push_back(std::move(row));
    return out;
}

TEST(Rebuild, RewritesTheDerivedTablesAsTheIncrementalPathLeftThem) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    ingest(book, varied_log(a, b, 3000));
    const std::string hash = refresh_state_hash(book.db, collection_context());
    const std::vector<std::string> nodes = book.rows(
        "SELECT digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,refused "
        "FROM nodes ORDER BY digest");
    const std::vector<std::string> views = book.rows("SELECT id, json, digest, state FROM views ORDER BY id");
    const std::string version = book.value("SELECT json FROM meta WHERE id='views_version'");
    const int64_t changed_before = std::stoll(book.value("SELECT json FROM meta WHERE id='views_changed'"));

    EXPECT_EQ(rebuild(book), 0u);

    EXPECT_EQ(book.rows("SELECT digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,"
                        "valid,refused FROM nodes ORDER BY digest"),
              nodes);
    EXPECT_EQ(book.rows("SELECT id, json, digest, state FROM views ORDER BY id"), views);
    // ord runs 1..N; one change number for all views, the next of the counter.
    EXPECT_EQ(book.value("SELECT COUNT(*) = MAX(ord) AND MIN(ord) = 1 FROM nodes"), "1");
    EXPECT_EQ(book.rows("SELECT DISTINCT changed FROM views"), (std::vector<std::string>{std::to_string(changed_before + 1)}));
    EXPECT_EQ(book.value("SELECT json FROM meta WHERE id='views_changed'"), std::to_string(changed_before + 1));
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8192);
    EXPECT_EQ(book.count("state_buckets"), 8192);
    EXPECT_NE(book.value("SELECT json FROM meta WHERE id='views_version'"), version);
    // Causal order: every node comes after its previous event and its parents.
    EXPECT_EQ(book.value("SELECT COUNT(*) FROM nodes n JOIN nodes p ON p.digest = n.previous WHERE p.ord >= n.ord"), "0");
    for (const std::string& row : book.rows("SELECT ord, parents FROM nodes")) {
        const std::string ord = row.substr(0, row.find('|'));
        for (const std::string& parent :
             json::parse_record_text(row.substr(row.find('|') + 1), json::rule::list(json::rule::text())))
            EXPECT_LT(std::stoll(book.value("SELECT ord FROM nodes WHERE digest=x'" + parent + "'")), std::stoll(ord));
    }
    EXPECT_EQ(refresh_state_hash(book.db, collection_context()), hash);
}

TEST(Rebuild, ThreadedAndSequentialRebuildsAgree) {
    Author a = author_a(), b = author_b();
    const std::vector<PreparedEvent> log = varied_log(a, b, 1500);
    std::vector<std::vector<std::string>> results;
    for (unsigned processors : {1u, 8u}) {
        Logbook book;
        join(book, {&a, &b});
        ingest(book, log);
        ForcedProcessorCount forced(processors);
        rebuild(book);
        results.push_back(book.rows("SELECT * FROM nodes ORDER BY ord"));
        for (std::string& v : book.rows("SELECT id, json, digest, state FROM views ORDER BY id")) results.back().push_back(v);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(Rebuild, AnEmptyLog) {
    Logbook book;
    join(book, {});
    ProgressCalls calls;
    EXPECT_EQ(rebuild(book, &calls), 0u);
    EXPECT_EQ(saving(calls), (ProgressCalls{{2, 0, 0}}));
    EXPECT_EQ(book.count("nodes"), 0);
    EXPECT_EQ(book.count("views"), 0);
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8192);
    const std::string version = book.value("SELECT json FROM meta WHERE id='views_version'");
    rebuild(book);
    EXPECT_NE(book.value("SELECT json FROM meta WHERE id='views_version'"), version);
}

TEST(Rebuild, ProgressEvery1024Nodes) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    std::vector<PreparedEvent> log;
    for (int i = 0; i < 1025; ++i) log.push_back(b.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso())));
    ingest(book, log, true);
    // The whole chain revoked: 1025 invalid nodes and no view.
    revoke(book, b);
    ProgressCalls calls;
    rebuild(book, &calls);
    EXPECT_EQ(saving(calls), (ProgressCalls{{2, 0, 1025}, {2, 1024, 1025}, {2, 1025, 1025}}));
    EXPECT_EQ(book.count("views"), 0);
    EXPECT_EQ(book.count("nodes WHERE valid=0"), 1025);
}

// Inserts a row of a claim table as the store would hold it.
void put_row(Logbook& book, const std::string& table, const std::string& id, const std::string& json) {
    if (table == "events") return book.put_event(id, json);
    store::execute_sql(book.db, "INSERT INTO " + table + "(id,json) VALUES (?,?)", id, json);
}

TEST(Rebuild, ErasesPurgedEventsAndSweepsTheirClaims) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const PreparedEvent created = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent deleted = a.make(kX, EventType::QsoDeleted, Change::deletion(), {hex(created)});
    const PreparedEvent kept = a.make(kY, EventType::QsoCreated, Change::put(qso()));
    ingest(book, {created, deleted, kept});

    const std::string x = kX.str(), y = kY.str();
    put_row(book, "claims", "c1", "{\"qso_id\":\"" + x + "\"}");
    put_row(book, "claims", "c2", "{\"qso_id\":\"" + y + "\"}");
    put_row(book, "claims", "c3", "{\"other\":1}");
    put_row(book, "proofs", "p1", "{\"body\":{\"qso_id\":\"" + x + "\"}}");
    put_row(book, "proofs", "p2", "{\"qso_id\":\"" + x + "\"}");
    put_row(book, "peer_claims", "q1", "{\"qso_id\":\"" + x + "\"}");
    // Nothing is erased yet: the sweep finds no purge and touches nothing.
    EXPECT_EQ(rebuild(book), 0u);
    EXPECT_EQ(book.count("claims") + book.count("proofs"), 5);

    std::vector<store::ErasedEvent> erased{*store::erased_event_of(created.event, hex(created)),
                                           *store::erased_event_of(deleted.event, hex(deleted))};
    const PreparedEvent purge = a.make(kX, EventType::QsoPurged, Change::purge(erased), {hex(deleted)});
    // The purge goes to store-and-rebuild: two events erased, one claim and one proof swept.
    ingest(book, {purge});
    EXPECT_EQ(book.rows("SELECT id FROM events ORDER BY id"),
              (std::vector<std::string>{std::min(hex(kept), hex(purge)), std::max(hex(kept), hex(purge))}));
    EXPECT_EQ(book.rows("SELECT stub FROM nodes WHERE stored_uuid(entity_id)='" + x + "' ORDER BY ord"),
              (std::vector<std::string>{"1", "1", "0"}));
    EXPECT_EQ(book.rows("SELECT id FROM claims ORDER BY id"), (std::vector<std::string>{"c2", "c3"}));
    EXPECT_EQ(book.rows("SELECT id FROM proofs ORDER BY id"), (std::vector<std::string>{"p2"}));
    EXPECT_EQ(book.count("peer_claims"), 1);

    // Again: nothing more to delete, neither events nor records.
    EXPECT_EQ(rebuild(book), 0u);
    put_row(book, "claims", "c4", "{\"qso_id\":\"" + x + "\"}");
    EXPECT_EQ(rebuild(book), 1u);

    // A value that is not text fails the sweep with the database layer's error.
    put_row(book, "claims", "c5", "{\"qso_id\":5}");
    EXPECT_EQ(outcome([&] { rebuild(book); }).rfind("Invalid column type Integer at index: 1", 0), 0u);
}

TEST(Rebuild, ACountedRemovalIncludesErasedEvents) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const PreparedEvent created = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent deleted = a.make(kX, EventType::QsoDeleted, Change::deletion(), {hex(created)});
    std::vector<store::ErasedEvent> erased{*store::erased_event_of(created.event, hex(created)),
                                           *store::erased_event_of(deleted.event, hex(deleted))};
    const PreparedEvent purge = a.make(kX, EventType::QsoPurged, Change::purge(erased), {hex(deleted)});
    // Stored without the projection, as an older version left them.
    for (const PreparedEvent* p : {&created, &deleted, &purge}) put_row(book, "events", hex(*p), p->json);
    put_row(book, "claims", "c1", "{\"qso_id\":\"" + kX.str() + "\"}");
    EXPECT_EQ(rebuild(book), 3u);
    EXPECT_EQ(book.count("events"), 1);
}

TEST(Rebuild, ARefusedLogChangesNothing) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a});
    ingest(book, {a.make(kX, EventType::QsoCreated, Change::put(qso()))});
    const std::vector<std::string> before = everything(book);

    // An event of a device without a grant, stored behind the projection's back.
    const PreparedEvent foreign = b.make(kY, EventType::QsoCreated, Change::put(qso()));
    put_row(book, "events", hex(foreign), foreign.json);
    EXPECT_EQ(outcome([&] { rebuild(book); }), "event author not authorized");
    book.db.exec("DELETE FROM events WHERE id=x'" + hex(foreign) + "'");
    EXPECT_EQ(everything(book), before);

    // A stored text that does not decode.
    put_row(book, "events", std::string(64, 'f'), "{\"body\":{}}");
    const std::string expected = outcome([] { store::read_signed_event_json("{\"body\":{}}"); });
    EXPECT_EQ(outcome([&] { rebuild(book); }), expected);
}

TEST(Rebuild, TheStoreReachesItThroughItsPort) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    ingest(book, {a.make(kX, EventType::QsoCreated, Change::put(qso()))});
    book.db.exec("DELETE FROM views; DELETE FROM nodes");
    Projection projection;
    store::ProjectionHooks& hooks = projection;
    store::in_transaction(book.db, store::Transaction::Begin::Immediate,
                          [&](store::Connection& c) { hooks.rebuild_projection(c, collection_context()); });
    EXPECT_EQ(book.count("nodes"), 1);
    EXPECT_EQ(book.rows("SELECT id FROM views"), (std::vector<std::string>{kX.str()}));
}

// A founder a, a member c in good standing and d, removed with nothing kept. c builds on d's
// removed changes (erases X from the trash d put it in, corrects Z on d's correction), and goes
// on: every change of c counts, whatever the order the log arrived in. Its erasure took X's
// content wherever it went, and X is erased; its correction of Z keeps its text and takes the
// place of a's creation, the last change beneath it that counts.
TEST(Rebuild, AGoodDevicesChangeBuiltOnARemovedDevicesChangeCounts) {
    Author a = author_a(), c = author_b();
    Author d{Uuid::parse("0d000000-0000-4000-8000-00000000000d"), std::string(64, '8')};
    const Uuid kZ = Uuid::parse("c3000000-0000-4000-8000-000000000003");
    const Uuid kNew = Uuid::parse("c4000000-0000-4000-8000-000000000004");
    const PreparedEvent x = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent z = a.make(kZ, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent d_delete = d.make(kX, EventType::QsoDeleted, Change::deletion(), {hex(x)});
    const PreparedEvent d_edit = d.make(kZ, EventType::QsoUpdated, Change::put(qso()), {hex(z)});
    std::vector<store::ErasedEvent> erased{*store::erased_event_of(x.event, hex(x)),
                                           *store::erased_event_of(d_delete.event, hex(d_delete))};
    const PreparedEvent c_purge = c.make(kX, EventType::QsoPurged, Change::purge(erased), {hex(d_delete)});
    const PreparedEvent c_edit = c.make(kZ, EventType::QsoUpdated, Change::put(qso()), {hex(d_edit)});
    const PreparedEvent c_new = c.make(kNew, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent c_new_edit = c.make(kNew, EventType::QsoUpdated, Change::put(qso()), {hex(c_new)});
    const PreparedEvent a_edit = a.make(kNew, EventType::QsoUpdated, Change::put(qso()), {hex(c_new_edit)});

    auto valid_of = [](Logbook& book, const PreparedEvent& e) {
        return book.value("SELECT valid FROM nodes WHERE digest=x'" + hex(e) + "'");
    };
    // As c learnt it: the whole log first, the removal afterwards.
    Logbook before;
    join(before, {&a, &c, &d});
    ingest(before, {x, z, d_delete, d_edit, c_purge, c_edit, c_new, c_new_edit, a_edit});
    revoke(before, d);
    rebuild(before);
    // c's erasure took X's content here; a peer that kept it and sends it again adds nothing.
    EXPECT_EQ(before.count("views WHERE id='" + kX.str() + "'"), 0);
    ingest(before, {x, d_delete});
    // As a device that held the removal first gets the log, a shuffled delivery at a time.
    Logbook after;
    join(after, {&a, &c, &d});
    revoke(after, d);
    ingest(after, {z, x});
    ingest(after, {c_new_edit, d_delete, c_purge, d_edit, c_new, c_edit});
    ingest(after, {a_edit});

    for (Logbook* book : {&before, &after}) {
        EXPECT_EQ(valid_of(*book, d_delete) + valid_of(*book, d_edit), "00");
        EXPECT_EQ(valid_of(*book, c_purge) + valid_of(*book, c_edit), "11");
        EXPECT_EQ(valid_of(*book, c_new) + valid_of(*book, c_new_edit) + valid_of(*book, a_edit), "111");
        // X erased, its content gone; Z as c corrected it, one head; c's new contact with a's
        // correction on top.
        EXPECT_EQ(book->count("views WHERE id='" + kX.str() + "'"), 0);
        EXPECT_EQ(book->count("events WHERE id IN ('" + hex(x) + "','" + hex(d_delete) + "')"), 0);
        EXPECT_EQ(book->value("SELECT json_extract(stored_text(json), '$.variants[0].head') || "
                              "json_array_length(stored_text(json), '$.variants') "
                              "FROM views WHERE id='" +
                              kZ.str() + "'"),
                  hex(c_edit) + "1");
        EXPECT_EQ(
            book->value("SELECT json_extract(stored_text(json), '$.variants[0].head') FROM views WHERE id='" + kNew.str() + "'"),
            hex(a_edit));
    }
    EXPECT_EQ(before.rows("SELECT digest, valid FROM nodes ORDER BY digest"),
              after.rows("SELECT digest, valid FROM nodes ORDER BY digest"));
    EXPECT_EQ(before.rows("SELECT id, json FROM views ORDER BY id"), after.rows("SELECT id, json FROM views ORDER BY id"));
    EXPECT_EQ(refresh_state_hash(before.db, collection_context()), refresh_state_hash(after.db, collection_context()));
}

// An erasure counts when its author stands, whatever it was built on: a founder a makes X, the
// trash is a's or d's, the erasure c's (never removed) or d's (removed, keeping nothing or
// keeping the erasure). The log as learnt before the removal and after it gives one graph.
TEST(Rebuild, AnErasureCountsWhenItsAuthorStandsWhateverItIsBuiltOn) {
    struct Case {
        const char* name;
        bool trash_by_d, erased_by_d, removal_keeps_erasure;
        const char* purge_valid;
        bool x_erased;
    };
    const Case cases[] = {
        {"c erases a's trash", false, false, false, "1", true},
        {"c erases the trash of d, removed", true, false, false, "1", true},
        {"d, removed, erases its own trash", true, true, false, "0", false},
        {"d erases its trash, the removal keeps it", true, true, true, "1", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Author a = author_a(), c = author_b();
        Author d{Uuid::parse("0d000000-0000-4000-8000-00000000000d"), std::string(64, '8')};
        const PreparedEvent x = a.make(kX, EventType::QsoCreated, Change::put(qso()));
        const PreparedEvent trash = (k.trash_by_d ? d : a).make(kX, EventType::QsoDeleted, Change::deletion(), {hex(x)});
        std::vector<store::ErasedEvent> erased{*store::erased_event_of(x.event, hex(x)),
                                               *store::erased_event_of(trash.event, hex(trash))};
        const PreparedEvent purge = (k.erased_by_d ? d : c).make(kX, EventType::QsoPurged, Change::purge(erased), {hex(trash)});
        auto remove_d = [&](Logbook& book) {
            if (k.removal_keeps_erasure) revoke(book, d, d.sequence, hex(purge));
            else revoke(book, d);
        };
        Logbook before, after;
        join(before, {&a, &c, &d});
        ingest(before, {x, trash, purge});
        remove_d(before);
        rebuild(before);
        join(after, {&a, &c, &d});
        remove_d(after);
        ingest(after, {x});
        ingest(after, {purge, trash});
        // Content gone here and kept by a peer comes back once the erasure does not count.
        if (!k.x_erased) ingest(before, {x, trash});
        for (Logbook* book : {&before, &after}) {
            EXPECT_EQ(book->value("SELECT valid FROM nodes WHERE digest=x'" + hex(purge) + "'"), k.purge_valid);
            EXPECT_EQ(book->count("views WHERE id='" + kX.str() + "'"), k.x_erased ? 0 : 1);
        }
        EXPECT_EQ(before.rows("SELECT digest, valid, stub, refused FROM nodes ORDER BY digest"),
                  after.rows("SELECT digest, valid, stub, refused FROM nodes ORDER BY digest"));
        EXPECT_EQ(before.rows("SELECT id, json FROM views ORDER BY id"), after.rows("SELECT id, json FROM views ORDER BY id"));
        EXPECT_EQ(refresh_state_hash(before.db, collection_context()), refresh_state_hash(after.db, collection_context()));
    }
}

}  // namespace
}  // namespace vantrel::projection
