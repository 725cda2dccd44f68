#include "projection/apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "projection/buckets.h"
#include "projection/nodes.h"
#include "projection_support.h"
#include "store/meta.h"
#include "store/view.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;
using store::Change;
using store::EventType;
using store::PreparedEvent;

const Uuid kC1 = Uuid::parse("c1000000-0000-4000-8000-000000000001");
const Uuid kC2 = Uuid::parse("c2000000-0000-4000-8000-000000000002");
const Uuid kC3 = Uuid::parse("c3000000-0000-4000-8000-000000000003");

using Calls = std::vector<std::tuple<int, uint64_t, uint64_t>>;

// Applies a batch inside a write transaction, committed on success and rolled back otherwise,
// as the writers do; gives the outcome.
std::string apply(Logbook& lb, std::vector<PreparedEvent> batch, Calls* calls = nullptr) {
    store::Progress progress;
    if (calls) progress = [calls](uint8_t stage, uint64_t done, uint64_t total) { calls->emplace_back(stage, done, total); };
    return outcome([&] {
        store::Transaction tx(lb.db, store::Transaction::Begin::Immediate);
        validate_and_apply(lb.db, std::move(batch), progress);
        tx.commit();
    });
}

// Everything a batch may write.
std::vector<std::string> snapshot(Logbook& lb) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT * FROM nodes ORDER BY ord", "SELECT id FROM events ORDER BY id", "SELECT * FROM views ORDER BY id",
          "SELECT * FROM state_buckets ORDER BY tbl, bucket", "SELECT * FROM meta ORDER BY id"})
        for (std::string& row : lb.rows(sql)) out.push_back(std::move(row));
    return out;
}

TEST(ValidateAndApply, NewContactOnFreshLogbook) {
    Logbook lb;
    Author a = author_a();
    model::Qso q = qso();
    // Escapes and text outside ASCII must come out exactly as the canonical form has them.
    q.comment = "Zażółć \"gęślą\" \\ jaźń\t\x01/\x7f";
    q.frequency_hz = 14025000;
    const PreparedEvent e = a.make(kC1, EventType::QsoCreated, Change::put(q));

    Calls calls;
    ASSERT_EQ(apply(lb, {e}, &calls), "ok");
    EXPECT_EQ(calls, (Calls{{2, 0, 1}, {2, 1, 1}}));

    EXPECT_EQ(lb.rows("SELECT digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,"
                      "valid,refused,ord FROM nodes"),
              std::vector<std::string>{hex(e) + "|" + a.id.str() + "|1|NULL|" + kC1.str() + "|" + e.event.body.event_id.str() +
                                       "|[]|put|1|0|1|0|1"});

    // The stored event: its canonical text under the SHA-256 of that text.
    ASSERT_EQ(lb.count("events"), 1);
    const std::string event_json = lb.value("SELECT json FROM events");
    EXPECT_EQ(lb.value("SELECT id FROM events"), hex(e));
    EXPECT_EQ(event_json, e.json);
    EXPECT_EQ(run_python(kCanonicalScript, event_json), event_json + "\n" + hex(e));

    // The view, checked against Python's own canonical form and digest.
    ASSERT_EQ(lb.count("views"), 1);
    EXPECT_EQ(lb.value("SELECT id FROM views"), kC1.str());
    EXPECT_EQ(lb.value("SELECT state FROM views"), "0");
    EXPECT_EQ(lb.value("SELECT changed FROM views"), "1");
    const std::string view_json = lb.value("SELECT stored_text(json) FROM views");
    EXPECT_EQ(run_python(kCanonicalScript, view_json), view_json + "\n" + lb.value("SELECT stored_digest(digest) FROM views"));
    EXPECT_EQ(view_json.rfind("{\"conflict\":false,\"deleted\":false,\"id\":\"" + kC1.str() + "\",\"variants\":[{\"author\":\"" +
                                  a.id.str() + "\",\"change\":{\"kind\":\"put\",",
                              0),
              0u)
        << view_json;
    EXPECT_EQ(store::parse_qso_view(view_json),
              (store::QsoView{kC1, false, false, {store::Variant{hex(e), a.id, Change::put(q)}}}));

    EXPECT_EQ(lb.rows("SELECT tbl,bucket,hash FROM state_buckets ORDER BY tbl, bucket"),
              (std::vector<std::string>{"events|" + hex(e).substr(0, 3) + "|NULL", "views|c10|NULL"}));
    EXPECT_EQ(store::get_views_changed(lb.db), 1);
    EXPECT_FALSE(store::get_views_version(lb.db));  // no row was deleted
}

