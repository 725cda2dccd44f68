/*
 * Checks how a logbook tells a peer what it holds and works out what to send back. A knowledge
 * vector gives the furthest point reached per device; inside an Inventory it goes to
 * collect_delta, which turns it into a DeltaPlan, and load_events_json then takes batches off that
 * plan until `more` is false. The plan is used up as it is read, so one that is to be read from
 * the start again has to be collected anew. Author objects carry their own chain position, so
 * events have to be made in the order in which they are to follow each other.
 */
#include "projection/sync_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "projection/state_hash.h"
#include "projection/tests/collection_fixtures.h"
#include "store/verify_bundle.h"
#include "store/versioned.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;
using store::Change;
using store::EventType;
using store::PreparedEvent;

const Uuid kX = Uuid::parse("c1000000-0000-4000-8000-000000000001");
// Typed as size_t so that the size sums stay in whole bytes: 3 * kMiB / 2 is exactly 1572864.
constexpr size_t kMiB = 1024 * 1024;

// Recomputes the digests from the signed events themselves, so a comparison with the made events
// checks the content that travelled as well as its order.
std::vector<std::string> digests(const std::vector<store::SignedEvent>& events) {
    std::vector<std::string> out;
    for (const store::SignedEvent& e : events) out.push_back(store::event_digest(e));
    return out;
}

// Gives a digest in capitals, to show that frontier hashes are accepted and compared whatever
// their case. The lambda takes an unsigned char because std::toupper is undefined for negative
// values.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

TEST(DeviceHead, IsTheHighestSequenceStubOrNot) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    // A grant alone gives a device no head; it takes a node of its chain.
    EXPECT_FALSE(device_head(book.db, a.id));

    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    // Two links are at work here. The braces name the earlier events of the entity that this one
    // builds on, which may be another device's, while the link to the device's own previous event
    // comes from the Author.
    const PreparedEvent e2 = a.make(kX, EventType::QsoDeleted, Change::deletion(), {hex(e1)});
    ingest(book, {e1, e2});
    std::optional<store::DeviceHead> head = device_head(book.db, a.id);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->device, a.id);
    EXPECT_EQ(head->sequence, 2u);
    EXPECT_EQ(head->digest, e2.digest);
    EXPECT_EQ(head->previous, e1.digest);

    // Once erased, the purge that follows the stubs is the head.
    std::vector<store::ErasedEvent> erased{*store::erased_event_of(e1.event, hex(e1)),
                                           *store::erased_event_of(e2.event, hex(e2))};
    // The purge carries both erased events, so their places in the chain stay known, and is itself
    // the third event of a's chain.
    const PreparedEvent purge = a.make(kX, EventType::QsoPurged, Change::purge(erased), {hex(e2)});
    ingest(book, {purge});
    head = device_head(book.db, a.id);
    EXPECT_EQ(head->sequence, 3u);
    EXPECT_EQ(head->digest, purge.digest);

    // A head that is a stub: b's chain as a peer erased it, received without its events.
    Author c = author_b();
    // `c` is the same device as `b` with a chain of its own starting at sequence 1. Since `b`
    // makes nothing in this test, the two do not collide. Neither c1 nor c2 is ingested; the book
    // learns of them through the purge.
    const PreparedEvent c1 = c.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent c2 = c.make(c1.event.body.entity_id, EventType::QsoDeleted, Change::deletion(), {hex(c1)});
    std::vector<store::ErasedEvent> erased_c{*store::erased_event_of(c1.event, hex(c1)),
                                             *store::erased_event_of(c2.event, hex(c2))};
    // The purge is made by a, so b's last node is the stub of c2.
    const PreparedEvent purge_c = a.make(c1.event.body.entity_id, EventType::QsoPurged, Change::purge(erased_c), {hex(c2)});
    ingest(book, {purge_c});
    head = device_head(book.db, b.id);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->digest, c2.digest);
    // Digests are stored as bytes, hence the x'...' literal around the hex.
    EXPECT_EQ(book.value("SELECT stub FROM nodes WHERE digest=x'" + hex(c2) + "'"), "1");
    // Stubs are frontiers but never offered.
    EXPECT_EQ(knowledge_vector(book.db).at(b.id), (Frontier{2, hex(c2)}));
    // An empty map stands for a peer that has nothing. Of the six nodes, the four stubs of e1, e2,
    // c1 and c2 are left out and the two purges remain, in the order they were applied.
    EXPECT_EQ(events_after_frontier(book.db, {}), (std::vector<std::string>{hex(purge), hex(purge_c)}));
}

