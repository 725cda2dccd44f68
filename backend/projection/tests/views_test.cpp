/*
 * Drives one contact's event graph through the writer and checks the row it leaves in the views
 * table: heads, deletion and conflict flags, state, change number. Events come from two test
 * authors and enter either through apply, which validates them and refreshes the views in one
 * transaction, or through store_node, which places a node with a chosen validity and leaves the
 * views alone. The tests then read the row back through the store or with plain SQL. Later tests
 * call the view builders, the text reader and the counters directly, without a batch of events.
 */
#include "projection/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "json/writer.h"
#include "projection/apply.h"
#include "projection/feed.h"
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

// Runs one batch in its own write transaction, so each call stands for one arrival of events. When
// validate_and_apply throws, the commit is never reached and the exception goes on to the test.
void apply(Logbook& lb, std::vector<PreparedEvent> batch) {
    store::Transaction tx(lb.db, store::Transaction::Begin::Immediate);
    validate_and_apply(lb.db, std::move(batch), {});
    tx.commit();
}

// Throws when the contact has no row, so a missing view ends the test instead of dereferencing an
// empty optional.
store::QsoView view_of(Logbook& lb, const Uuid& id) {
    std::optional<store::QsoView> v = store::get_view_row(lb.db, id);
    if (!v) throw std::runtime_error("no view");
    return *v;
}

// The state column as text: "0" for a single head with content, "1" for a single head that is a
// deletion, "2" for more than one head, whether or not one of them deletes.
std::string state_of(Logbook& lb, const Uuid& id) { return lb.value("SELECT state FROM views WHERE id='" + id.str() + "'"); }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Keeps the order of the variants, so a comparison with a sorted list checks the order of the
// heads as well as their set.
std::vector<std::string> heads(const store::QsoView& v) {
    std::vector<std::string> out;
    for (const store::Variant& x : v.variants) out.push_back(x.head);
    return out;
}

// Stores an event and its node directly, as the rebuild does (here: to place invalid or erased nodes).
void store_node(Logbook& lb, const PreparedEvent& p, bool valid, bool stub = false, bool with_text = true) {
    // Without the text only the node exists, which is how the tests stage an erased event or one
    // whose content is missing.
    if (with_text) {
        store::Statement st = lb.db.prepare("INSERT INTO events(id,json) VALUES (?,?)");
        st.bind_digest(1, hex(p));
        st.bind_text(2, p.json);
        st.step();
    }
    const store::Event& e = p.event.body;
    std::vector<Digest> parents;
    for (const std::string& s : e.parents) parents.push_back(read_digest(s));
    std::optional<Digest> previous;
    if (e.previous_event_hash) previous = read_digest(*e.previous_event_hash);
    // The caller decides valid and stub, nothing is judged here. The last argument numbers the
    // nodes upward from 1, which works because these tests never remove one.
    insert_node(lb.db,
                GraphNode{p.digest, e.device_id, e.sequence, previous, e.entity_id, e.event_id, parents, e.payload.kind,
                          e.event_type == EventType::QsoCreated, stub, valid, false},
                lb.count("nodes") + 1);
}

