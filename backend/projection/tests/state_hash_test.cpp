#include "projection/state_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "json/writer.h"
#include "projection/buckets.h"
#include "projection/tests/projection_support.h"
#include "store/meta.h"
#include "store/projection_hooks.h"
#include "store/schema.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;

const store::Context kContext{kCollection, std::string(64, 'a')};

// The state hash computed by Python straight from the database file: canonical context, then
// the twelve tables as the logbook defines them, buckets grouped by the ids' first three
// characters.
const char* kStateHashScript = R"(import sys, json, hashlib, sqlite3
path, collection, authority = sys.stdin.read().split('\n')[:3]
def b(v): return v if isinstance(v, bytes) else v.encode('utf-8')
h = hashlib.sha256()
h.update(json.dumps({'collection': collection, 'authority': authority}, sort_keys=True, separators=(',', ':')).encode())
con = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
for t in ['grants', 'revocations']:
    h.update(t.encode())
    for i, j in con.execute('SELECT id, json FROM %s ORDER BY id' % t):
        h.update(b(i) + b'\0' + b(j) + b'\0')
for t in ['packs', 'links', 'presets', 'settings', 'routes', 'claims', 'peer_claims', 'proofs']:
    h.update(t.encode())
    for (i,) in con.execute('SELECT id FROM %s ORDER BY id' % t):
        h.update(b(i) + b'\0')
for t, idcol, col in [('events', 'lower(hex(id))', "''"), ('views', 'id', 'digest')]:
    h.update(t.encode())
    buckets = {}
    for i, d in con.execute('SELECT %s, %s FROM %s' % (idcol, col, t)):
        buckets.setdefault(b(i)[:3], []).append((b(i), b(d)))
    for name in sorted(buckets):
        inner = hashlib.sha256()
        for i, d in sorted(buckets[name]):
            inner.update(i + b'\0' + d + b'\0')
        h.update(name + b'\0' + inner.hexdigest().encode() + b'\0')
print(h.hexdigest(), end='')
)";

std::string python_state_hash(Logbook& book, const store::Context& context) {
    return run_python(kStateHashScript, book.file().string() + "\n" + context.collection.str() + "\n" + context.authority + "\n");
}

// An event's id is the digest whose hex starts with the given digits.
std::string event_id(const std::string& start) { return start + std::string(64 - start.size(), '0'); }

void insert(Logbook& book, const std::string& table, const std::string& id, const std::string& json) {
    if (table == "events") return book.put_event(event_id(id), json);
    store::execute_sql(book.db, "INSERT INTO " + table + "(id,json) VALUES (?,?)", id, json);
}

void insert_view(Logbook& book, const std::string& id, const std::string& json) {
    store::Statement st = book.db.prepare("INSERT INTO views(id,json,digest) VALUES (?,?,?)");
    st.bind_text(1, id);
    st.bind_text(2, json);
    st.bind_text(3, crypto::sha256_hex(json));
    st.step();
}

// The reset as its callers run it, inside their write transaction.
void reset(store::Connection& db) {
    store::in_transaction(db, store::Transaction::Begin::Immediate, [](store::Connection& c) { reset_state_buckets(c); });
}

TEST(StateHash, EmptyLogbookHashesTheContextAndTheTableNames) {
    Logbook book;
    const std::string canonical = json::canonical(store::to_value(kContext));
    EXPECT_EQ(canonical, "{\"authority\":\"" + kContext.authority + "\",\"collection\":\"" + kContext.collection.str() + "\"}");
    const std::string expected =
        run_python("import sys, hashlib\nprint(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')\n",
                   canonical + "grantsrevocationspackslinkspresetssettingsroutesclaimspeer_claimsproofseventsviews");
    EXPECT_EQ(refresh_state_hash(book.db, kContext), expected);

    // All 8192 buckets dirty on empty tables: each becomes clean and empty, the hash stays.
    reset(book.db);
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8192);
    EXPECT_EQ(refresh_state_hash(book.db, kContext), expected);
    EXPECT_EQ(book.count("state_buckets WHERE hash = ''"), 8192);
}

