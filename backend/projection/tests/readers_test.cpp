// Readers of stored rows: graph nodes, column bytes, signed event envelopes and recovery kits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/recovery_kit.h"
#include "json/writer.h"
#include "projection/nodes.h"
#include "projection/rows.h"
#include "projection_support.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;

const Uuid kC1 = Uuid::parse("c1000000-0000-4000-8000-000000000001");

// Filled by position, so the values must follow GraphNode's member order. The event id is random
// on each call: two calls never give equal nodes, and a test has to keep one copy to compare
// against.
GraphNode sample_node() {
    return GraphNode{digest_of("n"),
                     author_a().id,
                     2,
                     digest_of("p"),
                     kC1,
                     Uuid::random_v4(),
                     {digest_of("x"), digest_of("y")},
                     store::ChangeKind::Restore,
                     false,
                     false,
                     true,
                     false};
}

// One node is written, read back and compared as a whole, then looked up through a cache holding a
// changed copy under the same digest. A digest with no row gives an empty result, not an error.
TEST(NodeRows, RoundTripAndCache) {
    Logbook lb;
    const GraphNode node = sample_node();
    insert_node(lb.db, node, 1);
    EXPECT_EQ(load_node(lb.db, node.digest), node);
    EXPECT_FALSE(load_node(lb.db, digest_of("absent")));
    // The column holds the parents as packed 32-byte digests, here 2 x 32 = 64 bytes, and
    // Logbook::value turns them into this JSON list. Their order is kept, x before y.
    EXPECT_EQ(lb.value("SELECT parents FROM nodes"),
              "[\"" + digest_hex(digest_of("x")) + "\",\"" + digest_hex(digest_of("y")) + "\"]");

    // The batch's own nodes are found before the stored ones.
    NodeCache cache;
    GraphNode cached = node;
    // The two copies must differ in some member, or the lookups below could not show which source
    // answered.
    cached.valid = false;
    cache.emplace(node.digest, cached);
    EXPECT_EQ(find_node(lb.db, cache, node.digest), cached);
    // With an empty cache the same digest falls through to the stored row, which still has the
    // original flag.
    EXPECT_EQ(find_node(lb.db, {}, node.digest), node);
}

// Each case damages one column of a stored node and reads it back. The number in a message is the
// column's zero-based place in the row as read, so device_id is 1 and parents is 6.
TEST(NodeRows, StoredValuesThatDoNotConvert) {
    struct Case {
        const char* update;
        std::string expected;  // message of the outermost error, or the kind read back
    };
    // An unknown kind is not an error: 'weird' and the wrongly cased 'Purge' both read as put. Ids
    // must be packed bytes, so the hyphenated text of a valid UUID is refused too. The length of
    // parents must be a multiple of 32: dropping the first byte leaves 63 and fails, while an
    // empty blob means no parents and leaves the kind at restore. For sequence, -1 has the right
    // type but fails conversion, whereas 'x' stays text and fails on its type.
    const std::vector<Case> cases = {
        {"kind='weird'", "put"},
        {"kind='delete'", "delete"},
        {"kind='Purge'", "put"},
        {"kind='purge'", "purge"},
        {"device_id='not-a-uuid'", "Conversion error in column 1 (device_id) of nodes"},
        {"device_id=stored_uuid(device_id)", "Conversion error in column 1 (device_id) of nodes"},
        {"entity_id=substr(entity_id, 2)", "Conversion error in column 4 (entity_id) of nodes"},
        {"event_id=''", "Conversion error in column 5 (event_id) of nodes"},
        {"event_id=x''", "Conversion error in column 5 (event_id) of nodes"},
        {"parents='[]'", "Conversion error in column 6 (parents) of nodes"},
        {"parents=x'00'", "Conversion error in column 6 (parents) of nodes"},
        {"parents=substr(parents, 2)", "Conversion error in column 6 (parents) of nodes"},
        {"parents=x''", "restore"},
        {"previous=x'0a'", "Conversion error in column 3 (previous) of nodes"},
        {"previous=lower(hex(previous))", "Conversion error in column 3 (previous) of nodes"},
        {"sequence=-1", "Conversion error in column 2 (sequence) of nodes"},
        {"sequence='x'", "Invalid column type Text at index: 2, name: sequence"},
    };
    for (const Case& c : cases) {
        // A new database for each case keeps the damage from adding up, and lets the UPDATE below
        // go without a WHERE, as the table has a single row.
        Logbook lb;
        const GraphNode node = sample_node();
        insert_node(lb.db, node, 1);
        lb.db.exec(std::string("UPDATE nodes SET ") + c.update);
        // A successful read is also reported by throwing, with the kind's name as the message, so
        // both results can be compared as one string. No case changes digest, so the row is still
        // found and the optional can be dereferenced.
        const std::string got = outcome([&] {
            const std::optional<GraphNode> read = load_node(lb.db, node.digest);
            throw Error(std::string(store::change_kind_name(read->kind)));
        });
        EXPECT_EQ(got, c.expected) << c.update;
    }
}