// One direction of a synchronisation: `to` sends its inventory, `from` its delta batch by
// batch, and `to` applies each as a received bundle does (a new revocation forces a rebuild).
void deliver(Logbook& from, Logbook& to) {
    // Just the event frontiers are filled in. Grants in the bundle are not applied below either,
    // so the receiver must have joined the same devices beforehand.
    Inventory inventory;
    inventory.events.devices = knowledge_vector(to.db);
    // The plan is fixed once, from the receiver's state before the first batch; the loop then
    // works it off without asking for the frontiers again.
    DeltaPlan plan = collect_delta(from.db, inventory);
    for (;;) {
        DeltaBatch batch = load_events_json(plan, from.db);
        store::in_transaction(to.db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
            // Tells prepare_events whether to rebuild. put_revocation stands left of the || so
            // that it runs for each record; with the flag on the left, the records after the first
            // new one would be skipped and not stored.
            bool revoked = false;
            for (const store::SignedRevocation& r : batch.bundle.revocations)
                revoked = store::put_revocation(c, r.body.device.str(), r) || revoked;
            return prepare_events(c, collection_context(), std::move(batch.bundle.events), false, revoked, {});
        });
        // Moving the events out of the bundle leaves `more` untouched, so it can still be read
        // here.
        if (!batch.more) return;
    }
}

// Storing the revocation does not by itself redo what was already projected. The empty ingest adds
// no events and is there to force the rebuild that takes the revocation into account.
void rebuild_after_revocation(Logbook& book, const Author& revoked) {
    revoke(book, revoked);
    ingest(book, {}, false, /*force_rebuild=*/true);
}

TEST(KnowledgeVector, AnErasureUndoneByARevocationConvergesInEitherOrder) {
    // A creates X; B deletes and erases it; the administrator revokes B with nothing kept valid.
    Author a = author_a(), b = author_b();
    const PreparedEvent created = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent deleted = b.make(kX, EventType::QsoDeleted, Change::deletion(), {hex(created)});
    const std::vector<store::ErasedEvent> erased{*store::erased_event_of(created.event, hex(created)),
                                                 *store::erased_event_of(deleted.event, hex(deleted))};
    const PreparedEvent purged = b.make(kX, EventType::QsoPurged, Change::purge(erased), {hex(deleted)});

    enum class Order { erasure_first, revocation_first };
    // Brings a logbook to the same three events and one revocation in either order. `created` goes
    // in first both times, since b's deletion builds on it.
    auto replica = [&](Logbook& book, Order order) {
        join(book, {&a, &b});
        ingest(book, {created});
        if (order == Order::erasure_first) {
            ingest(book, {deleted, purged});
            rebuild_after_revocation(book, b);
        } else {
            rebuild_after_revocation(book, b);
            ingest(book, {deleted, purged});
        }
    };
    const struct {
        const char* what;
        Order d, e;
        bool x_survives;
    } cases[] = {
        {"D erased first, E learnt the revocation first", Order::erasure_first, Order::revocation_first, true},
        {"both learnt the revocation first", Order::revocation_first, Order::revocation_first, true},
        // Both took the erasure, and each kept the content apart while a revocation could still
        // undo it: X comes back on both.
        {"both erased first", Order::erasure_first, Order::erasure_first, true},
    };
    for (const auto& c : cases) {
        // Each case runs in both directions, because the side that receives first answers with a
        // state already changed by the other's events and revocations.
        for (bool d_starts : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (d_starts ? ", D syncs first" : ", E syncs first"));
            Logbook d, e;
            replica(d, c.d);
            replica(e, c.e);
            if (d_starts) {
                // The first argument sends and the second receives: d catches up from e, then e
                // from the updated d.
                deliver(e, d);
                deliver(d, e);
            } else {
                deliver(d, e);
                deliver(e, d);
            }
            // The hash covers the tables as a whole; the row comparisons after it show which part
            // differs when it fails.
            EXPECT_EQ(refresh_state_hash(d.db, collection_context()), refresh_state_hash(e.db, collection_context()));
            EXPECT_EQ(d.rows("SELECT id FROM events ORDER BY id"), e.rows("SELECT id FROM events ORDER BY id"));
            EXPECT_EQ(d.rows("SELECT stored_text(json) FROM views"), e.rows("SELECT stored_text(json) FROM views"));
            EXPECT_EQ(d.count("views"), c.x_survives ? 1 : 0);
            // A device that had nothing gets every event held here, also of a chain whose own
            // frontier stops early.
            Logbook fresh;
            join(fresh, {&a, &b});
            // The new device knows of the revocation before the first event arrives, so b's events
            // reach it as those of a revoked device and must be taken in all the same.
            revoke(fresh, b);
            deliver(d, fresh);
            EXPECT_EQ(fresh.rows("SELECT id FROM events ORDER BY id"), d.rows("SELECT id FROM events ORDER BY id"));
            if (c.x_survives) {
                // X's history is whole again: its creation and the revoked device's changes.
                EXPECT_EQ(d.count("events"), 3);
                EXPECT_EQ(d.count("nodes WHERE stub=1"), 0);
                // Once in step, neither side has anything more for the other.
                Inventory of_e;
                of_e.events.devices = knowledge_vector(e.db);
                // e's frontiers are read after both deliveries, so an empty plan means that a
                // further round would send no events.
                EXPECT_TRUE(collect_delta(d.db, of_e).digests.empty());
            }
        }
    }
}

