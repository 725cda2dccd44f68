/*
 * Exercises the reads that pass a logbook on to others: the feed of views changed after a cursor,
 * a reader's copy that follows that feed, the counts and digest over all views, and the history of
 * one contact. Tests start from a fresh logbook, and those that need events sign them as one
 * author and store them through `apply`. Some then edit rows with plain SQL to reach states that
 * applying events does not give. Two values steer a reader: the cursor, which moves on by one for
 * each applied batch, and the views version, whose change means the copy must be started over.
 */
#include "projection/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "projection/apply.h"
#include "projection/nodes.h"
#include "projection/views.h"
#include "projection_support.h"
#include "store/meta.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;
using store::Change;
using store::EventType;
using store::PreparedEvent;

const Uuid kC1 = Uuid::parse("c1000000-0000-4000-8000-000000000001");
const Uuid kC2 = Uuid::parse("c2000000-0000-4000-8000-000000000002");

// Commits the whole batch as one step of the feed: the expectations below count one cursor
// position per call, however many events it holds.
void apply(Logbook& lb, std::vector<PreparedEvent> batch) {
    store::Transaction tx(lb.db, store::Transaction::Begin::Immediate);
    validate_and_apply(lb.db, std::move(batch), {});
    tx.commit();
}

std::set<Uuid> ids(const std::vector<store::QsoView>& views) {
    std::set<Uuid> out;
    for (const auto& v : views) out.insert(v.id);
    return out;
}

TEST(ChangeFeed, ViewsAfterTheCursor) {
    Logbook lb;
    Author a = author_a();
    const PreparedEvent c1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    apply(lb, {c1});
    apply(lb, {a.make(kC2, EventType::QsoCreated, Change::put(qso()))});
    // Gives the fresh log a version, so that the comparison below is not one between two empty
    // optionals.
    bump_views_version(lb.db);
    const std::optional<Uuid> version = store::get_views_version(lb.db);

    ChangeFeed all = read_change_feed(lb.db, kFeedStart);
    EXPECT_EQ(ids(all.views), (std::set<Uuid>{kC1, kC2}));
    EXPECT_EQ(all.cursor, 2);
    EXPECT_EQ(all.version, version);

    // The cursor is exclusive. Position 1 is the batch that made kC1, so only kC2, changed at 2,
    // comes back.
    ChangeFeed after1 = read_change_feed(lb.db, 1);
    EXPECT_EQ(ids(after1.views), std::set<Uuid>{kC2});
    EXPECT_EQ(after1.cursor, 2);

    // At the newest change nothing comes back and the cursor stays.
    ChangeFeed none = read_change_feed(lb.db, 2);
    EXPECT_TRUE(none.views.empty());
    EXPECT_EQ(none.cursor, 2);
    // A cursor beyond the newest change is returned as given and not pulled back to 2.
    EXPECT_EQ(read_change_feed(lb.db, 50).cursor, 50);

    // Inside the caller's transaction the feed reads there instead of opening its own.
    apply(lb, {a.make(kC1, EventType::QsoDeleted, Change::deletion(), {hex(c1)})});
    {
        store::Transaction tx(lb.db, store::Transaction::Begin::Deferred);
        // kC1 was first stored at 1 but last changed at 3, so it is past cursor 2 again. A deleted
        // contact stays in the feed with its flag set, which is how a reader learns of the
        // deletion.
        ChangeFeed inside = read_change_feed(lb.db, 2);
        ASSERT_EQ(inside.views.size(), 1u);
        EXPECT_TRUE(inside.views[0].deleted);
        EXPECT_EQ(inside.cursor, 3);
        tx.commit();
    }
    EXPECT_FALSE(lb.db.in_transaction());
}

