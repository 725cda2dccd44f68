/*
 * Pins how the meta table keeps its values: one row per key, holding JSON text that typed
 * functions write and read. For an absent key the get functions return an empty optional, while
 * load_context and load_identity throw "missing metadata". Text that is present but unreadable is
 * an error in both kinds. Many tests compare the raw text from get_json_text beside the typed
 * value, so a changed stored form shows even where the round trip still works. Tests that need a
 * database make a new TempStore, so no rows carry over between them.
 */
#include "store/meta.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "store/schema.h"
#include "store/tests/schema_fixture.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;

struct TempStore : testing::SchemaDatabase {
    // The rows besides the one the schema writes itself (the validity rule).
    int64_t rows() {
        Statement st = c.prepare("SELECT count(*) FROM meta WHERE id != 'validity_rule'");
        // An aggregate without GROUP BY gives exactly one row, even for an empty table, so a
        // single step is enough.
        st.step();
        return st.integer(0);
    }
};

using vantrel::testing::outcome;

const Context kContext{Uuid::parse("11111111-2222-4333-8444-555555555555"), std::string(64, 'a')};

TEST(Meta, AbsentKeys) {
    TempStore s;
    EXPECT_FALSE(get_meta_text(s.c, meta_keys::relay));
    EXPECT_FALSE(get_views_version(s.c));
    EXPECT_FALSE(get_views_changed(s.c));
    EXPECT_FALSE(get_programs_in_logbook(s.c));
    EXPECT_FALSE(get_context(s.c));
    EXPECT_FALSE(has_context(s.c));
    EXPECT_EQ(outcome([&] { load_context(s.c); }), "missing metadata");
    EXPECT_FALSE(get_json_text(s.c, Table::meta, "never written"));
    // A new schema's graph is derived by the current rule from its first event on.
    EXPECT_EQ(get_json_text(s.c, Table::meta, meta_keys::validity_rule),
              std::optional<std::string>(std::to_string(kValidityRule)));
}

TEST(Meta, WriteTwiceKeepsOneRowWithTheSecondValue) {
    TempStore s;
    put_meta_text(s.c, meta_keys::relay, "relay-one");
    // The quotes show that the text is kept as a JSON string: escaped in the row, restored on
    // reading.
    put_meta_text(s.c, meta_keys::relay, "relay \"two\"");
    EXPECT_EQ(s.rows(), 1);
    EXPECT_EQ(get_json_text(s.c, Table::meta, "relay"), std::optional<std::string>(R"("relay \"two\"")"));
    EXPECT_EQ(get_meta_text(s.c, meta_keys::relay), std::optional<std::string>("relay \"two\""));
}

TEST(Meta, DeleteCountsRows) {
    TempStore s;
    // Deleting an absent key is not an error; the returned count tells the caller whether there
    // was a row.
    EXPECT_EQ(delete_meta(s.c, "absent"), 0);
    put_programs_in_logbook(s.c, true);
    EXPECT_EQ(get_json_text(s.c, Table::meta, meta_keys::programs_in_logbook), std::optional<std::string>("true"));
    EXPECT_EQ(delete_meta(s.c, meta_keys::programs_in_logbook), 1);
    EXPECT_EQ(delete_meta(s.c, meta_keys::programs_in_logbook), 0);
    EXPECT_EQ(s.rows(), 0);
}

TEST(Meta, TypedValuesRoundTripInCompactForm) {
    TempStore s;
    put_context(s.c, kContext);
    EXPECT_EQ(get_json_text(s.c, Table::meta, "context"),
              std::optional<std::string>(R"({"collection":"11111111-2222-4333-8444-555555555555","authority":")" +
                                         std::string(64, 'a') + "\"}"));
    EXPECT_EQ(load_context(s.c), kContext);
    EXPECT_TRUE(has_context(s.c));

    // Capital digits go in and lower-case ones are stored, so one id has one text.
    const Uuid version = Uuid::parse("A0000000-0000-4000-8000-00000000000B");
    put_views_version(s.c, version);
    EXPECT_EQ(get_json_text(s.c, Table::meta, "views_version"),
              std::optional<std::string>("\"a0000000-0000-4000-8000-00000000000b\""));
    EXPECT_EQ(get_views_version(s.c), version);

    put_views_changed(s.c, -5);
    EXPECT_EQ(get_json_text(s.c, Table::meta, "views_changed"), std::optional<std::string>("-5"));
    // 2^63 - 1 has no exact form as a double, so the number must stay an integer all the way
    // through writing and reading.
    put_views_changed(s.c, INT64_MAX);
    EXPECT_EQ(get_views_changed(s.c), INT64_MAX);
}

