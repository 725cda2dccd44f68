/*
 * Tests the storage layer under settings, grants and views, where a row is an id and a JSON text.
 * Signed records are immutable: a put adds a new id, ignores an identical repeat and refuses
 * another text under a used id. Loads come in id order and can skip ids the caller already has,
 * and a damaged row makes a load fail rather than go missing unnoticed. The last two tests cover
 * execute_sql, which runs a single statement with two bound texts.
 */
#include "store/tables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "json/writer.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tests/schema_fixture.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;

// The base supplies the open connection c, with the schema in place, and the folder dir.
struct TempStore : testing::SchemaDatabase {
    int64_t count(const std::string& table) {
        // SQL cannot bind a table name, so it is joined into the text and has to come from the
        // test itself.
        Statement st = c.prepare("SELECT count(*) FROM " + table);
        st.step();
        return st.integer(0);
    }
};

using vantrel::testing::outcome;

// SHA-256 by coreutils, not by our own code.
std::string sha256sum(const fs::path& dir, const std::string& text) {
    const fs::path file = dir / "hash-input";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(file, std::ios::binary) << text;
    FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    char buffer[65] = {};
    // sha256sum prints 64 hex digits and then the file name, so 64 bytes take the digest alone.
    const size_t n = fread(buffer, 1, 64, pipe);
    pclose(pipe);
    return std::string(buffer, n);
}

// The round brackets matter: they repeat the digit 64 times, which is 32 bytes in hex, while
// braces would make a string of two characters.
const std::string kAuthority(64, '1');
const std::string kDeviceSecret(64, '3');
const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kDevice = Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

// The device id and keys are fixed and the name varies, so two grants made here can share an id
// and still differ in text, as the collision test needs.
SignedGrant grant(std::string name) {
    Device d{kDevice, std::move(name), crypto::public_key_of_secret(kDeviceSecret),
             crypto::x25519_public_key_of_secret(kDeviceSecret)};
    return crypto::sign_record(Grant{kCollection, d}, kAuthority, crypto::tag::kGrant);
}

// The device and the time are fixed, so these records differ in key and value alone.
SignedSetting setting(std::string key, std::string value) {
    SettingRecord r{kCollection, std::move(key), kDevice, "2026-12-15T03:04:05.000Z", std::move(value)};
    return sign_setting(std::move(r), kDeviceSecret);
}

// The result tells whether a row was added. A repeat is not an error, so the same record may
// arrive more than once.
TEST(SignedTables, SameRecordTwiceIsStoredOnce) {
    TempStore s;
    const SignedGrant g = grant("Shack PC");
    EXPECT_TRUE(put_grant(s.c, kDevice.str(), g));
    EXPECT_FALSE(put_grant(s.c, kDevice.str(), g));
    EXPECT_EQ(s.count("grants"), 1);
    // The row holds the envelope's canonical text and reads back as the same record.
    EXPECT_EQ(get_json_text(s.c, Table::grants, kDevice.str()), crypto::write_signed_canonical(g));
    EXPECT_EQ(load_grants(s.c), std::vector<SignedGrant>{g});
    EXPECT_EQ(get_grant(s.c, kDevice), g);
}

TEST(SignedTables, DifferentTextUnderAUsedIdIsACollision) {
    TempStore s;
    const SignedGrant first = grant("Shack PC");
    ASSERT_TRUE(put_grant(s.c, kDevice.str(), first));
    EXPECT_EQ(outcome([&] { put_grant(s.c, kDevice.str(), grant("Laptop")); }), "immutable object collision in grants");
    EXPECT_EQ(load_grants(s.c), std::vector<SignedGrant>{first});

    // Byte equality only: the same value with other spacing is another text.
    const std::string text = crypto::write_signed_canonical(first);
    EXPECT_EQ(outcome([&] { put_immutable(s.c, SignedTable::grants, kDevice.str(), text + " "); }),
              "immutable object collision in grants");

    const Uuid other = Uuid::parse("0f0e0d0c-0b0a-4908-8706-0504030201ff");
    // put_immutable compares texts and does not parse them, so {} and [] will do here. The message
    // names the table concerned.
    ASSERT_TRUE(put_immutable(s.c, SignedTable::revocations, other.str(), "{}"));
    EXPECT_EQ(outcome([&] { put_immutable(s.c, SignedTable::revocations, other.str(), "[]"); }),
              "immutable object collision in revocations");
}

