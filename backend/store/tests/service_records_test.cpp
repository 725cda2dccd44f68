/*
 * Pins down the JSON form of the rig settings and of the QRZ and eQSL records, both as read and as
 * written. Rig settings and QRZ records can be read from an object or from an array in declared
 * order, while writing gives compact objects; the round trips tie the two sides together. Rig
 * settings refuse unknown members, and QRZ records skip them. Most error texts are compared whole,
 * with line and column, so a change in the wording or in how positions are counted shows up here.
 */
#include "store/service_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using vantrel::testing::outcome;

const char* kContact = "c0ffee00-0000-4000-8000-000000000001";
const char* kSecret = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// These two read a single record, so that its errors can be checked apart from the maps in which
// the records are stored.
qrz::Receipt parse_receipt(std::string_view text) { return json::parse_record_text(text, read_qrz_receipt_json); }
qrz::Account parse_account(std::string_view text) { return json::parse_record_text(text, read_qrz_account_json); }

// A member left out keeps its default in both forms. An empty array leaves out everything, and
// `[true,"shack.local"]` sets the first two members, so the port stays 4532 and the radio list
// empty.
TEST(RigSettings, EmptyFormsGiveTheDefaults) {
    const RigSettings defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 4532);
    EXPECT_TRUE(defaults.radios.empty());
    EXPECT_EQ(parse_rig_settings("{}"), defaults);
    EXPECT_EQ(parse_rig_settings(" [ ] "), defaults);
    EXPECT_EQ(parse_rig_settings(R"({"radios":[]})"), defaults);

    RigSettings two;
    two.enabled = true;
    two.host = "shack.local";
    EXPECT_EQ(parse_rig_settings(R"([true,"shack.local"])"), two);
    // The highest port that fits in 16 bits; 65536 is among the refusals below.
    EXPECT_EQ(parse_rig_settings(R"({"port":65535})").port, 65535);
}

TEST(RigSettings, WrittenInDeclaredOrderAndReadBack) {
    RigSettings s;
    s.enabled = true;
    // The host and port of the settings themselves are left alone, and the expected text shows
    // that defaults are written out too.
    s.radios = {{"IC-7300", "127.0.0.1", 4532}, {"FT-991", "10.0.0.2", 4533}};
    const std::string text = compact_text(s);
    EXPECT_EQ(text, R"({"enabled":true,"host":"127.0.0.1","port":4532,"radios":[)"
                    R"({"name":"IC-7300","host":"127.0.0.1","port":4532},{"name":"FT-991","host":"10.0.0.2","port":4533}]})");
    EXPECT_EQ(parse_rig_settings(text), s);
    // The array form also works for a radio nested in an object.
    EXPECT_EQ(parse_rig_settings(R"({"radios":[["FT-991","10.0.0.2",4533]]})").radios[0], s.radios[1]);
}