TEST(ContactViews, ConflictResolutionAndTrash) {
    Logbook lb;
    Author a = author_a();
    Author b = author_b();
    const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    apply(lb, {a1});
    EXPECT_EQ(state_of(lb, kC1), "0");

    // Two edits of the same head on two devices: two heads in digest order.
    const PreparedEvent a2 = a.make(kC1, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(a1)});
    // Names a1 and not a2 as its parent, so neither edit supersedes the other and both stay heads.
    const PreparedEvent b1 = b.make(kC1, EventType::QsoUpdated, Change::put(qso("DL3BB")), {hex(a1)});
    apply(lb, {a2, b1});
    store::QsoView v = view_of(lb, kC1);
    EXPECT_EQ(state_of(lb, kC1), "2");
    EXPECT_TRUE(v.conflict);
    EXPECT_FALSE(v.deleted);
    ASSERT_EQ(v.variants.size(), 2u);
    EXPECT_EQ(heads(v), sorted({hex(a2), hex(b1)}));
    // Which edit comes first depends on the digests, so the expected author and call are chosen by
    // each variant's head and not by its position.
    for (const store::Variant& x : v.variants) {
        EXPECT_EQ(x.author, x.head == hex(a2) ? a.id : b.id);
        EXPECT_EQ(x.change.qso.call, x.head == hex(a2) ? "DL2AA" : "DL3BB");
    }

    // A resolution naming both brings the contact back to one head.
    const PreparedEvent a3 = a.make(kC1, EventType::ConflictResolved, Change::put(qso("DL4CC")), sorted({hex(a2), hex(b1)}));
    apply(lb, {a3});
    v = view_of(lb, kC1);
    EXPECT_EQ(state_of(lb, kC1), "0");
    EXPECT_EQ(heads(v), std::vector<std::string>{hex(a3)});
    EXPECT_FALSE(v.conflict);

    // A deletion as the only head: the trash.
    const PreparedEvent a4 = a.make(kC1, EventType::QsoDeleted, Change::deletion(), {hex(a3)});
    apply(lb, {a4});
    v = view_of(lb, kC1);
    EXPECT_EQ(state_of(lb, kC1), "1");
    EXPECT_TRUE(v.deleted);
    EXPECT_FALSE(v.conflict);
    EXPECT_EQ(v.variants.at(0).change, Change::deletion());

    // A deletion beside an edit made elsewhere from the same head: deleted and in conflict.
    const PreparedEvent b2 = b.make(kC1, EventType::QsoUpdated, Change::put(qso("DL5DD")), {hex(a3)});
    // The edit's parent a3 is no head any more, but a4 does not descend from b2 nor b2 from a4.
    // The late edit therefore stands beside the deletion and does not bring the contact back by
    // itself.
    apply(lb, {b2});
    v = view_of(lb, kC1);
    EXPECT_EQ(state_of(lb, kC1), "2");
    EXPECT_TRUE(v.deleted);
    EXPECT_TRUE(v.conflict);
    // A contact that is both deleted and in conflict is counted once, under conflict, and not in
    // the trash as well.
    EXPECT_EQ(view_state_counts(lb.db), (LogCounts{0, 0, 1}));

    // Restoring from both heads (one of them the deletion) resolves it.
    const PreparedEvent a5 = a.make(kC1, EventType::ConflictResolved, Change::restore(qso()), sorted({hex(a4), hex(b2)}));
    apply(lb, {a5});
    EXPECT_EQ(state_of(lb, kC1), "0");
    // The change number rises by one per batch and not per event: a1 gives 1, a2 with b1 gives 2,
    // a3 gives 3, a4 gives 4, b2 gives 5 and a5 gives 6.
    EXPECT_EQ(lb.value("SELECT changed FROM views"), "6");
}

TEST(ContactViews, InvalidNodesNeitherHeadsNorHiding) {
    Logbook lb;
    Author a = author_a();
    Author b = author_b();
    const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    apply(lb, {a1});
    const std::string json = lb.value("SELECT stored_text(json) FROM views");
    const std::string digest = lb.value("SELECT stored_digest(digest) FROM views");
    // A child the whole-log check marked invalid does not hide its valid parent.
    store_node(lb, b.make(kC1, EventType::QsoUpdated, Change::put(qso("DL9ZZ")), {hex(a1)}), false);

    // Refreshing the contact rewrites it unchanged but for its change number.
    ApplyBatch batch;
    // store_node tells nobody what it changed, so the contact is named as touched by hand.
    batch.touched.push_back(TouchedContact{kC1, {}});
    EXPECT_FALSE(refresh_views(lb.db, batch));
    // State stays 0 and the change number goes from 1 to 2, although text and digest are the same
    // as before.
    EXPECT_EQ(lb.rows("SELECT stored_text(json), stored_digest(digest), state, changed FROM views"),
              std::vector<std::string>{json + "|" + digest + "|0|2"});
    // The dirty bucket of the views table carries the first three characters of the contact's id,
    // c10 for kC1.
    EXPECT_EQ(batch.dirty, (DirtyBuckets{{"views", "c10"}}));
}