// The columns named in SQLite's message decide the new wording. Several nodes may share an
// entity_id, as a creation and a later deletion do, so a clash on that column alone is reported as
// a creation error. A clash on digest has no wording of its own and passes through unchanged.
TEST(NodeRows, ConflictMapping) {
    EXPECT_STREQ(map_node_conflict(Error("UNIQUE constraint failed: nodes.event_id")).what(), "event UUID equivocation");
    EXPECT_STREQ(map_node_conflict(Error("UNIQUE constraint failed: nodes.device_id, nodes.sequence")).what(),
                 "replica sequence fork");
    EXPECT_STREQ(map_node_conflict(Error("UNIQUE constraint failed: nodes.entity_id")).what(),
                 "invalid or duplicate QSO creation");
    EXPECT_STREQ(map_node_conflict(Error("UNIQUE constraint failed: nodes.digest")).what(),
                 "UNIQUE constraint failed: nodes.digest");
}

TEST(Rows, ColumnBytes) {
    Logbook lb;
    store::Statement st = lb.db.prepare("SELECT 'ab', X'00FF', 5 AS n");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(column_bytes(st, 0), "ab");
    // The length is given because the value starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(column_bytes(st, 1), std::string("\0\xff", 2));
    EXPECT_EQ(outcome([&] { column_bytes(st, 2); }), "Invalid column type Integer at index: 2, name: n");
    // The row has columns 0 to 2, so 3 is the first index out of range and is refused as such, not
    // read as a null.
    EXPECT_EQ(outcome([&] { column_bytes(st, 3); }), "Invalid column index: 3");
}

// ---- Signed event envelopes as stored --------------------------------------------------------

std::string event_body() {
    Author a = author_a();
    // next() neither signs nor advances the chain, which is enough here because the reader does
    // not check signatures. Each call draws a new event id, so a test that compares envelopes must
    // reuse one body.
    return json::compact(store::to_value(a.next(kC1, store::EventType::QsoCreated, store::Change::put(qso()))));
}

// An envelope may be an object with named members or an array in the order body, signer,
// signature; both must give the same value. The refusals fix which error wins when a text has
// several faults.
TEST(EnvelopeReader, FormsAndRefusals) {
    const std::string body = event_body();
    const store::SignedEvent object =
        store::read_signed_event_json("{\"body\":" + body + ",\"signer\":\"zz\",\"signature\":\"not hex\"}");
    EXPECT_EQ(object.signer, "zz");  // checked only when verified
    EXPECT_EQ(store::read_signed_event_json(" [" + body + ",\"zz\",\"not hex\"] "), object);

    auto error = [](const std::string& text) { return outcome([&] { store::read_signed_event_json(text); }); };
    // Only the start of a message is compared, which leaves open whatever follows it.
    auto starts = [](const std::string& got, const std::string& prefix) { return got.rfind(prefix, 0) == 0; };
    EXPECT_PRED2(starts, error("[" + body + ",\"zz\"]"), "invalid length 2, expected struct Signed with 3 elements");
    EXPECT_PRED2(starts, error("[]"), "invalid length 0, expected struct Signed with 3 elements");
    // More than three: refused where the array should have ended.
    EXPECT_PRED2(starts, error("[" + body + ",\"a\",\"b\",\"c\"]"), "trailing characters");
    // The signer is absent as well, but an unknown name is refused before absent members are
    // reported.
    EXPECT_PRED2(starts, error("{\"body\":" + body + ",\"signatures\":\"x\"}"),
                 "unknown field `signatures`, expected one of `body`, `signer`, `signature`");
    // The repeated name is reported although body and signature are absent too.
    EXPECT_PRED2(starts, error("{\"signer\":\"a\",\"signer\":\"b\"}"), "duplicate field `signer`");
    // Both body and signer are absent here; body is named first.
    EXPECT_PRED2(starts, error("{\"signature\":\"a\"}"), "missing field `body`");
    EXPECT_PRED2(starts, error("{\"signature\":\"a\",\"body\":" + body + "}"), "missing field `signer`");
    EXPECT_PRED2(starts, error("{\"body\":" + body + ",\"signer\":\"a\"}"), "missing field `signature`");
    EXPECT_PRED2(starts, error("{\"body\":" + body + ",\"signer\":5,\"signature\":\"a\"}"), "invalid type: integer `5`");
    EXPECT_PRED2(starts, error("\"x\""), "invalid type: string \"x\", expected struct Signed");
    EXPECT_PRED2(starts, error("   "), "EOF while parsing a value");
    EXPECT_PRED2(starts, error("[" + body + ",\"a\",\"b\"] x"), "trailing characters");
}