// The id is the SHA-256 of the canonical text in hex. Any change to that text would give the same
// record a new id, so it is checked against another implementation as well as against record_id.
TEST(SignedTables, DigestIdsMatchAnIndependentSha256) {
    TempStore s;
    const SignedSetting v = setting("logbook_name", "Field day");
    const std::string text = crypto::write_signed_canonical(v);
    const std::string id = record_digest(text);
    EXPECT_EQ(id, sha256sum(s.dir, text));
    EXPECT_EQ(id, record_id(v));
    EXPECT_TRUE(put_setting_record(s.c, id, v));
    EXPECT_FALSE(put_setting_record(s.c, id, v));
    EXPECT_EQ(load_ids(s.c, SignedTable::settings), IdSet{id});
}

TEST(SignedTables, InsertInsideARolledBackTransactionLeavesNothing) {
    TempStore s;
    {
        // Never committed, so its destructor rolls back at the end of the block.
        Transaction tx(s.c, Transaction::Begin::Immediate);
        EXPECT_TRUE(put_grant(s.c, kDevice.str(), grant("Shack PC")));
        EXPECT_EQ(load_grants(s.c).size(), 1u);  // seen inside the transaction
    }
    EXPECT_FALSE(s.c.in_transaction());
    EXPECT_EQ(s.count("grants"), 0);
}

TEST(SignedTables, LoadsOfAnEmptyTable) {
    TempStore s;
    EXPECT_TRUE(load_setting_records(s.c).empty());
    // The second argument is the set of ids to leave out; empty, it leaves out nothing.
    EXPECT_TRUE(load_setting_rows(s.c, {}).empty());
    EXPECT_TRUE(load_ids(s.c, SignedTable::settings).empty());
    EXPECT_TRUE(load_views(s.c).empty());
}

TEST(SignedTables, LoadsFollowIdOrderAndSkipKnownRows) {
    TempStore s;
    std::vector<std::pair<std::string, SignedSetting>> stored;
    // The ids are digests and do not follow the order of writing, so the expected order comes from
    // sorting by id.
    for (const char* value : {"a", "b", "c", "d", "e"}) {
        SignedSetting v = setting("logbook_name", value);
        std::string id = record_id(v);
        ASSERT_TRUE(put_setting_record(s.c, id, v));
        stored.emplace_back(std::move(id), std::move(v));
    }
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SignedSetting> in_order;
    IdSet all;
    for (const auto& [id, v] : stored) {
        in_order.push_back(v);
        all.insert(id);
    }
    EXPECT_EQ(load_setting_records(s.c), in_order);
    EXPECT_EQ(load_setting_rows(s.c, {}), in_order);
    EXPECT_EQ(load_ids(s.c, SignedTable::settings), all);
    EXPECT_TRUE(load_setting_rows(s.c, all).empty());
    const IdSet some{stored[0].first, stored[3].first};
    // Positions 0 and 3 are known, which leaves 1, 2 and 4 in id order.
    EXPECT_EQ(load_setting_rows(s.c, some), (std::vector<SignedSetting>{in_order[1], in_order[2], in_order[4]}));
}

TEST(SignedTables, DamagedRows) {
    TempStore s;
    const SignedSetting good = setting("logbook_name", "ok");
    // The id is taken as given and not compared with the digest, so these made-up ids can place
    // the good row ahead of the damaged ones.
    ASSERT_TRUE(put_setting_record(s.c, "0-good", good));
    ASSERT_TRUE(put_immutable(s.c, SignedTable::settings, "1-bad", R"({"body":{},"signer":"","signature":""})"));
    // Load all fails with the reader's own message, no table or id added.
    const std::string message = outcome([&] { load_setting_records(s.c); });
    // rfind limited to position 0 tests for a prefix, which leaves open what the reader adds after
    // it.
    EXPECT_EQ(message.rfind("missing field `collection`", 0), 0u) << message;
    EXPECT_EQ(outcome([&] { load_setting_rows(s.c, {}); }), message);
    // Known, it is passed over without being read.
    EXPECT_EQ(load_setting_rows(s.c, {"1-bad"}), std::vector<SignedSetting>{good});

    // A value that is not text (a blob keeps its type under TEXT affinity) fails even when its
    // id is known.
    s.c.exec("INSERT INTO settings(id,json) VALUES ('2-blob', X'7B7D')");
    // Index 1 because this load reads id and then json, while the put below reads json alone and
    // reports index 0. The column type is thus checked even for rows that would be skipped.
    EXPECT_EQ(outcome([&] { load_setting_rows(s.c, {"1-bad", "2-blob"}); }), "Invalid column type Blob at index: 1, name: json");
    EXPECT_EQ(outcome([&] { put_immutable(s.c, SignedTable::settings, "2-blob", "{}"); }),
              "Invalid column type Blob at index: 0, name: json");
}