TEST(ContactViews, AChangeBuiltOnOneThatDoesNotCountIsShown) {
    Logbook lb;
    Author a = author_a();
    Author b = author_b();
    // A creation judged invalid, with a views row left from before that judgement.
    const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
    // Placed directly with its verdict, since going through apply would have the creation judged
    // anew.
    store_node(lb, a1, false);
    lb.db.exec("INSERT INTO views(id,json,digest,state,changed) VALUES ('" + kC1.str() + "','{}','',0,1)");
    bump_views_version(lb.db);  // a version to compare with
    const std::optional<Uuid> before = store::get_views_version(lb.db);

    // A change of a device in good standing on top of it counts and is the one head; a contact
    // without a row gets one, and as nothing is deleted the version stays.
    const Uuid other = Uuid::random_v4();
    // A third author with an id and secret of its own, so that its creation belongs to neither
    // chain of a or b.
    Author d{Uuid::parse("0d000000-0000-4000-8000-00000000000d"), std::string(64, '8')};
    const PreparedEvent c1 = d.make(other, EventType::QsoCreated, Change::put(qso()));
    store_node(lb, c1, false);
    const PreparedEvent on_c1 = b.make(other, EventType::QsoUpdated, Change::put(qso()), {hex(c1)});
    apply(lb, {on_c1});
    EXPECT_EQ(lb.value("SELECT json_extract(stored_text(json), '$.variants[0].head') FROM views WHERE id='" + other.str() + "'"),
              hex(on_c1));
    const PreparedEvent on_a1 = a.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(a1)});
    apply(lb, {on_a1});
    EXPECT_EQ(lb.value("SELECT json_extract(stored_text(json), '$.variants[0].head') FROM views WHERE id='" + kC1.str() + "'"),
              hex(on_a1));
    // The stale row of kC1 was replaced in place and the other contact gained one, which makes
    // two.
    EXPECT_EQ(lb.count("views"), 2);
    EXPECT_EQ(store::get_views_version(lb.db), before);
}

// The same three events reach one logbook in a single batch and the other one by one, with the
// deletion ahead of the edit. The row must depend on the graph alone, not on grouping or arrival
// order.
TEST(ContactViews, SameHeadsGiveTheSameRowOnTwoDevices) {
    Author a = author_a();
    Author b = author_b();
    model::Qso q = qso();
    q.fields = {{"STATE", "MA"}, {"CQZ", "5"}};
    q.references = {model::Reference{"POTA", "K-0001", model::Side::Remote}};
    const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(q));
    const PreparedEvent a2 = a.make(kC1, EventType::QsoUpdated, Change::put(qso("DL2AA")), {hex(a1)});
    const PreparedEvent b1 = b.make(kC1, EventType::QsoDeleted, Change::deletion(), {hex(a1)});
    Logbook one, two;
    apply(one, {a1, a2, b1});
    apply(two, {a1});
    apply(two, {b1});
    apply(two, {a2});
    // The changed column is left out because it counts local batches: one here, three on the other
    // side.
    EXPECT_EQ(one.rows("SELECT id, json, digest, state FROM views"), two.rows("SELECT id, json, digest, state FROM views"));
    const std::string json = one.value("SELECT stored_text(json) FROM views");
    // The Python script works out the canonical text and its digest independently, so the stored
    // row is not checked only against the code that wrote it.
    EXPECT_EQ(run_python(kCanonicalScript, json), json + "\n" + one.value("SELECT stored_digest(digest) FROM views"));
}

TEST(ContactViews, ErasedOrMissingHeadsFailTheBatch) {
    {
        Logbook lb;
        Author a = author_a();
        const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
        apply(lb, {a1});
        // An erased sibling head: such contacts are projected by the rebuild only.
        store_node(lb, author_b().make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(a1)}), true, true, false);
        EXPECT_EQ(outcome([&] { apply(lb, {a.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(a1)})}); }),
                  "erased contacts are rebuilt in full");
    }
    {
        Logbook lb;
        Author a = author_a();
        const PreparedEvent a1 = a.make(kC1, EventType::QsoCreated, Change::put(qso()));
        apply(lb, {a1});
        store_node(lb, author_b().make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(a1)}), true, false, false);
        // The new edit has its content. It is the sibling head that has none, and that one head
        // makes the whole batch fail.
        EXPECT_EQ(outcome([&] { apply(lb, {a.make(kC1, EventType::QsoUpdated, Change::put(qso()), {hex(a1)})}); }),
                  "a valid event is missing its content");
    }
}