TEST(Meta, StoredTextMayEndInWhiteSpaceOnly) {
    TempStore s;
    // put_meta with a string_view stores the JSON text as it stands, while put_meta_text quotes
    // and escapes it. That makes it the way to plant a damaged value.
    put_meta(s.c, "views_changed", std::string_view("7 \t\r\n"));
    EXPECT_EQ(get_views_changed(s.c), 7);
    put_meta(s.c, "views_changed", std::string_view("7 x"));
    // The 7 is column 1, the space column 2 and the x column 3.
    EXPECT_EQ(outcome([&] { get_views_changed(s.c); }), "trailing characters at line 1 column 3");
    // A failed read leaves the row alone and puts no default in its place.
    EXPECT_EQ(get_json_text(s.c, Table::meta, "views_changed"), std::optional<std::string>("7 x"));
}

TEST(Meta, DamagedContextFailsWithTheReadersErrorNotMissingMetadata) {
    TempStore s;
    put_meta(s.c, "context", std::string_view(R"({"collection":"11111111-2222-4333-8444-555555555555"})"));
    // The object has 1 + 12 + 1 + 38 + 1 = 53 characters, and the lack of the field is noticed at
    // its closing brace.
    EXPECT_EQ(outcome([&] { load_context(s.c); }), "missing field `authority` at line 1 column 53");
    EXPECT_EQ(outcome([&] { get_context(s.c); }), "missing field `authority` at line 1 column 53");
    // Asks only whether the row exists, so it is true even for a context that cannot be read. Use
    // load_context where the content matters.
    EXPECT_TRUE(has_context(s.c));
}

TEST(Meta, WritesJoinTheCallersTransaction) {
    TempStore s;
    {
        // The write is seen on the same connection before the rollback and gone after it, so
        // put_context must neither commit nor open a transaction of its own.
        Transaction tx(s.c, Transaction::Begin::Immediate);
        put_context(s.c, kContext);
        EXPECT_EQ(get_context(s.c), kContext);
        tx.rollback();
    }
    EXPECT_FALSE(get_context(s.c));
    in_transaction(s.c, Transaction::Begin::Immediate, [](Connection& c) { put_views_changed(c, 3); });
    EXPECT_EQ(get_views_changed(s.c), 3);
}

TEST(Meta, KeysAreBoundNeverSpliced) {
    TempStore s;
    // Spliced into the SQL, this key would make the condition true for every row: the read would
    // find a value and the delete would remove the row that must be kept.
    const std::string key = "x' OR '1'='1";
    put_meta_text(s.c, "relay", "kept");
    EXPECT_FALSE(get_meta_text(s.c, key));
    EXPECT_EQ(delete_meta(s.c, key), 0);
    EXPECT_EQ(get_meta_text(s.c, "relay"), std::optional<std::string>("kept"));
}

TEST(Meta, IdentityIsWrittenInPlainCompactForm) {
    TempStore s;
    EXPECT_FALSE(get_identity(s.c));
    EXPECT_EQ(outcome([&] { load_identity(s.c); }), "missing metadata");
    // The row names the secret by its id only; the secret itself is not part of the identity and
    // must not appear in the stored text.
    const PublicIdentity identity{
        Device{Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100"), "Shack PC", std::string(64, 'b'), std::string(64, 'c')},
        Uuid::parse("a0000000-0000-4000-8000-000000000001"), true};
    put_identity(s.c, identity);
    EXPECT_EQ(get_json_text(s.c, Table::meta, "identity"),
              std::optional<std::string>(R"({"device":{"id":"0f0e0d0c-0b0a-4908-8706-050403020100","name":"Shack PC",)"
                                         R"("signing_key":")" +
                                         std::string(64, 'b') + R"(","transport_key":")" + std::string(64, 'c') +
                                         R"("},"secret_id":"a0000000-0000-4000-8000-000000000001","has_authority":true})"));
    EXPECT_EQ(load_identity(s.c), identity);
}

TEST(Meta, RigSettingsRoundTrip) {
    TempStore s;
    EXPECT_FALSE(get_rig_settings(s.c));
    RigSettings rig;
    rig.enabled = true;
    rig.port = 4533;
    put_rig_settings(s.c, rig);
    // Compared as a whole, so the members left at their defaults have to come back as well.
    EXPECT_EQ(get_rig_settings(s.c), rig);
}

TEST(Meta, KeyFamilies) {
    // Rows are found by these exact strings, so a changed prefix or separator would lose sight of
    // the rows already written.
    EXPECT_EQ(reference_catalog_key("sota-sp"), "local_reference_catalog_v2:sota-sp");
    EXPECT_EQ(award_result_key("abc", "def"), "award_result:abc:def");
}

}  // namespace
}  // namespace vantrel::store
