/*
 * Exercises the merging of signed events into a logbook: their order, deferral, author checks, the
 * capacity, rebuilds and purges. Authors are let in with `join`, their events are offered in some
 * order through `ingest` or `prepare_events`, and the outcome and the stored rows are compared
 * with what is expected. An `Author` carries its chain from one `make` to the next, so the order
 * of the `make` calls, not that of the batch, decides which event precedes which. In the tables,
 * `ord` gives the stored order, a changed `views_version` shows that a rebuild ran, and
 * `state_buckets` rows without a hash show what has to be hashed again.
 */
#include "projection/ingest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "projection/local_changes.h"
#include "projection/parallel.h"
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

// Joins the first eight hex digits of each node's digest in `ord` order, each followed by a space.
// `names` builds the same form from events, so the two strings compare directly. Stubs are nodes
// and appear as well.
std::string stored_order(Logbook& book) {
    std::string out;
    for (const std::string& d : book.rows("SELECT digest FROM nodes ORDER BY ord")) out += d.substr(0, 8) + " ";
    return out;
}

// The expected side of a comparison with `stored_order`. It takes pointers so that the signed
// events are not copied into the list.
std::string names(std::initializer_list<const PreparedEvent*> events) {
    std::string out;
    for (const PreparedEvent* e : events) out += hex(*e).substr(0, 8) + " ";
    return out;
}

// Keeps the order of its input, so a comparison with it also fixes the order in which deferred
// events are handed back.
std::vector<std::string> digests(const std::vector<store::SignedEvent>& events) {
    std::vector<std::string> out;
    for (const store::SignedEvent& e : events) out.push_back(store::event_digest(e));
    return out;
}

TEST(Ingest, AnEventReleasedByTheOneJustTakenComesNext) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    const PreparedEvent ea = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent eb = a.make(kX, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(ea)});
    const PreparedEvent ec = b.make(kY, EventType::QsoCreated, Change::put(qso()));
    // `eb` is offered last and names `ea` as its parent. Taking `ea` releases it, and it goes
    // ahead of `ec`, which was ready from the start: offered ea, ec, eb and stored ea, eb, ec.
    const store::IngestOutcome out = ingest(book, {ea, ec, eb});
    EXPECT_TRUE(out.deferred.empty());
    EXPECT_EQ(out.ordered, 3u);
    EXPECT_EQ(stored_order(book), names({&ea, &eb, &ec}));
}

TEST(Ingest, ReverseChainOrderComesOutInChainOrder) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    std::vector<PreparedEvent> chain;
    // Each event creates a contact of its own without parents, so only the author's chain can put
    // the five in order.
    for (int i = 0; i < 5; ++i) chain.push_back(a.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso())));
    std::vector<PreparedEvent> reversed(chain.rbegin(), chain.rend());
    EXPECT_EQ(ingest(book, reversed).ordered, 5u);
    EXPECT_EQ(stored_order(book), names({&chain[0], &chain[1], &chain[2], &chain[3], &chain[4]}));
}

TEST(Ingest, MissingPredecessorsAreDeferredAndTheRestApplied) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent e2 = a.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent e3 = a.make(kX, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(e1)});
    const PreparedEvent other = b.make(kY, EventType::QsoCreated, Change::put(qso()));

    // e2 lacks its previous event e1; e3 lacks e1 as its parent and waits for e2 as well.
    const store::IngestOutcome out = ingest(book, {e3, other, e2});
    EXPECT_EQ(out.ordered, 1u);
    // Deferred events come back in the order they were offered, e3 before e2, not in chain order.
    EXPECT_EQ(digests(out.deferred), (std::vector<std::string>{hex(e3), hex(e2)}));
    EXPECT_EQ(stored_order(book), names({&other}));
    // A deferred event leaves no row behind. The caller holds the only copy and has to offer it
    // again.
    EXPECT_EQ(book.count("events"), 1);
    EXPECT_EQ(book.count("views"), 1);

    // Offered again with the missing event, all of them find their place.
    const store::IngestOutcome again = ingest(book, {e3, e1, e2});
    EXPECT_TRUE(again.deferred.empty());
    EXPECT_EQ(again.ordered, 3u);
    // `other` keeps the place it got in the first call and the new events go behind it. e3 was
    // offered first but lands last, because it needs e1 and e2.
    EXPECT_EQ(stored_order(book), names({&other, &e1, &e2, &e3}));
}