TEST(ChangeFeed, ReaderCopyStartsOverOnANewVersion) {
    Logbook lb;
    Author a = author_a();
    const PreparedEvent c1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    apply(lb, {c1});

    ViewCopy copy;
    // No version yet: every read is a full one.
    EXPECT_TRUE(copy.follow(lb.db));
    EXPECT_TRUE(copy.follow(lb.db));
    bump_views_version(lb.db);
    EXPECT_TRUE(copy.follow(lb.db));
    EXPECT_EQ(copy.version, store::get_views_version(lb.db));

    // Same version: only what changed is applied.
    apply(lb, {a.make(kC1, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(c1)}),
               a.make(kC2, EventType::QsoCreated, Change::put(qso()))});
    // Both events went in as one batch: the cursor goes from 1 to 2 while kC1 is replaced and kC2
    // added.
    EXPECT_FALSE(copy.follow(lb.db));
    ASSERT_EQ(copy.views.size(), 2u);
    EXPECT_EQ(copy.views.at(kC1).variants.at(0).change.qso.call, "DL2AA");
    EXPECT_EQ(copy.cursor, 2);

    // A vanished row is seen only through the version change and a full reread.
    lb.db.exec("DELETE FROM views WHERE id='" + kC2.str() + "'");
    EXPECT_FALSE(copy.follow(lb.db));
    EXPECT_EQ(copy.views.size(), 2u);
    bump_views_version(lb.db);
    EXPECT_TRUE(copy.follow(lb.db));
    EXPECT_EQ(copy.views.size(), 1u);
    EXPECT_EQ(copy.views.count(kC1), 1u);

    // A row that does not read fails the feed and leaves the copy as it was.
    lb.db.exec("UPDATE views SET json='{}', changed=9");
    // `changed=9` lies past the copy's cursor of 2, so the next read does pick the row up and has
    // to parse its `{}`.
    const ViewCopy kept = copy;
    EXPECT_EQ(outcome([&] { copy.follow(lb.db); }), "missing field `id` at line 1 column 2");
    // Cursor and views must stay together; a cursor moved past the failed row would make later
    // reads skip it.
    EXPECT_EQ(copy.cursor, kept.cursor);
    EXPECT_EQ(copy.views, kept.views);
    EXPECT_FALSE(lb.db.in_transaction());
}

TEST(LogReads, CountsAndDigest) {
    Logbook lb;
    EXPECT_EQ(view_state_counts(lb.db), (LogCounts{0, 0, 0}));
    EXPECT_EQ(digest_hex(log_digest(lb.db)), digest_hex(digest_of("")));

    // State 0 is held by a and b, 1 by c, 2 by d, e and f, which gives {2, 1, 3}; 7 and -1 enter
    // no count. b is inserted before a, so a digest taken in insertion order would differ.
    lb.db.exec(
        "INSERT INTO views(id,json,digest,state,changed) VALUES "
        "('b','{}','d2',0,1),('a','{}','d1',0,1),('c','{}','" +
        std::string(64, 'c') +
        "',1,1),('d','{}','d4',2,1),"
        "('e','{}','d5',2,1),('f','{}','d6',2,1),('g','{}','d7',7,1),('h','{}','d8',-1,1)");
    EXPECT_EQ(view_state_counts(lb.db), (LogCounts{2, 1, 3}));

    // Computes the digest independently: ids and digests in id order, each ended by a zero byte so
    // that field borders count too. The database path arrives on standard input.
    const std::string python = run_python(R"(import sys, sqlite3, hashlib
db = sqlite3.connect(sys.stdin.read().strip())
h = hashlib.sha256()
for i, d in db.execute('SELECT id, digest FROM views ORDER BY id'):
    h.update(i.encode() + b'\0' + d.encode() + b'\0')
print(h.hexdigest(), end='')
)",
                                          lb.file().string());
    EXPECT_EQ(digest_hex(log_digest(lb.db)), python);

    // A digest kept as its 32 bytes counts as its hex text; a blob of another length is damaged.
    lb.db.exec("UPDATE views SET digest=X'" + std::string(64, 'c') + "' WHERE id='c'");
    EXPECT_EQ(digest_hex(log_digest(lb.db)), python);
    lb.db.exec("UPDATE views SET digest=X'6433' WHERE id='c'");
    EXPECT_EQ(vantrel::testing::outcome([&] { log_digest(lb.db); }), "a stored digest is damaged");
}

TEST(LogReads, HistoryOfOneContact) {
    Logbook lb;
    Author a = author_a();
    const PreparedEvent c1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent c2 = a.make(kC1, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(c1)});
    apply(lb, {c1, c2, a.make(kC2, EventType::QsoCreated, Change::put(qso()))});

    std::vector<store::Event> history = load_qso_history(lb.db, kC1);
    std::set<Uuid> events;
    for (const store::Event& e : history) events.insert(e.event_id);
    EXPECT_EQ(events, (std::set<Uuid>{c1.event.body.event_id, c2.event.body.event_id}));
    EXPECT_TRUE(load_qso_history(lb.db, Uuid::random_v4()).empty());

    // Erased events (stub nodes, no text) are not part of it.
    lb.db.exec("UPDATE nodes SET stub=1 WHERE stored_uuid(entity_id)='" + kC1.str() + "'");
    // Only the nodes were marked and the event texts are still stored, so the stub flag alone
    // takes an event out of the history.
    EXPECT_TRUE(load_qso_history(lb.db, kC1).empty());
}

}  // namespace
}  // namespace vantrel::projection