// A small log: device A creates C1, updates it and deletes it; device B creates C2. Applied as
// one batch, so the later events find their parents and predecessors among the earlier ones.
struct World {
    Logbook lb;
    Author a = author_a();
    Author b = author_b();
    PreparedEvent a1, a2, a3, b1;
    World() {
        a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
        a2 = a.make(kC1, EventType::QsoUpdated, Change::put(qso("DL2XYZ")), {hex(a1)});
        a3 = a.make(kC1, EventType::QsoDeleted, Change::deletion(), {hex(a2)});
        b1 = b.make(kC2, EventType::QsoCreated, Change::put(qso()));
        const std::string result = apply(lb, {a1, a2, a3, b1});
        if (result != "ok") throw std::runtime_error(result);
    }
    // An author continuing at a chosen place.
    static Author at(Author who, uint64_t sequence, std::optional<std::string> last) {
        who.sequence = sequence;
        who.last = std::move(last);
        return who;
    }
};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

TEST(ValidateAndApply, RefusalsInOrder) {
    struct Case {
        const char* message;
        std::function<std::vector<PreparedEvent>(World&)> batch;
    };
    const std::string unknown(64, 'f');
    const std::vector<Case> cases = {
        // Device chain, checked before the contact chain: this first event is also a parentless delete.
        {"first event has predecessor",
         [](World& w) {
             Author c{Uuid::parse("0c000000-0000-4000-8000-00000000000c"), std::string(64, '6'), 0, hex(w.a1)};
             return std::vector{c.make(kC3, EventType::QsoDeleted, Change::deletion())};
         }},
        {"missing previous hash",
         [](World& w) {
             return std::vector{
                 World::at(w.b, 1, std::nullopt).make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)})};
         }},
        {"missing previous event; retry complete sync",
         [&](World& w) {
             return std::vector{World::at(w.b, 1, unknown).make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)})};
         }},
        // Digests name events only in lower case.
        {"missing previous event; retry complete sync",
         [](World& w) {
             return std::vector{
                 World::at(w.b, 1, upper(hex(w.b1))).make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)})};
         }},
        {"invalid author chain",  // sequence 3 after the device's own sequence 1
         [](World& w) {
             return std::vector{
                 World::at(w.a, 2, hex(w.a1)).make(kC1, EventType::QsoRestored, Change::restore(qso()), {hex(w.a3)})};
         }},
        {"invalid author chain",  // after another device's sequence 2
         [](World& w) {
             return std::vector{World::at(w.b, 2, hex(w.a2)).make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)})};
         }},
        {"invalid or duplicate QSO creation",  // a parentless delete
         [](World& w) { return std::vector{w.b.make(kC3, EventType::QsoDeleted, Change::deletion())}; }},
        {"invalid or duplicate QSO creation",  // a parentless put that is not a creation
         [](World& w) { return std::vector{w.b.make(kC3, EventType::QsoUpdated, Change::put(qso()))}; }},
        {"invalid or duplicate QSO creation",  // a second first event of C2, refused by the root index
         [](World& w) { return std::vector{w.b.make(kC2, EventType::QsoCreated, Change::put(qso("DL9AA")))}; }},
        {"missing QSO parent; retry complete sync",
         [&](World& w) { return std::vector{w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {unknown})}; }},
        {"missing QSO parent; retry complete sync",
         [](World& w) { return std::vector{w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {upper(hex(w.b1))})}; }},
        {"parent belongs to different QSO",
         [](World& w) { return std::vector{w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.a1)})}; }},
        {"tombstone requires explicit restore",
         [](World& w) { return std::vector{w.b.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(w.a3)})}; }},
        {"restore without delete parent",
         [](World& w) { return std::vector{w.b.make(kC2, EventType::QsoRestored, Change::restore(qso()), {hex(w.b1)})}; }},
        {"an erased QSO cannot change again",
         [](World& w) {
             // A purge node as the rebuild writes it.
             GraphNode purge{digest_of("purge"),       w.b.id, 99,    std::nullopt, kC2,  Uuid::random_v4(), {w.b1.digest},
                             store::ChangeKind::Purge, false,  false, true,         false};
             insert_node(w.lb.db, purge, 100);
             return std::vector{w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {digest_hex(purge.digest)})};
         }},
        {"event UUID equivocation",
         [](World& w) {
             store::Event e = w.b.next(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)});
             e.event_id = w.a1.event.body.event_id;
             return std::vector{w.b.seal(e)};
         }},
        {"replica sequence fork",  // a second sequence 2 of device A
         [](World& w) {
             return std::vector{
                 World::at(w.a, 1, hex(w.a1)).make(kC1, EventType::QsoUpdated, Change::put(qso("DL7QQ")), {hex(w.a2)})};
         }},
        {"event text is not valid UTF-8",
         [](World& w) {
             PreparedEvent p = w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)});
             p.json += "\xff";
             return std::vector{p};
         }},
        // The first broken rule of a batch ends it, after good events that came before it.
        {"parent belongs to different QSO",
         [](World& w) {
             PreparedEvent good = w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.b1)});
             PreparedEvent bad = w.b.make(kC2, EventType::QsoUpdated, Change::put(qso()), {hex(w.a1)});
             return std::vector{good, bad};
         }},
    };
    for (const Case& c : cases) {
        World w;
        std::vector<PreparedEvent> batch = c.batch(w);
        const std::vector<std::string> before = snapshot(w.lb);
        EXPECT_EQ(apply(w.lb, std::move(batch)), c.message);
        // The purge case wrote its node outside the rolled-back transaction; it is part of "before".
        EXPECT_EQ(snapshot(w.lb), before) << c.message;
    }
}