// ---- Recovery kits ---------------------------------------------------------------------------

const char* const kMembers[] = {
    R"("format":"vantrel.recovery-kit/1")",
    R"("collection":"11111111-2222-4333-8444-555555555555")",
    R"("authority":"aa")",
    R"("fingerprint":"ff")",
    R"("created_at":"2026-01-01T00:00:00Z")",
    R"("kdf":{"algorithm":"argon2id","salt":"c2FsdA==","memory_kib":8,"iterations":1,"parallelism":1})",
    R"("nonce":"bm9uY2U=")",
    R"("sealed":"c2VhbGVk")",
};

// A kit text of the members at the given indexes, in that order, then `extra` ones.
std::string kit(const std::vector<int>& order, const std::vector<std::string>& extra = {}) {
    std::string out = "{";
    // The text starts as "{", so a size above 1 means a member is already there and a comma is
    // due. This holds for the extras too, even when no index was given.
    for (int i : order) out += (out.size() > 1 ? "," : "") + std::string(kMembers[i]);
    for (const std::string& e : extra) out += (out.size() > 1 ? "," : "") + e;
    return out + "}";
}

TEST(KitReader, MembersInAnyOrder) {
    const crypto::Kit forward = crypto::read_kit_json(kit({0, 1, 2, 3, 4, 5, 6, 7}));
    const crypto::Kit backward = crypto::read_kit_json(kit({7, 6, 5, 4, 3, 2, 1, 0}));
    // Comparing the rewritten headers covers the header's members in one step; sealed lies outside
    // the header and is checked separately below.
    EXPECT_EQ(crypto::write_kit_header_json(forward), crypto::write_kit_header_json(backward));
    EXPECT_EQ(forward.sealed, "c2VhbGVk");
    EXPECT_EQ(backward.header.kdf.memory_kib, 8u);
}

TEST(KitReader, Refusals) {
    struct Case {
        std::string text;
        std::string prefix;
    };
    // Cases with a bad value leave out the good member first, since otherwise the duplicate would
    // be reported instead. Of two unknown names the first is reported. With only members 0 and 2
    // present, the absent sealed is named ahead of the absent header members; with 0 and 6 left
    // out, format is named before nonce. Unlike an event envelope, a kit has no array form.
    const std::vector<Case> cases = {
        {kit({0, 1, 2, 3, 4, 5, 6, 7}, {R"("extra":1)", R"("more":2)"}), "unknown field `extra`"},
        {kit({0, 1, 2, 3, 4, 5, 6, 7}, {R"("nonce":"x")"}), "duplicate field `nonce`"},
        {kit({0, 1, 2, 3, 4, 5, 6, 7}, {R"("sealed":"x")"}), "duplicate field `sealed`"},
        {kit({0, 2}), "missing field `sealed`"},
        {kit({1, 2, 3, 4, 5, 7}), "missing field `format`"},
        {kit({0, 2, 3, 4, 5, 6, 7}, {R"("collection":"nope")"}), "UUID parsing failed"},
        {kit({0, 1, 3, 4, 5, 6, 7}, {R"("authority":5)"}), "invalid type: integer `5`, expected a string"},
        {kit({0, 1, 2, 3, 4, 6, 7}, {R"("kdf":"argon2id")"}), "invalid type: string \"argon2id\", expected struct Kdf"},
        {kit({0, 1, 2, 3, 4, 5, 6, 7}) + " {}", "trailing characters"},
        {"[1,2]", "invalid type: sequence, expected struct Kit"},
    };
    for (const Case& c : cases) {
        const std::string got = outcome([&] { crypto::read_kit_json(c.text); });
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with the expected prefix.
        EXPECT_EQ(got.rfind(c.prefix, 0), 0u) << c.text << "\n -> " << got;
    }
}

}  // namespace
}  // namespace vantrel::projection