TEST(StateHash, MatchesAnIndependentComputationOverEveryTable) {
    Logbook book;
    insert(book, "grants", "0b000000-0000-4000-8000-00000000000b", "{\"g\":2}");
    insert(book, "grants", "0a000000-0000-4000-8000-00000000000a", "{\"g\":1}");
    insert(book, "revocations", "0c000000-0000-4000-8000-00000000000c", "{\"r\":1}");
    insert(book, "packs", "p1", "{}");
    insert(book, "claims", "c2", "{}");
    insert(book, "claims", "c1", "{}");
    insert(book, "proofs", "f1", "{}");
    insert(book, "peer_claims", "q1", "{}");
    insert(book, "settings", "s1", "{}");
    for (const char* id : {"00aa", "00ab", "00b1", "7f00", "fff0", "fe11"})
        insert(book, "events", std::string(id) + "0000", "{}");
    insert_view(book, "1a000000-0000-4000-8000-000000000001", "{\"v\":1}");
    insert_view(book, "1a000000-0000-4000-8000-000000000002", "{\"v\":2}");
    insert_view(book, "c0000000-0000-4000-8000-000000000003", "{\"v\":3}");
    reset(book.db);

    const std::string ours = refresh_state_hash(book.db, kContext);
    EXPECT_EQ(ours, python_state_hash(book, kContext));
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 0);
    EXPECT_EQ(book.count("state_buckets WHERE hash != ''"), 7);  // events 00a, 00b, 7f0, fe1, fff; views 1a0, c00
    EXPECT_EQ(load_state_buckets(book.db, "views"),
              (std::vector<std::pair<std::string, std::string>>{{"1a0", bucket_hash(book.db, "views", "1a0")},
                                                                {"c00", bucket_hash(book.db, "views", "c00")}}));

    // Content of tables 3 to 10 does not count, their ids do; grants count with their text.
    book.db.exec("UPDATE claims SET json='{\"other\":true}' WHERE id='c1'");
    EXPECT_EQ(refresh_state_hash(book.db, kContext), ours);
    insert(book, "links", "l1", "{}");
    const std::string with_link = refresh_state_hash(book.db, kContext);
    EXPECT_NE(with_link, ours);
    EXPECT_EQ(with_link, python_state_hash(book, kContext));
    book.db.exec("UPDATE grants SET json='{\"g\":9}' WHERE id LIKE '0a%'");
    EXPECT_NE(refresh_state_hash(book.db, kContext), with_link);
    EXPECT_EQ(refresh_state_hash(book.db, kContext), python_state_hash(book, kContext));
}

TEST(StateHash, OnlyDirtyBucketsAreRecomputed) {
    Logbook book;
    insert(book, "views", "1a000000-0000-4000-8000-000000000001", "{}");
    book.db.exec("UPDATE views SET digest='d1'");
    reset(book.db);
    const std::string first = refresh_state_hash(book.db, kContext);

    // A write that did not mark its bucket is not seen: the cached bucket hash stands.
    book.db.exec("UPDATE views SET digest='d2'");
    EXPECT_EQ(refresh_state_hash(book.db, kContext), first);
    mark_bucket_dirty(book.db, "views", "1a000000");
    const std::string second = refresh_state_hash(book.db, kContext);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, python_state_hash(book, kContext));
}

// A log whose bucket hashes were kept by two characters counts as one kept by three once it has
// been opened: a peer of this build then agrees with it.
TEST(StateHash, ALogWithTwoCharacterBucketsCountsAlikeAfterItsOpen) {
    struct NoRebuild : store::ProjectionHooks {
        void rebuild_projection(store::Connection&, const store::Context&) override { ADD_FAILURE() << "no rebuild"; }
    } hooks;
    Logbook book;
    for (const char* id : {"00aa", "00ba", "7f00"}) insert(book, "events", std::string(id) + "0000", "{}");
    insert_view(book, "1a000000-0000-4000-8000-000000000001", "{\"v\":1}");
    insert_view(book, "1ab00000-0000-4000-8000-000000000002", "{\"v\":2}");
    reset(book.db);
    const std::string counted = refresh_state_hash(book.db, kContext);

    book.db.exec(
        "DELETE FROM state_buckets; INSERT INTO state_buckets VALUES ('events','00','x'),('events','7f','y'),"
        "('views','1a','z'),('views','c0','')");
    // Such a log, even one whose migration to this version was cut short, has never been looked
    // at by a build that keeps the finding.
    book.db.exec("DELETE FROM meta WHERE id='three_character_buckets'");
    store::migrate(book.db, hooks);
    EXPECT_EQ(
        book.rows("SELECT tbl,bucket,hash FROM state_buckets ORDER BY tbl,bucket"),
        (std::vector<std::string>{"events|00a|NULL", "events|00b|NULL", "events|7f0|NULL", "views|1a0|NULL", "views|1ab|NULL"}));
    EXPECT_EQ(refresh_state_hash(book.db, kContext), counted);
    EXPECT_EQ(counted, python_state_hash(book, kContext));
    // Opened again, a log already in this form is left as it is.
    store::migrate(book.db, hooks);
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 0);
}