TEST(ValidateAndApply, AcceptedShapes) {
    World w;
    // A restore with two parents of which one is the deletion, resolving a conflict.
    const PreparedEvent b2 = World::at(w.b, 1, hex(w.b1)).make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(w.a2)});
    std::vector<std::string> heads{hex(w.a3), hex(b2)};
    std::sort(heads.begin(), heads.end());
    const PreparedEvent a4 = w.a.make(kC1, EventType::ConflictResolved, Change::restore(qso()), heads);
    EXPECT_EQ(apply(w.lb, {b2, a4}), "ok");
    EXPECT_EQ(w.lb.value("SELECT ord FROM nodes WHERE digest=x'" + hex(a4) + "'"), "6");
    EXPECT_EQ(w.lb.value("SELECT parents FROM nodes WHERE digest=x'" + hex(a4) + "'"),
              "[\"" + heads[0] + "\",\"" + heads[1] + "\"]");
    EXPECT_EQ(w.lb.value("SELECT kind || creation || valid FROM nodes WHERE digest=x'" + hex(a4) + "'"), "restore01");
}

TEST(ValidateAndApply, ValidityFollowsTheAuthorsStandingWhateverTheParents) {
    Logbook lb;
    Author d{Uuid::parse("0d000000-0000-4000-8000-00000000000d"), std::string(64, '8')};
    Author b = author_b();
    // A creation the whole-log check marked invalid (a revoked device's change past its
    // frontier), stored as the rebuild stores it.
    const PreparedEvent d1 = d.make(kC1, EventType::QsoCreated, Change::put(qso()));
    {
        store::Statement st = lb.db.prepare("INSERT INTO events(id,json) VALUES (?,?)");
        st.bind_digest(1, hex(d1));
        st.bind_text(2, d1.json);
        st.step();
        insert_node(lb.db,
                    GraphNode{d1.digest,
                              d.id,
                              1,
                              std::nullopt,
                              kC1,
                              d1.event.body.event_id,
                              {},
                              store::ChangeKind::Put,
                              true,
                              false,
                              false,
                              false},
                    1);
    }
    const PreparedEvent b1 = b.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(d1)});  // parent invalid
    // The next events of b's chain start again from b's standing: b was never revoked.
    const PreparedEvent b2 = b.make(kC3, EventType::QsoCreated, Change::put(qso()));
    Author a = author_a();
    const PreparedEvent a1 = a.make(kC3, EventType::QsoUpdated, Change::put(qso()), {hex(b2)});  // parent valid
    const PreparedEvent b3 = b.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(b1)});  // parent invalid
    Author e{Uuid::parse("0e000000-0000-4000-8000-00000000000e"), std::string(64, '9')};
    const PreparedEvent e1 = e.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()));
    ASSERT_EQ(apply(lb, {b1, b2, a1, b3, e1}), "ok");
    // Every admitted event counts, whatever it is built on: its author stands.
    EXPECT_EQ(lb.rows("SELECT valid, ord FROM nodes ORDER BY ord"),
              (std::vector<std::string>{"0|1", "1|2", "1|3", "1|4", "1|5", "1|6"}));
    // The contact built on the invalid creation shows b's last change; b's own new contact and
    // a's edit of it show, and so does e's.
    std::vector<std::string> ids{kC1.str(), kC3.str(), e1.event.body.entity_id.str()};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(lb.rows("SELECT id FROM views ORDER BY id"), ids);
    EXPECT_EQ(lb.value("SELECT json_extract(stored_text(json), '$.variants[0].head') FROM views WHERE id='" + kC1.str() + "'"),
              hex(b3));
    EXPECT_EQ(lb.value("SELECT json_extract(stored_text(json), '$.variants[0].head') FROM views WHERE id='" + kC3.str() + "'"),
              hex(a1));
}