// The column is that of the last character read. `{"port":65536}` fails at 13, its final digit. An
// unknown member fails at 8, the closing quote of its name, before its value is looked at. A
// missing member is noticed at the closing brace of its own object, column 34 for the radio
// without a port. A fifth array element fails at 17, where it starts.
TEST(RigSettings, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases{
        {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {R"({"port":4532.0})", "invalid type: floating point `4532.0`, expected u16 at line 1 column 14"},
        {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {R"({"radios":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"extra":{}})", "unknown field `extra`, expected one of `enabled`, `host`, `port`, `radios` at line 1 column 8"},
        {R"({"radios":[{"name":"a","host":"b"}]})", "missing field `port` at line 1 column 34"},
        {R"([false,"h",1,[],5])", "trailing characters at line 1 column 17"},
        {R"("rig")", "invalid type: string \"rig\", expected struct Preferences at line 1 column 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { parse_rig_settings(c.text); }), c.message) << c.text;
}

// The array form of these records must be complete: two elements out of three give `invalid length
// 2`. That differs from the rig settings, where a short array falls back on the defaults.
TEST(QrzRecords, ReceiptsAndAccountsSkipUnknownKeys) {
    const qrz::Receipt receipt{"ab12", true, "2026-12-15T03:04:05Z"};
    EXPECT_EQ(parse_receipt(R"({"fingerprint":"ab12","extra":{"a":[1]},"confirmed":true,)"
                            R"("checked_at":"2026-12-15T03:04:05Z"})"),
              receipt);
    EXPECT_EQ(parse_receipt(R"(["ab12",true,"2026-12-15T03:04:05Z"])"), receipt);
    const std::string account_text = std::string(R"({"x":1,"secret":")") + kSecret + R"(","x":[]})";
    EXPECT_EQ(parse_account(account_text).secret.str(), kSecret);

    // Holds a callable and not a text, because the rows use two different parsers.
    struct Case {
        std::function<void()> read;
        const char* message;
    };
    // A repeated member is refused as soon as its name has been read: the second `secret` ends at
    // column 57, ahead of its value.
    const std::vector<Case> cases{
        {[] { parse_receipt(R"(["ab12",true])"); },
         "invalid length 2, expected struct Receipt with 3 elements at line 1 column 13"},
        {[] { parse_receipt(R"({"fingerprint":"a","confirmed":true})"); }, "missing field `checked_at` at line 1 column 36"},
        {[] { parse_receipt(R"({"fingerprint":"a","confirmed":"yes","checked_at":""})"); },
         "invalid type: string \"yes\", expected a boolean at line 1 column 36"},
        {[] { parse_account(std::string(R"({"secret":")") + kSecret + R"(","secret":")" + kSecret + R"("})"); },
         "duplicate field `secret` at line 1 column 57"},
        {[] { parse_account("[]"); }, "invalid length 0, expected struct Account with 1 element at line 1 column 2"},
        {[] { parse_account(R"({"extra":1})"); }, "missing field `secret` at line 1 column 11"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.read), c.message);
}

TEST(ServiceRecords, MetaValuesWrittenMemberForMember) {
    const Uuid secret = Uuid::parse(kSecret);
    const Uuid contact = Uuid::parse(kContact);
    // Receipts and accounts by their keys, ascending; every declared member written.
    EXPECT_EQ(write_qrz_receipts({{contact, {"", false, ""}}, {Uuid{}, {"f\"1", true, "2026-12-15T03:04:05Z"}}}),
              R"({"00000000-0000-0000-0000-000000000000":{"fingerprint":"f\"1","confirmed":true,)"
              R"("checked_at":"2026-12-15T03:04:05Z"},"c0ffee00-0000-4000-8000-000000000001":)"
              R"({"fingerprint":"","confirmed":false,"checked_at":""}})");
    // The accounts are given with SP1ABC first and written with DL1XYZ first, so the order of the
    // text does not depend on the order of insertion.
    EXPECT_EQ(write_qrz_accounts({{"SP1ABC", {secret}}, {"DL1XYZ", {Uuid{}}}}),
              R"({"DL1XYZ":{"secret":"00000000-0000-0000-0000-000000000000"},)"
              R"("SP1ABC":{"secret":"6f9619ff-8b86-d011-b42d-00c04fc964ff"}})");
    EXPECT_EQ(write_qrz_accounts({}), "{}");
    // An empty nickname is written all the same.
    const std::map<std::string, eqsl::Account> eqsl{{"sp1abc", {secret, ""}}, {"DL1XYZ", {secret, "Home \"QTH\""}}};
    const std::string eqsl_text = write_eqsl_accounts(eqsl);
    // The key `sp1abc` keeps its lowercase letters, and the quotes inside the nickname are
    // escaped. Reading the text back must give an equal map.
    EXPECT_EQ(eqsl_text, R"({"DL1XYZ":{"secret":"6f9619ff-8b86-d011-b42d-00c04fc964ff","nickname":"Home \"QTH\""},)"
                         R"("sp1abc":{"secret":"6f9619ff-8b86-d011-b42d-00c04fc964ff","nickname":""}})");
    EXPECT_EQ(parse_eqsl_accounts(eqsl_text), eqsl);

    // The radios are left out when there are none.
    const struct {
        RigSettings settings;
        std::string text;
    } rigs[] = {
        {RigSettings{}, R"({"enabled":false,"host":"127.0.0.1","port":4532})"},
        {RigSettings{true, "", 0, {}}, R"({"enabled":true,"host":"","port":0})"},
        {RigSettings{false, "h", 65535, {{"", "", 0}}},
         R"({"enabled":false,"host":"h","port":65535,"radios":[{"name":"","host":"","port":0}]})"},
    };
    // Each row is checked in both directions. An empty host and port 0 are values like others:
    // they are written, and they come back as they were instead of turning into the defaults.
    // Radios left out on writing come back as an empty list.
    for (const auto& c : rigs) {
        EXPECT_EQ(compact_text(c.settings), c.text);
        EXPECT_EQ(parse_rig_settings(c.text), c.settings);
    }
}

// In a map a repeated key replaces the earlier value, whereas a repeated member inside a record is
// an error. The text also mixes the two forms: the first receipt is an array, the second an
// object.
TEST(QrzRecords, MetaMapsLaterMemberWins) {
    const std::string receipts = std::string("{\"") + kContact + R"(":["old",false,"t1"],")" + kContact +
                                 R"(":{"fingerprint":"new","confirmed":true,"checked_at":"t2"}})";
    const auto read = parse_qrz_receipts(receipts);
    ASSERT_EQ(read.size(), 1u);
    const qrz::Receipt expected{"new", true, "t2"};
    EXPECT_EQ(read.at(Uuid::parse(kContact)), expected);
    // Writing and reading again changes nothing, and the text written next holds the surviving
    // receipt alone, in object form.
    EXPECT_EQ(parse_qrz_receipts(write_qrz_receipts(read)), read);
    EXPECT_EQ(write_qrz_receipts(read),
              std::string("{\"") + kContact + R"(":{"fingerprint":"new","confirmed":true,"checked_at":"t2"}})");

    // `rfind` with position 0 returns 0 just when the message starts with this prefix, so the
    // parser's detail after it is left open.
    EXPECT_EQ(outcome([] { parse_qrz_receipts(R"({"not-a-uuid":["a",true,"t"]})"); }).rfind("UUID parsing failed: ", 0), 0u);
    // The array form is for records and not for the map around them. The wrong outer type is
    // refused before a character is consumed, hence column 0.
    EXPECT_EQ(outcome([] { parse_qrz_receipts("[]"); }), "invalid type: sequence, expected a map at line 1 column 0");

    // One account is an object and the other an array, and both must be read as the same kind of
    // record.
    const std::string accounts = std::string(R"({"SP1ABC":{"secret":")") + kSecret + R"("},"DL1XYZ":[")" + kSecret + R"("]})";
    const auto read_accounts = parse_qrz_accounts(accounts);
    ASSERT_EQ(read_accounts.size(), 2u);
    EXPECT_EQ(read_accounts.at("DL1XYZ").secret.str(), kSecret);
    EXPECT_EQ(parse_qrz_accounts(write_qrz_accounts(read_accounts)), read_accounts);
    EXPECT_EQ(outcome([] { parse_qrz_accounts(R"({"SP1ABC":null})"); }),
              "invalid type: null, expected struct Account at line 1 column 14");
}

}  // namespace
}  // namespace vantrel::store