// A device needs both a grant and a node to appear in the vector; each half is taken away in turn.
TEST(KnowledgeVector, CoversGrantedDevicesWithNodes) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    EXPECT_TRUE(knowledge_vector(book.db).empty());
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    ingest(book, {e1});
    EXPECT_EQ(knowledge_vector(book.db), (FrontierMap{{a.id, Frontier{1, hex(e1)}}}));

    // b's events are in the graph, but once its grant is gone it has no frontier and its
    // events are not offered.
    const PreparedEvent f1 = b.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso()));
    ingest(book, {f1});
    EXPECT_EQ(knowledge_vector(book.db).size(), 2u);
    // Deletes the row directly, leaving b's node and event in place, so the change in the results
    // below can come from the missing grant alone.
    book.db.exec("DELETE FROM grants WHERE id='" + b.id.str() + "'");
    EXPECT_EQ(knowledge_vector(book.db), (FrontierMap{{a.id, Frontier{1, hex(e1)}}}));
    EXPECT_EQ(events_after_frontier(book.db, {}), (std::vector<std::string>{hex(e1)}));
}

TEST(EventsAfterFrontier, FollowTheOrderOfApplicationAcrossDevices) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    std::vector<PreparedEvent> applied;
    for (int i = 0; i < 6; ++i) {
        // Picks a for i = 1 and 4 and b for the rest, so the two chains interleave and sorting by
        // device or by sequence would give a different list.
        Author& who = i % 3 == 1 ? a : b;
        applied.push_back(who.make(Uuid::random_v4(), EventType::QsoCreated, Change::put(qso())));
        // Ingested one at a time, which makes the order of application the order of making.
        ingest(book, {applied.back()});
    }
    std::vector<std::string> all;
    for (const PreparedEvent& p : applied) all.push_back(hex(p));
    EXPECT_EQ(events_after_frontier(book.db, {}), all);
    // b's events are 0, 2, 3, 5 (sequences 1..4); the peer has b up to 2 and a up to 1.
    EXPECT_EQ(events_after_frontier(book.db, {{b.id, 2}, {a.id, 1}}), (std::vector<std::string>{all[3], all[4], all[5]}));
    EXPECT_EQ(events_after_frontier(book.db, {{b.id, 4}, {a.id, 2}}), std::vector<std::string>{});
}