TEST(ValidateAndApply, ProgressEvery1024Events) {
    Logbook lb;
    Author a = author_a();
    std::vector<PreparedEvent> batch;
    for (int i = 0; i < 2049; ++i) batch.push_back(a.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso())));
    Calls calls;
    ASSERT_EQ(apply(lb, std::move(batch), &calls), "ok");
    EXPECT_EQ(calls, (Calls{{2, 0, 2049}, {2, 1024, 2049}, {2, 2048, 2049}, {2, 2049, 2049}}));
    EXPECT_EQ(lb.value("SELECT MIN(ord) || '-' || MAX(ord) || '-' || COUNT(*) FROM nodes"), "1-2049-2049");
    EXPECT_EQ(lb.count("views"), 2049);
    EXPECT_EQ(lb.value("SELECT COUNT(DISTINCT changed) FROM views"), "1");

    Calls none;
    ASSERT_EQ(apply(lb, {}, &none), "ok");
    EXPECT_EQ(none, (Calls{{2, 0, 0}}));
    EXPECT_EQ(store::get_views_changed(lb.db), 2);  // every call takes one change number
}

TEST(ValidateAndApply, DirtyBucketsOfABatch) {
    Logbook lb;
    Author a = author_a();
    // One contact touched by a chain of 31 events: their digests share first characters often.
    std::vector<PreparedEvent> batch{a.make(kC1, EventType::QsoCreated, Change::put(qso()))};
    for (int i = 0; i < 30; ++i) batch.push_back(a.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(batch.back())}));
    std::set<std::string> expected{"views|c10|NULL"};
    for (const PreparedEvent& p : batch) expected.insert("events|" + hex(p).substr(0, 3) + "|NULL");
    // A clean bucket the batch touches becomes dirty; one it does not touch stays clean.
    const std::string touched = hex(batch[5]).substr(0, 3);
    lb.db.exec("INSERT INTO state_buckets VALUES ('events','" + touched + "','x'),('views','zz','')");
    expected.insert("views|zz|");

    ASSERT_EQ(apply(lb, batch), "ok");
    const std::vector<std::string> rows = lb.rows("SELECT tbl,bucket,hash FROM state_buckets");
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
    EXPECT_EQ(rows.size(), expected.size());
}

TEST(BucketMarks, MarkBucketDirty) {
    Logbook lb;
    const std::string id = "abc" + std::string(61, '0');
    mark_bucket_dirty(lb.db, kEventsTable, id);                                     // absent: created dirty
    mark_bucket_dirty(lb.db, kViewsTable, "abcdef00-0000-4000-8000-000000000000");  // same characters, other table
    mark_bucket_dirty(lb.db, kEventsTable, "abd" + std::string(61, '0'));           // two characters alike: another
    lb.db.exec("INSERT INTO state_buckets VALUES ('events','cde','h'),('events','ef0','')");
    mark_bucket_dirty(lb.db, kEventsTable, "cde");  // a bucket name marks itself; clean becomes dirty
    mark_bucket_dirty(lb.db, kEventsTable, id);     // dirty stays dirty
    EXPECT_EQ(
        lb.rows("SELECT tbl,bucket,hash FROM state_buckets ORDER BY tbl,bucket"),
        (std::vector<std::string>{"events|abc|NULL", "events|abd|NULL", "events|cde|NULL", "events|ef0|", "views|abc|NULL"}));
}

}  // namespace
}  // namespace vantrel::projection