TEST(Ingest, KnownEventsAndRepeatsAreDroppedSilently) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    EXPECT_EQ(ingest(book, {e1, e1}).ordered, 1u);
    // All columns are compared, so a view written again with the same content but a new `changed`
    // value would be noticed too.
    const std::vector<std::string> before = book.rows("SELECT * FROM views");
    const store::IngestOutcome again = ingest(book, {e1});
    EXPECT_EQ(again.ordered, 0u);
    EXPECT_TRUE(again.deferred.empty());
    EXPECT_EQ(book.rows("SELECT * FROM views"), before);
}

TEST(Ingest, AnEmptyBatchReadsNothingUnlessARebuildIsAsked) {
    Logbook book;
    join(book, {});
    // With `grants` gone, reading it raises an error, so the success of the empty batch proves
    // that it was not read.
    book.db.exec("DROP TABLE grants");
    const store::IngestOutcome out = ingest(book, {});
    EXPECT_EQ(out.ordered, 0u);
    // The last flag asks for a rebuild. That does need `grants`, and so it fails even with nothing
    // to merge.
    EXPECT_EQ(outcome([&] { ingest(book, {}, false, true); }), "no such table: grants");

    Logbook fresh;
    join(fresh, {});
    const std::string version = fresh.value("SELECT json FROM meta WHERE id='views_version'");
    EXPECT_EQ(ingest(fresh, {}, false, true).ordered, 0u);
    EXPECT_NE(fresh.value("SELECT json FROM meta WHERE id='views_version'"), version);
    // A rebuild leaves all 8192 buckets without a hash, even in a log that has no events.
    EXPECT_EQ(fresh.count("state_buckets WHERE hash IS NULL"), 8192);
}

TEST(Ingest, AMergeNeverPassesTheLogCapacity) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const PreparedEvent known = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    // Stand-in rows up to 1,999,998 events; the capacity counts rows of `nodes` only.
    book.db.exec(
        "DROP INDEX nodes_position; DROP INDEX nodes_event; DROP INDEX nodes_entity; DROP INDEX nodes_root; "
        "DROP INDEX nodes_order;");
    // 1,999,997 rows here and the `known` event taken below make 1,999,998, which leaves room for
    // two. `i` serves as digest, sequence, event id and `ord`, so no two rows clash.
    book.db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1999997) "
        "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,"
        "refused,ord) SELECT i, 'other', i, NULL, 'e', i, x'00', 'put', 0, 0, 1, 0, i FROM n");
    // Running the schema again builds the dropped indexes in one go over the filled table.
    book.db.exec(store::kProjectionSchema);
    ASSERT_EQ(ingest(book, {known}).ordered, 1u);

    std::vector<PreparedEvent> three;
    for (int i = 0; i < 3; ++i) three.push_back(a.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso())));
    // Three new events would make 2,000,001 rows: refused before any is written.
    EXPECT_EQ(outcome([&] { ingest(book, three); }), kCapacityMessage);
    // The one event is `known`; the filled rows exist in `nodes` alone.
    EXPECT_EQ(book.count("events"), 1);
    // A known event and a repeat take no room; two new ones fill the log exactly.
    const store::IngestOutcome out = ingest(book, {known, three[0], three[0], three[1]});
    // Of the four given, `known` is stored already and `three[0]` comes twice, so two are new:
    // 1,999,998 + 2 = 2,000,000.
    EXPECT_EQ(out.ordered, 2u);
    EXPECT_EQ(book.count("nodes"), 2000000);
    // With the log exactly full, a single new event is already one too many.
    EXPECT_EQ(outcome([&] { ingest(book, {three[2]}); }), kCapacityMessage);
}

TEST(Ingest, AuthorsAreCheckedBeforeAnythingIsStored) {
    Logbook book;
    Author a = author_a(), stranger = author_b();
    join(book, {&a});
    const PreparedEvent good = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent foreign = stranger.make(kY, EventType::QsoCreated, Change::put(qso()));
    // `foreign` comes from an author who never joined this book. `good` stands before it and is
    // still not stored, because the check covers the whole batch before the first write.
    EXPECT_EQ(outcome([&] { ingest(book, {good, foreign}); }), "event author not authorized");
    // The third argument says that the events were signed here. It spares the signature check, but
    // not the check of the author.
    EXPECT_EQ(outcome([&] { ingest(book, {good, foreign}, true); }), "event author not authorized");
    EXPECT_EQ(book.count("events"), 0);

    PreparedEvent forged = a.make(kY, EventType::QsoCreated, Change::put(qso()));
    // Replaces the first hex digit by a different one, `a` by `b` and anything else by `a`, so the
    // signature always changes and keeps its length.
    forged.event.signature[0] = forged.event.signature[0] == 'a' ? 'b' : 'a';
    // `rfind` with position 0 finds the text only at the start, so this tests the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(outcome([&] { ingest(book, {good, forged}); }).rfind("signature error", 0), 0u);
    EXPECT_EQ(book.count("events"), 0);
    // Signed here: the signature is not checked again.
    EXPECT_EQ(ingest(book, {good, forged}, true).ordered, 2u);
}