// A frontier needs a sequence from 1 to 2,000,000 and a hash of exactly 64 hex digits in either
// case, and a vector may name at most 64 devices. The cases sit on both sides of each limit.
TEST(KnowledgeVector, LimitsOfAPeersVector) {
    const std::string good(64, 'a');
    struct Case {
        uint64_t sequence;
        std::string hash;
        const char* outcome;
    };
    const Case cases[] = {
        {1, good, "ok"},
        {2'000'000, upper(good), "ok"},
        {0, good, "invalid knowledge vector frontier"},
        {2'000'001, good, "invalid knowledge vector frontier"},
        {1, std::string(63, 'a'), "invalid knowledge vector frontier"},
        {1, std::string(63, 'a') + "g", "invalid knowledge vector frontier"},
        {1, std::string(65, 'a'), "invalid knowledge vector frontier"},
    };
    for (const Case& c : cases) {
        KnowledgeVector v;
        v.devices[Uuid::random_v4()] = Frontier{c.sequence, c.hash};
        EXPECT_EQ(outcome([&] { check_knowledge_vector(v); }), c.outcome) << c.sequence << " " << c.hash;
    }
    KnowledgeVector many;
    // Random ids are distinct keys, so the map really grows to 64 entries, the largest size
    // accepted; the next one tips it over.
    for (int i = 0; i < 64; ++i) many.devices[Uuid::random_v4()] = Frontier{1, good};
    EXPECT_EQ(outcome([&] { check_knowledge_vector(many); }), "ok");
    many.devices[Uuid::random_v4()] = Frontier{1, good};
    EXPECT_EQ(outcome([&] { check_knowledge_vector(many); }), "knowledge vector too large");
}

TEST(CollectDelta, RefusesAForkAtThePeersFrontier) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    const PreparedEvent e2 = a.make(kX, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(e1)});
    ingest(book, {e1, e2});

    // Asks for the delta as a peer would that claims to hold a's chain up to `sequence`, ending in
    // `hash`.
    auto plan_for = [&](uint64_t sequence, std::string hash) {
        Inventory peer;
        peer.events.devices[a.id] = Frontier{sequence, std::move(hash)};
        return collect_delta(book.db, peer);
    };
    EXPECT_EQ(plan_for(1, hex(e1)).digests, (std::vector<std::string>{hex(e2)}));
    EXPECT_EQ(plan_for(1, upper(hex(e1))).digests, (std::vector<std::string>{hex(e2)}));
    // A sequence this logbook does not hold passes.
    EXPECT_TRUE(plan_for(7, std::string(64, 'c')).digests.empty());
    // e2 is a known event, but it sits at sequence 2. Claimed at sequence 1, where this book holds
    // e1, it means the peer has another chain.
    EXPECT_EQ(outcome([&] { plan_for(1, hex(e2)); }), "event chain fork at remote frontier");
    // The limits of the vector apply here too: sequence 0 is refused before the chain is looked
    // at, although the hash is a real one.
    EXPECT_EQ(outcome([&] { plan_for(0, hex(e1)); }), "invalid knowledge vector frontier");
}

TEST(CollectDelta, APeerThatLacksNothingGetsTheMembershipRecordsOnly) {
    Logbook book;
    Author a = author_a(), b = author_b();
    join(book, {&a, &b});
    revoke(book, b);
    const PreparedEvent e1 = a.make(kX, EventType::QsoCreated, Change::put(qso()));
    ingest(book, {e1});
    store::SignedSetting setting{store::SettingRecord{kCollection, "logbook_name", a.id, "2026-12-15T03:04:05.000Z", "Log"},
                                 a.device().signing_key, std::string(128, '0')};
    store::put_setting_record(book.db, "s1", setting);

    Inventory peer;
    peer.events.devices[a.id] = Frontier{1, hex(e1)};
    // Settings are matched by the id they are stored under, not by their name "logbook_name".
    peer.settings = {"s1"};
    DeltaPlan plan = collect_delta(book.db, peer);
    DeltaBatch batch = load_events_json(plan, book.db);
    // b's grant is still sent next to its revocation: revoking a device does not remove its grant.
    EXPECT_EQ(batch.bundle.grants.size(), 2u);
    EXPECT_EQ(batch.bundle.revocations.size(), 1u);
    EXPECT_TRUE(batch.bundle.settings.empty());
    EXPECT_TRUE(batch.bundle.events.empty());
    EXPECT_FALSE(batch.more);

    // A peer without the setting gets it; one that knows nothing gets the event as well.
    Inventory empty;
    plan = collect_delta(book.db, empty);
    batch = load_events_json(plan, book.db);
    ASSERT_EQ(batch.bundle.settings.size(), 1u);
    EXPECT_EQ(batch.bundle.settings[0], setting);
    EXPECT_EQ(digests(batch.bundle.events), (std::vector<std::string>{hex(e1)}));
    EXPECT_FALSE(batch.more);
    // Asked again after the end: an empty batch.
    batch = load_events_json(plan, book.db);
    EXPECT_TRUE(batch.bundle.grants.empty());
    EXPECT_TRUE(batch.bundle.events.empty());
    EXPECT_FALSE(batch.more);
}