TEST(ContactViews, Builders) {
    const Uuid author = Uuid::parse("0a000000-0000-4000-8000-00000000000a");
    std::map<std::string, int> by_digest{{"cc", 3}, {"aa", 1}, {"bb", 2}};
    // The conversion may skip heads; the rest keep ascending order.
    auto convert = [&](const std::string& key, int n) -> std::optional<store::Variant> {
        if (n == 2) return std::nullopt;
        return store::Variant{key, author, n == 3 ? Change::deletion() : Change::put(qso())};
    };
    // From aa, bb and cc the conversion drops bb. The deletion cc sets the deleted flag, and two
    // remaining heads make a conflict, which takes precedence in the state.
    const std::optional<store::QsoView> v = build_qso_view(kC1, by_digest, convert);
    ASSERT_TRUE(v);
    EXPECT_EQ(heads(*v), (std::vector<std::string>{"aa", "cc"}));
    EXPECT_TRUE(v->deleted);
    EXPECT_TRUE(v->conflict);
    EXPECT_EQ(json_digest(*v).state, ViewState::conflict);
    // When the conversion skips every head there is nothing to show, and the result is empty
    // rather than a view without variants.
    EXPECT_FALSE(build_qso_view(kC1, std::map<std::string, int>{{"bb", 2}}, convert));

    const ViewRow row = json_digest(*v);
    EXPECT_EQ(row.json, json::canonical(store::to_value(*v)));
    EXPECT_EQ(row.digest, digest_of(row.json));
    EXPECT_EQ(row.id, kC1);
}

TEST(ContactViews, TakeEventQso) {
    Author a = author_a();
    store::Event restore = a.next(kC1, EventType::QsoRestored, Change::restore(qso("DL7RR")), {std::string(64, 'a')});
    // Set by hand to show that the sequence is taken from the event as it stands.
    restore.sequence = 7;
    const std::optional<EventQso> taken = take_event_qso(std::move(restore));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->timestamp, "2026-12-15T03:04:06Z");
    EXPECT_EQ(taken->sequence, 7u);
    EXPECT_EQ(taken->qso.call, "DL7RR");
    // A deletion carries no contact data, so nothing can be taken from it.
    EXPECT_FALSE(take_event_qso(a.next(kC1, EventType::QsoDeleted, Change::deletion())));
}

// Errors give the position where the value closes: column 75 is the closing brace of the object,
// column 52 the closing bracket of the array. An array is read by position, hence the complaint
// about three elements out of five.
TEST(ContactViews, ViewTextReader) {
    EXPECT_EQ(
        outcome([] { store::parse_qso_view(R"({"deleted":false,"id":"c1000000-0000-4000-8000-000000000001","variants":[]})"); }),
        "missing field `conflict` at line 1 column 75");
    EXPECT_EQ(outcome([] { store::parse_qso_view(R"(["c1000000-0000-4000-8000-000000000001",false,false])"); }),
              "invalid length 3, expected struct QsoView with 5 elements at line 1 column 52");
}

TEST(ViewCounters, NextChangeNumberAndVersion) {
    Logbook lb;
    EXPECT_EQ(next_views_changed(lb.db), 1);
    EXPECT_EQ(next_views_changed(lb.db), 2);
    // At the largest value the counter must fail instead of wrapping round, as a smaller number
    // would break the rising order of changes.
    store::put_views_changed(lb.db, INT64_MAX);
    EXPECT_EQ(outcome([&] { next_views_changed(lb.db); }), "views change counter exhausted");
    bump_views_version(lb.db);
    const auto first = store::get_views_version(lb.db);
    // Only inequality is checked: a version marks that something changed and its value has no
    // order to rely on.
    bump_views_version(lb.db);
    ASSERT_TRUE(first);
    EXPECT_NE(store::get_views_version(lb.db), first);
}

}  // namespace
}  // namespace vantrel::projection