TEST(Ingest, EventsOfARevokedDeviceForceARebuild) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    const PreparedEvent early = b.make(kX, EventType::QsoCreated, Change::put(qso()));
    ingest(book, {early});
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 2);  // incremental: its own buckets
    // Sets the frontier of `b` at sequence 1 with the digest of `early`: what `b` wrote up to
    // there still counts, what comes after does not.
    revoke(book, b, 1, hex(early));
    const std::string version = book.value("SELECT json FROM meta WHERE id='views_version'");

    const PreparedEvent late = b.make(kY, EventType::QsoCreated, Change::put(qso()));
    // An event that does not count is still placed and included in `ordered`; it shows up below as
    // a node with `valid` 0.
    EXPECT_EQ(ingest(book, {late}).ordered, 1u);
    // Rebuilt: every bucket dirty, a new version; the rebuild judged the event beyond the frontier.
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8192);
    EXPECT_NE(book.value("SELECT json FROM meta WHERE id='views_version'"), version);
    EXPECT_EQ(book.rows("SELECT sequence, valid FROM nodes ORDER BY ord"), (std::vector<std::string>{"1|1", "2|0"}));
    // kY has no view, since its only event is not valid.
    EXPECT_EQ(book.rows("SELECT id FROM views"), (std::vector<std::string>{kX.str()}));
}

// X created and moved to the trash by `a`, then erased.
struct ErasedContact {
    PreparedEvent created, deleted, purge;
};

// Makes the three events without storing them. Each names the one before as its parent, and the
// purge lists an entry for both erased events, so a book that gets the purge alone can put stubs
// in their place. The purge has to be made last because it needs the digests of the other two.
ErasedContact erase_contact(Author& a, const Uuid& contact) {
    ErasedContact x{a.make(contact, EventType::QsoCreated, Change::put(qso())), {}, {}};
    x.deleted = a.make(contact, EventType::QsoDeleted, Change::deletion(), {hex(x.created)});
    std::vector<store::ErasedEvent> erased{*store::erased_event_of(x.created.event, hex(x.created)),
                                           *store::erased_event_of(x.deleted.event, hex(x.deleted))};
    x.purge = a.make(contact, EventType::QsoPurged, Change::purge(erased), {hex(x.deleted)});
    return x;
}

TEST(Ingest, APurgeIsStoredAndRebuilt) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const ErasedContact x = erase_contact(a, kX);
    ingest(book, {x.created, x.deleted});
    EXPECT_EQ(book.count("views"), 1);

    EXPECT_EQ(ingest(book, {x.purge}).ordered, 1u);
    EXPECT_EQ(book.count("views"), 0);
    // The texts of the two erased events are gone from `events`; only the purge itself is kept
    // there.
    EXPECT_EQ(book.rows("SELECT id FROM events"), (std::vector<std::string>{hex(x.purge)}));
    // Kind, stub and valid of each node. The erased events keep their nodes, so the purge still
    // finds its parent and its predecessor in the log.
    EXPECT_EQ(book.rows("SELECT kind, stub, valid FROM nodes ORDER BY ord"),
              (std::vector<std::string>{"put|1|1", "delete|1|1", "purge|0|1"}));

    // The original of an erased event arrives again: it replaces a stub, so the log is rebuilt,
    // and the purge erases it once more.
    const std::string version = book.value("SELECT json FROM meta WHERE id='views_version'");
    EXPECT_EQ(ingest(book, {x.created}).ordered, 1u);
    EXPECT_NE(book.value("SELECT json FROM meta WHERE id='views_version'"), version);
    EXPECT_EQ(book.count("events"), 1);
    EXPECT_EQ(book.value("SELECT stub FROM nodes WHERE digest=x'" + hex(x.created) + "'"), "1");

    // A new contact afterwards is applied event by event.
    const std::string rebuilt = book.value("SELECT json FROM meta WHERE id='views_version'");
    ingest(book, {a.make(kY, EventType::QsoCreated, Change::put(qso()))});
    // The unchanged version is what tells an event applied on its own from a rebuild.
    EXPECT_EQ(book.value("SELECT json FROM meta WHERE id='views_version'"), rebuilt);
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8192);  // nothing refreshed them yet
}