// Places signed events of `a` with a comment of the given size in the log, bypassing the
// contact rules (which would refuse such a comment), as nodes numbered in the order given.
std::vector<std::string> place_large_events(Logbook& book, Author& a, const std::vector<size_t>& sizes) {
    std::vector<std::string> out;
    // New nodes are numbered after those already there; COALESCE turns the NULL of an empty table
    // into 0, so the first gets 1.
    int64_t ord = std::stoll(book.value("SELECT COALESCE(MAX(ord), 0) FROM nodes"));
    // Prepared once and reused in the loop. The fixed values describe a valid creation that is
    // neither a stub nor refused and has no parents, so the planner will offer it.
    store::Statement node = book.db.prepare(
        "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,"
        "refused,ord) VALUES (?,?,?,?,?,?,x'','put',1,0,1,0,?)");
    for (size_t size : sizes) {
        model::Qso q = qso();
        q.comment = std::string(size, 'x');
        // `next` supplies the sequence and the previous hash that are bound into the node below;
        // `seal` yields the digest and the text that is stored.
        const store::Event e = a.next(Uuid::random_v4(), EventType::QsoCreated, Change::put(q));
        const PreparedEvent p = a.seal(e);
        store::Statement event = book.db.prepare("INSERT INTO events(id,json) VALUES (?,?)");
        event.bind_digest(1, hex(p));
        event.bind_text(2, p.json);
        event.step();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        node.reset();
        node.bind_digest(1, hex(p));
        node.bind_uuid(2, a.id);
        node.bind_int64(3, static_cast<int64_t>(e.sequence));
        // The first event of a chain has no previous hash. Both branches bind, because a reset in
        // SQLite keeps the earlier values.
        if (e.previous_event_hash) node.bind_digest(4, *e.previous_event_hash);
        else node.bind_null(4);
        node.bind_uuid(5, e.entity_id);
        node.bind_uuid(6, e.event_id);
        node.bind_int64(7, ++ord);
        node.step();
        out.push_back(hex(p));
    }
    return out;
}

// Events per batch and the more flags, until the plan is spent.
std::vector<std::pair<size_t, bool>> batches(DeltaPlan& plan, Logbook& book) {
    std::vector<std::pair<size_t, bool>> out;
    for (;;) {
        // Taken before the check, so even a spent plan yields one entry, {0, false}.
        const DeltaBatch batch = load_events_json(plan, book.db);
        out.emplace_back(batch.bundle.events.size(), batch.more);
        if (!batch.more) return out;
    }
}

using Batches = std::vector<std::pair<size_t, bool>>;

TEST(LoadEventsJson, BatchesCloseAtThreeMebibytes) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const std::vector<std::string> placed = place_large_events(book, a, {2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB});
    DeltaPlan plan = collect_delta(book.db, Inventory{});
    EXPECT_EQ(plan.digests, placed);
    // An event is added as long as the batch is below 3 MiB. After one event it holds 2, so a
    // second joins and takes it to 4, which closes it; the fifth is left over.
    EXPECT_EQ(batches(plan, book), (Batches{{2, true}, {2, true}, {1, false}}));
    EXPECT_EQ(batches(plan, book), (Batches{{0, false}}));
}

TEST(LoadEventsJson, ALargeEventStartingABatchIsAlone) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    // The limit is tested before an event is added, not against its size, so a batch can overshoot
    // by its last event, as 1 + 4 does here.
    place_large_events(book, a, {4 * kMiB, 1 * kMiB, 4 * kMiB, 1 * kMiB});
    DeltaPlan plan = collect_delta(book.db, Inventory{});
    // 4 alone; 1 then 4 together (5 MiB); 1 alone at the end.
    EXPECT_EQ(batches(plan, book), (Batches{{1, true}, {2, true}, {1, false}}));
}