TEST(StateHash, EqualRowsGiveEqualHashesWhateverTheWriteOrder) {
    Logbook one, two;
    const std::vector<std::string> ids{"ab01", "0102", "ab00", "ffff", "1234"};
    for (size_t i = 0; i < ids.size(); ++i) {
        insert(one, "events", ids[i], "{}");
        insert(two, "events", ids[ids.size() - 1 - i], "{\"different\":\"content\"}");
    }
    reset(one.db);
    for (const std::string& id : ids) mark_bucket_dirty(two.db, "events", id);
    EXPECT_EQ(refresh_state_hash(one.db, kContext), refresh_state_hash(two.db, kContext));
    // Another context gives another hash.
    EXPECT_NE(refresh_state_hash(one.db, kContext), refresh_state_hash(one.db, store::Context{kCollection, "b"}));
}

TEST(BucketHash, RangesAndNames) {
    Logbook book;
    const std::string last(64, 'f');
    for (const char* id : {"fe99", "fff", "fff01", "0a00", "0a0f", "0a1", "0b", "09ff"}) insert(book, "events", id, "{}");
    book.put_event(last, "{}");
    auto expected = [](std::vector<std::string> ids) {
        std::string input;
        for (const std::string& id : ids) input += id + std::string(1, '\0') + std::string(1, '\0');
        return crypto::sha256_hex(input);
    };
    // An event's id is hashed as its hex; "fff" reaches up to the highest id there can be.
    EXPECT_EQ(bucket_hash(book.db, "events", "fff"), expected({event_id("fff"), event_id("fff01"), last}));
    EXPECT_EQ(bucket_hash(book.db, "events", "fe9"), expected({event_id("fe99")}));
    EXPECT_EQ(bucket_hash(book.db, "events", "0a0"), expected({event_id("0a00"), event_id("0a0f")}));
    // The ids are bytes: the bucket's value picks both bounds, however it is written.
    EXPECT_EQ(bucket_hash(book.db, "events", "0A0"), expected({event_id("0a00"), event_id("0a0f")}));
    EXPECT_EQ(bucket_hash(book.db, "events", "+0a0"), expected({event_id("0a00"), event_id("0a0f")}));
    EXPECT_EQ(bucket_hash(book.db, "events", "000fff"), bucket_hash(book.db, "events", "fff"));
    EXPECT_EQ(bucket_hash(book.db, "events", "123"), std::string());
    EXPECT_EQ(bucket_hash(book.db, "views", "fff"), std::string());

    for (const char* bad : {"", "+", "-", "-1", "1000", "zzz", "0x1", " 1", "1 "})
        EXPECT_EQ(outcome([&] { bucket_hash(book.db, "events", bad); }), std::string("invalid bucket ") + bad) << bad;
    // Only the two bucketed tables can be named.
    EXPECT_EQ(outcome([&] { bucket_hash(book.db, "grants", "000"); }), "no such table: grants");
}

TEST(StateHash, AFailedRefreshRollsBackAndLeavesBucketsDirty) {
    Logbook book;
    insert(book, "events", "0a00", "{}");
    reset(book.db);
    book.db.exec("INSERT INTO state_buckets(tbl,bucket,hash) VALUES ('events','zz',NULL)");
    EXPECT_EQ(outcome([&] { refresh_state_hash(book.db, kContext); }), "invalid bucket zz");
    EXPECT_FALSE(book.db.in_transaction());
    EXPECT_EQ(book.count("state_buckets WHERE hash IS NULL"), 8193);

    // Inside a transaction the refresh cannot begin its own.
    book.db.exec("DELETE FROM state_buckets WHERE bucket='zz'");
    book.db.exec("BEGIN");
    EXPECT_NE(outcome([&] { refresh_state_hash(book.db, kContext); }), "ok");
    book.db.exec("ROLLBACK");
}

}  // namespace
}  // namespace vantrel::projection