TEST(Ingest, AReceivedPurgeIsOrderedAfterTheStubsItNames) {
    Author a = author_a();
    const ErasedContact x = erase_contact(a, kX);
    {
        // The peer sends only the purge; the erased events it names become stubs before it.
        Logbook book;
        join(book, {&a});
        const store::IngestOutcome out = ingest(book, {x.purge});
        EXPECT_TRUE(out.deferred.empty());
        // Three nodes result, but only the offered event counts as ordered; the stubs made from
        // its list do not.
        EXPECT_EQ(out.ordered, 1u);
        EXPECT_EQ(book.rows("SELECT kind, stub FROM nodes ORDER BY ord"),
                  (std::vector<std::string>{"put|1", "delete|1", "purge|0"}));
    }
    {
        // Here the erased chain reaches back to an event this logbook lacks: the stubs cannot
        // be ordered, so neither can the purge.
        Author c = author_a();
        // `first` opens the chain of `c`, so `late.created` has it as its previous event. The
        // purge lists only the two events it erases and cannot supply that link.
        const PreparedEvent first = c.make(kY, EventType::QsoCreated, Change::put(qso()));
        const ErasedContact late = erase_contact(c, kX);
        Logbook book;
        join(book, {&c});
        const store::IngestOutcome out = ingest(book, {late.purge});
        EXPECT_EQ(out.ordered, 0u);
        EXPECT_EQ(digests(out.deferred), (std::vector<std::string>{hex(late.purge)}));
        EXPECT_EQ(book.count("nodes"), 0);
        // With the missing event it goes through.
        EXPECT_EQ(ingest(book, {late.purge, first}).ordered, 2u);
        // Four nodes now: `first`, the two stubs and the purge. `ordered` was 2, for the two
        // events given.
        EXPECT_EQ(book.count("nodes WHERE stub=1"), 2);
    }
}

TEST(Ingest, ProgressOnTheCallingThread) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    // With one processor the reports come from this thread in a fixed order, so the exact list can
    // be compared.
    ForcedProcessorCount one(1u);
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent e2 = a.make(kY, EventType::QsoCreated, Change::put(qso()));
    ProgressCalls calls;
    ingest(book, {e1});
    const PreparedEvent e3 = a.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()));
    store::in_transaction(book.db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
        return prepare_events(c, collection_context(), envelopes({e1, e2, e2, e3}), false, false, recorder(calls));
    });
    // Four given, one known and one repeated: two kept. Digests (1, 0, 4), (1, 2, 4); author
    // check (1, 2, 4), (1, 3, 4); then saving the two.
    EXPECT_EQ(calls, (ProgressCalls{{1, 0, 4}, {1, 2, 4}, {1, 2, 4}, {1, 3, 4}, {2, 0, 2}, {2, 2, 2}}));
}

TEST(Ingest, TheSameLogGivesTheSameStateOnOneOrEightProcessors) {
    Author a = author_a(), b = author_b();
    const std::vector<PreparedEvent> log = varied_log(a, b, 10000);
    auto run = [&](unsigned processors, Logbook& book) {
        // Fresh objects with the same identities as `a` and `b`. They only let the two authors in
        // and make no events.
        const Author ga = author_a(), gb = author_b();
        join(book, {&ga, &gb});
        // Lasts until the end of this run, so the second run can set its own count.
        ForcedProcessorCount forced(processors);
        const store::IngestOutcome out = store::in_transaction(
            book.db, store::Transaction::Begin::Immediate,
            [&](store::Connection& c) { return prepare_events(c, collection_context(), envelopes(log), false, false, {}); });
        EXPECT_TRUE(out.deferred.empty());
        EXPECT_EQ(out.ordered, log.size());
    };
    Logbook one, eight;
    run(1, one);
    run(8, eight);
    EXPECT_EQ(one.count("nodes"), 10000);
    // Every column is compared, `ord` included: an order that is equally valid but different on
    // eight processors would fail here.
    EXPECT_EQ(one.rows("SELECT * FROM nodes ORDER BY ord"), eight.rows("SELECT * FROM nodes ORDER BY ord"));
    EXPECT_EQ(one.rows("SELECT * FROM views ORDER BY id"), eight.rows("SELECT * FROM views ORDER BY id"));
    // The log must really have produced views in states 1 and 2; otherwise the comparison above
    // would have covered less than it seems to.
    EXPECT_GT(one.count("views WHERE state=1"), 0);
    EXPECT_GT(one.count("views WHERE state=2"), 0);
    EXPECT_EQ(refresh_state_hash(one.db, collection_context()), refresh_state_hash(eight.db, collection_context()));
}

}  // namespace
}  // namespace vantrel::projection