TEST(LoadEventsJson, TheFirstBatchCountsItsRecords) {
    Author a = author_a();
    auto with_setting = [&](Logbook& book, size_t value_size) {
        join(book, {&a});
        const store::SignedSetting setting{
            store::SettingRecord{kCollection, "note", a.id, "2026-12-15T03:04:05.000Z", std::string(value_size, 'v')},
            a.device().signing_key, std::string(128, '0')};
        store::put_setting_record(book.db, "s1", setting);
    };
    {
        // 1.5 MiB of records and a 2 MiB event reach the limit: the next event waits.
        Logbook book;
        with_setting(book, 3 * kMiB / 2);
        // A fresh author for each logbook starts the chain at sequence 1. Going on with one author
        // would begin the second book's chain in the middle.
        Author w = author_a();
        place_large_events(book, w, {2 * kMiB, 2 * kMiB, 2 * kMiB});
        DeltaPlan plan = collect_delta(book.db, Inventory{});
        // Greater, not equal, because the grant and the fields around the setting's value count as
        // well.
        EXPECT_GT(plan.record_bytes, 3 * kMiB / 2);
        // The last batch also passes the limit with 2 + 2 MiB, yet `more` is false since nothing
        // is left in the plan.
        EXPECT_EQ(batches(plan, book), (Batches{{1, true}, {2, false}}));
    }
    {
        // Records that reach the limit alone travel without events.
        Logbook book;
        with_setting(book, 3 * kMiB + 10);
        Author w = author_a();
        place_large_events(book, w, {1 * kMiB, 1 * kMiB});
        DeltaPlan plan = collect_delta(book.db, Inventory{});
        EXPECT_EQ(batches(plan, book), (Batches{{0, true}, {2, false}}));
    }
}

TEST(LoadEventsJson, ManyRecordsAreSpreadOverBatchesBeforeTheEvents) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    for (int i = 0; i < 5; ++i) {
        const store::SignedSetting setting{store::SettingRecord{kCollection, "note" + std::to_string(i), a.id,
                                                                "2026-12-15T03:04:05.000Z", std::string(2 * kMiB, 'v')},
                                           a.device().signing_key, std::string(128, '0')};
        store::put_setting_record(book.db, "s" + std::to_string(i), setting);
    }
    Author w = author_a();
    place_large_events(book, w, {kMiB / 2, kMiB / 2});
    DeltaPlan plan = collect_delta(book.db, Inventory{});
    // 10 MiB of settings: two per batch (the second reaches the limit), the fifth joined by the
    // events until they reach it too. Grants and revocations come in the first batch.
    std::vector<std::tuple<size_t, size_t, size_t, bool>> seen;  // grants, settings, events, more
    for (;;) {
        const DeltaBatch batch = load_events_json(plan, book.db);
        seen.emplace_back(batch.bundle.grants.size(), batch.bundle.settings.size(), batch.bundle.events.size(), batch.more);
        if (!batch.more) break;
    }
    // In the last batch the setting's 2 MiB leave room for the first half MiB; at about 2.5 the
    // second still fits in, and the plan ends there. The single grant is not repeated after the
    // first batch.
    EXPECT_EQ(seen, (std::vector<std::tuple<size_t, size_t, size_t, bool>>{{1, 2, 0, true}, {0, 2, 0, true}, {0, 1, 2, false}}));
}

TEST(LoadEventsJson, APlannedEventWithoutItsTextEndsTheBatch) {
    Logbook book;
    Author a = author_a();
    join(book, {&a});
    const std::vector<std::string> placed = place_large_events(book, a, {10, 10});
    DeltaPlan plan = collect_delta(book.db, Inventory{});
    // The node stays and the plan already names the digest, so the gap shows when the text is
    // loaded. The first event is intact, but the call fails as a whole.
    book.db.exec("DELETE FROM events WHERE id=x'" + placed[1] + "'");
    EXPECT_EQ(outcome([&] { load_events_json(plan, book.db); }), "event " + placed[1] + " is not stored");

    // The first plan was partly worked through, so a new one starts over from placed[0]. The text
    // of placed[1] is still gone, but the damaged first event is reached before it.
    DeltaPlan again = collect_delta(book.db, Inventory{});
    book.db.exec("UPDATE events SET json='[]' WHERE id=x'" + placed[0] + "'");
    // '[]' is valid JSON but not an event. The expected message is taken from the reader itself,
    // which shows that its error is passed on unchanged.
    EXPECT_EQ(outcome([&] { load_events_json(again, book.db); }), outcome([] { store::read_signed_event_json("[]"); }));
}

}  // namespace
}  // namespace vantrel::projection