TEST(SignedTables, ViewsLoadInIdOrderWhateverTheWriteOrder) {
    TempStore s;
    // Written as 3, 1, 2 and expected back as 1, 2, 3, that is ids[1], ids[2], ids[0].
    const std::vector<std::string> ids = {"c0ffee00-0000-4000-8000-000000000003", "c0ffee00-0000-4000-8000-000000000001",
                                          "c0ffee00-0000-4000-8000-000000000002"};
    for (const std::string& id : ids) {
        QsoView v{Uuid::parse(id), false, false, {}};
        execute_sql(s.c, "INSERT INTO views(id,json) VALUES (?,?)", id, json::canonical(to_value(v)));
    }
    std::vector<std::string> loaded;
    for (const QsoView& v : load_views(s.c)) loaded.push_back(v.id.str());
    EXPECT_EQ(loaded, (std::vector<std::string>{ids[1], ids[2], ids[0]}));
    EXPECT_EQ(get_view_row(s.c, Uuid::parse(ids[2]))->id.str(), ids[2]);
    // An unknown id gives no value and is not an error.
    EXPECT_FALSE(get_view_row(s.c, Uuid::parse("c0ffee00-0000-4000-8000-000000000009")));
}

TEST(ExecuteSql, RunsOneStatementWithTwoTextParameters) {
    TempStore s;
    s.c.exec("INSERT INTO invites(token_hash,expires,used_by) VALUES ('t1',100,NULL),('t2',100,NULL)");
    // The result is the number of rows changed, so a caller can tell from 0 that nothing matched.
    EXPECT_EQ(execute_sql(s.c, "UPDATE invites SET used_by=? WHERE token_hash=?", "device", "t1"), 1);
    EXPECT_EQ(execute_sql(s.c, "UPDATE invites SET used_by=? WHERE token_hash=?", "device", "none"), 0);
    // A trailing semicolon, white space or comment is not a second statement.
    EXPECT_EQ(execute_sql(s.c, "UPDATE invites SET used_by=? WHERE token_hash=?; -- done\n", "x", "t2"), 1);
    // Values are bound, never spliced into the text.
    EXPECT_EQ(execute_sql(s.c, "INSERT INTO meta(id,json) VALUES (?,?)", "k'); DROP TABLE meta; --", "1"), 1);
    // Beside the validity rule the schema writes itself.
    EXPECT_EQ(s.count("meta"), 2);
}

TEST(ExecuteSql, Refusals) {
    TempStore s;
    struct Case {
        const char* sql;
        const char* message;
    };
    // All cases are given the two values "a" and "1". Too few or too many placeholders, a second
    // statement, a query that returns rows and an empty text are each refused with a message of
    // their own.
    const Case cases[] = {
        {"INSERT INTO meta(id,json) VALUES (?,?); DELETE FROM meta", "Multiple statements provided"},
        {"INSERT INTO meta(id,json) VALUES (?,?);INSERT INTO meta(id,json) VALUES ('b','2')", "Multiple statements provided"},
        {"DELETE FROM meta WHERE id=?", "Wrong number of parameters passed to query. Got 2, needed 1"},
        {"INSERT INTO meta(id,json) VALUES (?,?,?)", "3 values for 2 columns"},
        {"DELETE FROM meta", "Wrong number of parameters passed to query. Got 2, needed 0"},
        {"SELECT ?, ?", "Execute returned results - did you mean to call query?"},
        {"", "SQL text holds no statement"},
        {"INSERT INTO nowhere(id,json) VALUES (?,?)", "no such table: nowhere"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { execute_sql(s.c, c.sql, "a", "1"); }), c.message) << c.sql;
    // Nothing of a refused batch ran: the schema's own validity rule is all there is.
    EXPECT_EQ(s.count("meta"), 1);
}

}  // namespace
}  // namespace vantrel::store
