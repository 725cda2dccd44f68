/*
 * Checks that versioned records (presets, settings, routes, peer links, activities) are written,
 * read, signed, ordered and validated to the letter. Small builders give a record with fixed ids;
 * a test alters part of it and compares the resulting text, error message or winning version with
 * a literal. Records have two written forms, compact and canonical, and the signing tests rest on
 * the canonical one. The ordering tests use stored versions, which pair a signed record with an
 * id. Tables of failing input go through outcome, which yields the error message, or "ok" when
 * nothing is thrown.
 */
#include "store/versioned.h"

#include <gtest/gtest.h>

#include "testing/outcome.h"
#include "testing/python.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "store/route_address.h"
#include "crypto/keys.h"
#include "base/error.h"
#include "json/writer.h"
#include "store/operating.h"

namespace vantrel::store {
namespace {

using vantrel::testing::outcome;

const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kPreset = Uuid::parse("a0000000-0000-4000-8000-000000000001");
// The two devices differ in their first byte alone, 0x0f against 0xff, and the order tests expect
// X before Y. That needs bytes compared as unsigned: as a signed char 0xff would be -1, and Y
// would come first.
const Uuid kDeviceX = Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
const Uuid kDeviceY = Uuid::parse("ff0e0d0c-0b0a-4908-8706-050403020100");
const std::string kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// Has the length of a SHA-256 digest in hex, so it can serve as a record id. A test swaps its
// first character for "0" to get a smaller id of the same length.
const std::string kHexDigest(64, 'a');

// Lets text go inside a quoted Python literal: as hex digits, its quotes, backslashes and
// non-ASCII bytes need no escaping.
std::string hex(std::string_view bytes) { return crypto::to_hex(bytes.data(), bytes.size()); }

// Repeats a multi-byte character, which std::string(count, char) can't do. The count is of pieces,
// not bytes: a two-byte letter 64 times gives 128 bytes. A count of zero or less gives an empty
// string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

using vantrel::testing::run_python;

// Gives a preset that passes the checks unchanged, so a test that spoils one member knows which
// rule answered. The context members not set here keep their defaults, and deleted is expected to
// come out false.
PresetRecord preset(std::string updated_at = "2026-12-15T03:04:05.678Z") {
    PresetRecord r;
    r.collection = kCollection;
    r.id = kPreset;
    r.device = kDeviceX;
    r.updated_at = std::move(updated_at);
    r.name = "Park SP-0001";
    r.operating.station_callsign = "SP1ABC";
    r.operating.band = "20m";
    return r;
}

SettingRecord setting(std::string key, std::string value, std::string updated_at = "2026-12-15T03:04:05.678Z",
                      Uuid device = kDeviceX) {
    // The initializer follows the member order of SettingRecord, where updated_at comes before
    // value, while the parameters have value first. Both are strings, so swapping them here would
    // still compile and would put the value into the timestamp.
    return SettingRecord{kCollection, std::move(key), device, std::move(updated_at), std::move(value)};
}

// The device is fixed to kDeviceX, so two routes built here compete for the same device's current
// route.
RouteRecord route(std::string address, std::string updated_at = "2026-12-15T03:04:05.678Z") {
    return RouteRecord{kCollection, kDeviceX, std::move(updated_at), std::move(address)};
}

// ---- Forms ---------------------------------------------------------------------------------

TEST(VersionedWrite, CanonicalOrdersDifferFromDeclaredOrders) {
    // A setting shows the difference between the forms with little text: the compact form keeps
    // the declared order, with key before device, while the canonical form sorts the names, so
    // device comes before key.
    const SettingRecord s = setting("logbook_name", "Shack");
    EXPECT_EQ(compact_text(s), R"({"collection":"11111111-2222-4333-8444-555555555555","key":"logbook_name",)"
                               R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","updated_at":"2026-12-15T03:04:05.678Z",)"
                               R"("value":"Shack"})");
    EXPECT_EQ(canonical_text(s), R"({"collection":"11111111-2222-4333-8444-555555555555",)"
                                 R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","key":"logbook_name",)"
                                 R"("updated_at":"2026-12-15T03:04:05.678Z","value":"Shack"})");
    EXPECT_EQ(canonical_text(route("route:x")),
              R"({"address":"route:x","collection":"11111111-2222-4333-8444-555555555555",)"
              R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","updated_at":"2026-12-15T03:04:05.678Z"})");
    const std::string p = canonical_text(preset());
    // rfind with start 0 can match only at the beginning, so a result of 0 means the text has this
    // prefix. It pins deleted as the second name, where sorting puts it, although it is declared
    // later.
    EXPECT_EQ(p.rfind(R"({"collection":"11111111-2222-4333-8444-555555555555","deleted":false,"device":)", 0), 0u);
    // Sorting reaches into nested objects as well: operating opens with band, although
    // station_callsign is declared first, and the next check finds tx_pwr as its last name.
    EXPECT_NE(p.find(R"("name":"Park SP-0001","operating":{"band":"20m",)"), std::string::npos) << p;
    EXPECT_NE(p.find(R"("tx_pwr":""},"updated_at":"2026-12-15T03:04:05.678Z"})"), std::string::npos) << p;
    const Activity a{kPreset, "Park"};
    EXPECT_EQ(compact_text(a), R"({"id":"a0000000-0000-4000-8000-000000000001","name":"Park"})");
    EXPECT_EQ(json::compact(reply_value(a)), compact_text(a));
}

// Every member of every record in its written place, with texts that need escapes and the
// extremes of the values; each text also reads back as the record it was written from.
TEST(VersionedWrite, EveryRecordIsWrittenExactly) {
    // Fills the members that need care: quotes and a tab that must be escaped, letters that stay
    // as UTF-8, a list of objects, and a serial of 4294967295, the largest unsigned 32-bit value,
    // which must not turn negative or be rounded.
    PresetRecord full = preset();
    full.deleted = true;
    full.name = "Ćma \"SP\"\t/ 1";
    full.operating.operator_ = "SP2XYZ";
    full.operating.frequency_hz = 14074000;
    full.operating.references = {{"POTA", "SP-0001", model::Side::Local}, {"SOTA", "SP/BZ-001", model::Side::Remote}};
    full.operating.serial = 4294967295u;
    full.operating.rig_choices = {"IC-7300", "FT-817"};
    // The other extreme, a record with nothing set. Its ids are written as zero UUIDs, an unset
    // frequency as null and empty references as []. Empty rig_choices are left out altogether,
    // unlike in the full preset, where the list has entries and is written.
    PresetRecord bare;
    bare.name = "";
    struct Case {
        const char* what;
        std::string compact;
        std::string canonical;
        std::string golden_compact;
        std::string golden_canonical;
    };
    const SettingRecord s = setting("program:x", "é\x01");
    const RouteRecord r = route("route:é");
    const PeerLinkRecord link{"vantrel.peer-link/1", kCollection, "ab\\c", "", "2026-12-15T03:04:05Z"};
    // The compact and canonical columns are computed while the table is built, and the golden ones
    // are literals. A peer link has no canonical text in this table, so both its cells are empty;
    // for an activity the second column holds the compact text of its reply_value, which must
    // match the first.
    const std::vector<Case> cases = {
        {"full preset", compact_text(full), canonical_text(full),
         R"({"collection":"11111111-2222-4333-8444-555555555555",)"
         R"("id":"a0000000-0000-4000-8000-000000000001","device":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
         R"("updated_at":"2026-12-15T03:04:05.678Z","deleted":true,"name":"Ćma \"SP\"\t/ 1",)"
         R"("operating":{"station_callsign":"SP1ABC","operator":"SP2XYZ","my_gridsquare":"","band":"20m",)"
         R"("mode":"","submode":"","frequency_hz":14074000,"references":[{"program":"POTA","code":"SP-0001",)"
         R"("side":"local"},{"program":"SOTA","code":"SP/BZ-001","side":"remote"}],"contest_id":"",)"
         R"("serial":4294967295,"tx_pwr":"","my_rig":"","my_antenna":"","my_city":"",)"
         R"("rig_choices":["IC-7300","FT-817"]}})",
         R"({"collection":"11111111-2222-4333-8444-555555555555","deleted":true,)"
         R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","id":"a0000000-0000-4000-8000-000000000001",)"
         R"("name":"Ćma \"SP\"\t/ 1","operating":{"band":"20m","contest_id":"","frequency_hz":14074000,)"
         R"("mode":"","my_antenna":"","my_city":"","my_gridsquare":"","my_rig":"","operator":"SP2XYZ",)"
         R"("references":[{"code":"SP-0001","program":"POTA","side":"local"},{"code":"SP/BZ-001",)"
         R"("program":"SOTA","side":"remote"}],"rig_choices":["IC-7300","FT-817"],"serial":4294967295,)"
         R"("station_callsign":"SP1ABC","submode":"","tx_pwr":""},"updated_at":"2026-12-15T03:04:05.678Z"})"},
        {"empty preset", compact_text(bare), canonical_text(bare),
         R"({"collection":"00000000-0000-0000-0000-000000000000",)"
         R"("id":"00000000-0000-0000-0000-000000000000","device":"00000000-0000-0000-0000-000000000000",)"
         R"("updated_at":"","deleted":false,"name":"","operating":{"station_callsign":"","operator":"",)"
         R"("my_gridsquare":"","band":"","mode":"","submode":"","frequency_hz":null,"references":[],)"
         R"("contest_id":"","serial":0,"tx_pwr":"","my_rig":"","my_antenna":"","my_city":""}})",
         R"({"collection":"00000000-0000-0000-0000-000000000000","deleted":false,)"
         R"("device":"00000000-0000-0000-0000-000000000000","id":"00000000-0000-0000-0000-000000000000",)"
         R"("name":"","operating":{"band":"","contest_id":"","frequency_hz":null,"mode":"","my_antenna":"",)"
         R"("my_city":"","my_gridsquare":"","my_rig":"","operator":"","references":[],"serial":0,)"
         R"("station_callsign":"","submode":"","tx_pwr":""},"updated_at":""})"},
        {"setting", compact_text(s), canonical_text(s),
         R"({"collection":"11111111-2222-4333-8444-555555555555","key":"program:x",)"
         R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","updated_at":"2026-12-15T03:04:05.678Z",)"
         R"("value":"é\u0001"})",
         R"({"collection":"11111111-2222-4333-8444-555555555555",)"
         R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","key":"program:x",)"
         R"("updated_at":"2026-12-15T03:04:05.678Z","value":"é\u0001"})"},
        {"route", compact_text(r), canonical_text(r),
         R"({"collection":"11111111-2222-4333-8444-555555555555",)"
         R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","updated_at":"2026-12-15T03:04:05.678Z",)"
         R"("address":"route:é"})",
         R"({"address":"route:é","collection":"11111111-2222-4333-8444-555555555555",)"
         R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100","updated_at":"2026-12-15T03:04:05.678Z"})"},
        {"peer link record", compact_text(link), canonical_text(link),
         R"({"format":"vantrel.peer-link/1","collection":"11111111-2222-4333-8444-555555555555",)"
         R"("identity":"ab\\c","label":"","linked_at":"2026-12-15T03:04:05Z"})",
         R"({"collection":"11111111-2222-4333-8444-555555555555","format":"vantrel.peer-link/1",)"
         R"("identity":"ab\\c","label":"","linked_at":"2026-12-15T03:04:05Z"})"},
        {"peer link", compact_text(PeerLink{"", "Klub \"A\"", "t"}), "",
         R"({"identity":"","label":"Klub \"A\"","linked_at":"t"})", ""},
        {"activity", compact_text(Activity{kPreset, "Ą"}), json::compact(reply_value(Activity{kPreset, "Ą"})),
         R"({"id":"a0000000-0000-4000-8000-000000000001","name":"Ą"})",
         R"({"id":"a0000000-0000-4000-8000-000000000001","name":"Ą"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.compact, c.golden_compact) << c.what;
        EXPECT_EQ(c.canonical, c.golden_canonical) << c.what;
    }
    // The readers take names in whatever order they come, so a record must return equal from the
    // compact form as well as the canonical one. Equality over the full and the bare record also
    // shows that null, absent and empty members are restored to what was written.
    EXPECT_EQ(parse_preset_record(compact_text(full)), full);
    EXPECT_EQ(parse_preset_record(canonical_text(bare)), bare);
    EXPECT_EQ(parse_setting_record(compact_text(s)), s);
    EXPECT_EQ(parse_route_record(canonical_text(r)), r);
    EXPECT_EQ(parse_peer_link_record(canonical_text(link)), link);
}

TEST(VersionedRead, EveryRecordRoundTripsFromBothForms) {
    EXPECT_EQ(parse_preset_record(compact_text(preset())), preset());
    EXPECT_EQ(parse_preset_record(canonical_text(preset())), preset());
    const SettingRecord s = setting("listener", "yes");
    EXPECT_EQ(parse_setting_record(canonical_text(s)), s);
    // A record may also be an array of its values in declared order, with no names. The device
    // here is written in upper case without hyphens and must still read as the same UUID as
    // kDeviceX.
    EXPECT_EQ(parse_setting_record(R"(["11111111-2222-4333-8444-555555555555","listener","0F0E0D0C0B0A49088706050403020100",)"
                                   R"("2026-12-15T03:04:05.678Z","yes"])"),
              s);
    const RouteRecord r = route("route:abc");
    EXPECT_EQ(parse_route_record(json::compact(to_value(r))), r);
    // The read_..._content functions start from an already parsed JSON value rather than from
    // text, and must give the same record as the text readers.
    EXPECT_EQ(read_route_record_content(json::parse_value(compact_text(r))), r);
    EXPECT_EQ(read_setting_record_content(json::parse_value(compact_text(s))), s);
    EXPECT_EQ(read_preset_record_content(json::parse_value(compact_text(preset()))), preset());
    const PeerLinkRecord link{"vantrel.peer-link/1", kCollection, "abc", "Club", "2026-12-15T03:04:05Z"};
    EXPECT_EQ(parse_peer_link_record(compact_text(link)), link);
    const PeerLink row{"abc", "Club", "2026-12-15T03:04:05Z"};
    EXPECT_EQ(parse_peer_link(compact_text(row)), row);
    // A preset whose context is the empty object has the empty context; the readers test no content.
    PresetRecord empty_context = preset();
    empty_context.operating = {};
    // Reading and checking are separate steps: this timestamp passes the reader, while
    // check_preset_record refuses a text that is no time.
    empty_context.updated_at = "not a time";
    std::string text = compact_text(empty_context);
    EXPECT_EQ(parse_preset_record(text), empty_context);
}

// Pins the exact wording and position of parse errors. The column is where the reader stopped: for
// an unknown name the closing quote of that name, for a missing field the closing brace. In
// {"signature":""} the name ends at column 12, which is 1 for the brace and 11 for the quoted
// name.
TEST(VersionedRead, Refusals) {
    const std::string c = R"("collection":"11111111-2222-4333-8444-555555555555")";
    const std::string id = R"("id":"a0000000-0000-4000-8000-000000000001")";
    const std::string dev = R"("device":"0f0e0d0c-0b0a-4908-8706-050403020100")";
    struct Case {
        // The lambdas may capture the strings c, id and dev by reference because they run inside
        // this test, before those strings go out of scope.
        std::function<void()> read;
        std::string message;
    };
    // In the first case operating is {} and yet deleted is the field reported, so the context's
    // own members may all be absent while those of the record may not. Unknown names are refused
    // inside the context too, and names are case-sensitive: Band is not band.
    const std::vector<Case> cases{
        {[&] { parse_preset_record("{" + c + "," + id + "," + dev + R"(,"updated_at":"t","name":"n","operating":{}})"); },
         "missing field `deleted` at line 1 column 188"},
        {[&] { parse_preset_record(R"({"signature":""})"); },
         "unknown field `signature`, expected one of `collection`, `id`, `device`, `updated_at`, `deleted`, "
         "`name`, `operating` at line 1 column 12"},
        {[&] { parse_preset_record(R"({"deleted":0})"); }, "invalid type: integer `0`, expected a boolean at line 1 column 12"},
        {[&] { parse_preset_record(R"({"operating":{"Band":""}})"); },
         "unknown field `Band`, expected one of `station_callsign`, `operator`, `my_gridsquare`, `band`, "
         "`mode`, `submode`, `frequency_hz`, `references`, `contest_id`, `serial`, `tx_pwr`, `my_rig`, "
         "`my_antenna`, `my_city`, `my_name`, `my_country`, `my_dxcc`, `rig_choices`, `antenna_choices`, "
         "`icon` at line 1 column 20"},
        {[&] { parse_preset_record("[1]"); }, "invalid type: integer `1`, expected a formatted UUID string at line 1 column 2"},
        {[&] {
             // Too few values are noticed at the closing bracket. The bracket, two quoted UUIDs of
             // 38, two one-letter strings of 3 and three commas make 86 characters, so the bracket
             // is at column 87.
             parse_setting_record(R"(["11111111-2222-4333-8444-555555555555","k","0f0e0d0c-0b0a-4908-8706-050403020100","t"])");
         },
         "invalid length 4, expected struct SettingRecord with 5 elements at line 1 column 87"},
        {[&] {
             // Too many values are noticed where the extra one begins. The text up to and
             // including the comma after "v" is 91 characters, so "w" starts at column 92 and is
             // called trailing rather than a wrong length.
             parse_setting_record(
                 R"(["11111111-2222-4333-8444-555555555555","k","0f0e0d0c-0b0a-4908-8706-050403020100","t","v","w"])");
         },
         "trailing characters at line 1 column 92"},
        {[&] { parse_setting_record("{" + c + R"(,"value":5})"); },
         "invalid type: integer `5`, expected a string at line 1 column 62"},
        {[&] { parse_setting_record(R"({"collection":"11111111-2222-4333-8444-55555555555"})"); },
         "UUID parsing failed: invalid group length in group 4: expected 12, found 11 at line 1 column 51"},
        {[&] { parse_setting_record(R"({"collection":null})"); },
         "invalid type: null, expected a formatted UUID string at line 1 column 18"},
        {[&] { parse_setting_record("true"); }, "invalid type: boolean `true`, expected struct SettingRecord at line 1 column 4"},
        {[&] { parse_route_record("{" + c + "," + dev + R"(,"updated_at":"t","address":"a","relay":"r"})"); },
         "unknown field `relay`, expected one of `collection`, `device`, `updated_at`, `address` at line 1 column 139"},
        {[&] { parse_route_record(R"(["11111111-2222-4333-8444-555555555555","0f0e0d0c-0b0a-4908-8706-050403020100","t"])"); },
         "invalid length 3, expected struct RouteRecord with 4 elements at line 1 column 83"},
        {[&] { parse_activity(R"(["a0000000-0000-4000-8000-000000000001"])"); },
         "invalid length 1, expected struct Activity with 2 elements at line 1 column 40"},
        {[&] { parse_activity(R"(["a0000000-0000-4000-8000-000000000001","n",1])"); }, "trailing characters at line 1 column 45"},
        {[&] { parse_activity(R"({"color":[1,},"id":"a0000000-0000-4000-8000-000000000001","name":"n"})"); },
         "expected value at line 1 column 13"},
        {[&] { parse_activity(R"({"name":"n"})"); }, "missing field `id` at line 1 column 12"},
        // A full link record is not a link row, nor the other way round.
        {[&] {
             // Reading stops at the first unknown name, so the error is about format at column 9,
             // and the unknown collection after it is not mentioned.
             parse_peer_link(compact_text(PeerLinkRecord{"f", kCollection, "i", "l", "t"}));
         },
         "unknown field `format`, expected one of `identity`, `label`, `linked_at` at line 1 column 9"},
        {[&] {
             // Both format and collection are absent here; the one declared first is reported. The
             // three names that are present are valid for both types, so the error comes at the
             // final brace, column 44.
             parse_peer_link_record(compact_text(PeerLink{"i", "l", "t"}));
         },
         "missing field `format` at line 1 column 44"},
    };
    for (const Case& k : cases) EXPECT_EQ(outcome(k.read), k.message);
}

// Activities are read more loosely than the other records: an unknown name is skipped with its
// whole value, nested or null, even when it repeats. The skipped value must still be valid JSON,
// as the case with [1,} among the refusals shows. The array form has no such slack and refuses a
// third element.
TEST(VersionedRead, ActivitySkipsUnknownKeysAnyNumberOfTimes) {
    const Activity expected{kPreset, "Park"};
    EXPECT_EQ(parse_activity(R"({"color":{"r":[1,2]},"id":"a0000000-0000-4000-8000-000000000001",)"
                             R"("color":null,"name":"Park"})"),
              expected);
    EXPECT_EQ(parse_activity(R"(["urn:uuid:a0000000-0000-4000-8000-000000000001","Park"])"), expected);
}

// ---- Signed versions -----------------------------------------------------------------------

TEST(VersionedSigned, StoredTextDigestAndSignatureAgreeWithPython) {
    // The non-ASCII value makes the digest and the signature depend on the exact UTF-8 bytes, so a
    // difference in escaping between writer and signer would show.
    const SignedSetting signed_setting = sign_setting(setting("logbook_name", "Zażółć"), kSecret);
    const std::string stored = stored_text(signed_setting);
    // Stored text wraps the canonical body, not the compact one, and its own names are sorted too:
    // body, signature, signer. The record id is a digest of this whole text, so the same body with
    // another signature has another id.
    EXPECT_EQ(stored, R"({"body":)" + canonical_text(signed_setting.body) + R"(,"signature":")" + signed_setting.signature +
                          R"(","signer":")" + signed_setting.signer + R"("})");
    EXPECT_EQ(read_signed_setting_json(stored), signed_setting);
    // The expected key is derived from the secret here instead of being taken from the record's
    // own signer.
    EXPECT_NO_THROW(verify_setting_signature(signed_setting, crypto::public_key_of_secret(kSecret)));

    // Python repeats the work with its own libraries. The signature covers the tag
    // vantrel/setting/1, a zero byte and the canonical body, and the doubled backslash leaves the
    // \x00 escape for Python to read. key.verify raises on a mismatch, so the digest is printed
    // only when the signature holds; end='' keeps a newline out of the comparison.
    const std::string script =
        "import hashlib, nacl.signing\n"
        "stored = bytes.fromhex('" +
        hex(stored) +
        "')\n"
        "body = bytes.fromhex('" +
        hex(canonical_text(signed_setting.body)) +
        "')\n"
        "key = nacl.signing.VerifyKey(bytes.fromhex('" +
        signed_setting.signer +
        "'))\n"
        "key.verify(b'vantrel/setting/1\\x00' + body, bytes.fromhex('" +
        signed_setting.signature +
        "'))\n"
        "print(hashlib.sha256(stored).hexdigest(), end='')\n";
    EXPECT_EQ(run_python(script), record_id(signed_setting));

    // A body changed after signing no longer verifies; a preset signature is no route signature.
    SignedSetting changed = signed_setting;
    // The signature stays as it was made for the old value, so verification has to fail even with
    // the right signer key.
    changed.body.value = "Other";
    EXPECT_THROW(verify_setting_signature(changed, signed_setting.signer), Error);
    const SignedPreset signed_preset = sign_preset(preset(), kSecret);
    EXPECT_EQ(read_signed_preset_json(stored_text(signed_preset)), signed_preset);
    EXPECT_NO_THROW(verify_preset_signature(signed_preset, signed_preset.signer));
    const SignedRoute as_route{route("route:x"), signed_preset.signer, signed_preset.signature};
    EXPECT_THROW(verify_route_signature(as_route, signed_preset.signer), Error);
}

// ---- Version order -------------------------------------------------------------------------

StoredVersion<SettingRecord> version(std::string updated_at, Uuid device, std::string id, std::string value = "v") {
    // The id is given by hand instead of being the digest, and signer and signature stay empty.
    // That lets a test choose how ties on the id fall; the choice of a current version goes by
    // time, device and id and checks no signature.
    return StoredVersion<SettingRecord>{
        std::move(id), SignedSetting{setting("logbook_name", std::move(value), std::move(updated_at), device), "", ""}};
}

// Versions compare by instant, then device, then record id. In most pairs the later fields point
// the other way, so a check fails if a lower rank is consulted too soon: device X with id "b" must
// still come before device Y with id "a".
TEST(VersionOrder, InstantThenDeviceThenRecordId) {
    const std::string t = "2026-12-15T03:04:05.678Z";
    auto less = [](const VersionKey& a, const VersionKey& b) { return compare_versions(a, b) < 0; };
    EXPECT_TRUE(less({t, kDeviceX, "b"}, {t, kDeviceY, "a"}));
    EXPECT_TRUE(less({t, kDeviceX, "a"}, {t, kDeviceX, "b"}));
    EXPECT_EQ(compare_versions({t, kDeviceX, "a"}, {t, kDeviceX, "a"}), std::strong_ordering::equal);
    // By instant, not by text: a whole second sorts before half a second later.
    EXPECT_TRUE(less({"2026-12-15T03:04:00Z", kDeviceY, "z"}, {"2026-12-15T03:04:00.500Z", kDeviceX, "a"}));
    // With the offset applied the left time is 03:04:00.100Z, before 03:04:00.500Z. Compared as
    // text, 04 would sort after 03 and reverse the result.
    EXPECT_TRUE(less({"2026-12-15T04:04:00.100+01:00", kDeviceY, "z"}, {"2026-12-15T03:04:00.500Z", kDeviceX, "a"}));
    // The same instant written two ways ties, and the device decides.
    EXPECT_TRUE(less({"2026-12-15T03:04:00Z", kDeviceX, "z"}, {"2026-12-15T03:04:00.000Z", kDeviceY, "a"}));
    // Swaps the two spellings of the instant. Were the text used to break ties, one of these two
    // checks would fail, because "." sorts before "Z".
    EXPECT_TRUE(less({"2026-12-15T03:04:00.000Z", kDeviceX, "z"}, {"2026-12-15T03:04:00Z", kDeviceY, "a"}));
    // A text that is no time comes before every time, and such texts order byte by byte.
    EXPECT_TRUE(less({"zzz", kDeviceY, "z"}, {"1970-01-01T00:00:00Z", kDeviceX, "a"}));
    // Among texts that are no times the text itself decides before the device does: "abc" precedes
    // "abd" although its device and id are the greater ones.
    EXPECT_TRUE(less({"abc", kDeviceY, "z"}, {"abd", kDeviceX, "a"}));
    EXPECT_TRUE(less({"ab", kDeviceY, "z"}, {"abc", kDeviceX, "a"}));
}

TEST(VersionOrder, CurrentSettingByKey) {
    const std::string t = "2026-12-15T03:04:05.678Z";
    // The instants are equal, so the greater device, Y, wins, although its version has the smaller
    // id and stands first in the list.
    std::vector<StoredVersion<SettingRecord>> versions{version(t, kDeviceY, "1", "from Y"), version(t, kDeviceX, "9", "from X")};
    EXPECT_EQ(current_setting(versions, "logbook_name")->record.body.value, "from Y");
    // Instant and device are both equal here, which leaves the id: the ids differ in the first
    // character, and "a" is greater than "0".
    versions = {version(t, kDeviceX, kHexDigest, "greater id"), version(t, kDeviceX, "0" + kHexDigest.substr(1), "x")};
    EXPECT_EQ(current_setting(versions, "logbook_name")->record.body.value, "greater id");
    versions = {version("2026-12-15T03:04:00.500Z", kDeviceX, "1", "later"),
                version("2026-12-15T03:04:00Z", kDeviceY, "2", "earlier")};
    EXPECT_EQ(current_setting(versions, "logbook_name")->record.body.value, "later");
    // A key with no versions gives an empty optional, so callers must test the result before using
    // it.
    EXPECT_FALSE(current_setting(versions, "listener").has_value());

    versions.push_back(StoredVersion<SettingRecord>{"3", SignedSetting{setting("program:a", "on"), "", ""}});
    versions.push_back(StoredVersion<SettingRecord>{"4", SignedSetting{setting("program:b", "off"), "", ""}});
    // Selects by the start of the key and keeps one winner for each full key. The two logbook_name
    // versions are still in the list and must not be returned.
    const auto programs = current_settings(versions, "program:");
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs.at("program:a").record.body.value, "on");
    EXPECT_EQ(programs.at("program:b").record.body.value, "off");
}

TEST(VersionOrder, CurrentPresetsLeaveOutDeletedAndRoutesGoPerDevice) {
    auto preset_version = [](std::string updated_at, bool deleted, Uuid id, std::string row) {
        PresetRecord r = preset(std::move(updated_at));
        r.id = id;
        r.deleted = deleted;
        return StoredVersion<PresetRecord>{std::move(row), SignedPreset{r, "", ""}};
    };
    const Uuid other = Uuid::parse("b0000000-0000-4000-8000-000000000002");
    // Row 2 is the newest version of kPreset and is a deletion. The winner has to be picked before
    // deletions are dropped; filtering first would let the older row 1 come back to life.
    std::vector<StoredVersion<PresetRecord>> versions{
        preset_version("2026-12-15T03:04:05.000Z", false, kPreset, "1"),
        preset_version("2026-12-15T03:04:06.000Z", true, kPreset, "2"),
        preset_version("2026-12-15T03:04:05.000Z", false, other, "3"),
    };
    auto live = current_presets(versions);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].record.body.id, other);
    // A later version that is not a deletion brings the preset back.
    versions.push_back(preset_version("2026-12-15T03:04:07.000Z", false, kPreset, "4"));
    live = current_presets(versions);
    ASSERT_EQ(live.size(), 2u);
    // Row 4 was added last and has the latest time, yet it comes first, so the result is not in
    // the order of the winning rows: the preset starting with a0 precedes the one starting with
    // b0.
    EXPECT_EQ(live[0].id, "4");

    // Both routes belong to one device, so one entry remains. The newer time wins although its id
    // "a" is smaller than "b".
    std::vector<StoredVersion<RouteRecord>> routes{
        {"b", SignedRoute{route("route:old", "2026-12-15T03:04:05.000Z"), "", ""}},
        {"a", SignedRoute{route("route:new", "2026-12-15T03:04:06.000Z"), "", ""}},
    };
    const auto current = current_routes(routes);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current.at(kDeviceX).record.body.address, "route:new");
    // stored_version names a version by its digest.
    const auto stored = stored_version(sign_route(route("route:x"), kSecret));
    EXPECT_EQ(stored.id, record_id(stored.record));
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(stored.id.size(), 64u);
}

// ---- Checks --------------------------------------------------------------------------------

TEST(VersionChecks, Presets) {
    struct Case {
        const char* what;
        std::function<void(PresetRecord&)> change;
        const char* message;
    };
    // Pairs on either side of a limit fix it: a name of 64 bytes passes and one of 65 does not.
    // U+00A0 counts as blank when a name has nothing else, but is allowed between letters, while
    // the control characters tab, DEL and U+0085 are refused anywhere.
    const std::vector<Case> cases{
        {"valid", [](PresetRecord&) {}, "ok"},
        {"blank name", [](PresetRecord& r) { r.name = " \xC2\xA0\t"; }, "invalid preset name"},
        {"name of 65 bytes", [](PresetRecord& r) { r.name = std::string(65, 'n'); }, "invalid preset name"},
        {"name of 64 bytes", [](PresetRecord& r) { r.name = std::string(64, 'n'); }, "ok"},
        {"name with a tab", [](PresetRecord& r) { r.name = "a\tb"; }, "invalid preset name"},
        {"name with DEL", [](PresetRecord& r) { r.name = "a\x7F"; }, "invalid preset name"},
        {"name with U+0085", [](PresetRecord& r) { r.name = "a\xC2\x85"; }, "invalid preset name"},
        {"name with U+00A0 inside",
         [](PresetRecord& r) {
             // The literal is split because a hex escape takes every hex digit that follows: \xA0b
             // would be read as a single oversized escape.
             r.name =
                 "a\xC2\xA0"
                 "b";
         },
         "ok"},
        {"timestamp of 33 bytes", [](PresetRecord& r) { r.updated_at = "2026-12-15T03:04:05.678901234567Z"; },
         "invalid preset timestamp"},
        {"timestamp with an offset", [](PresetRecord& r) { r.updated_at = "2026-12-15T04:04:05+01:00"; }, "ok"},
        {"no timestamp", [](PresetRecord& r) { r.updated_at = "yesterday"; }, "invalid preset timestamp"},
        {"context rule", [](PresetRecord& r) { r.operating.band = std::string(17, 'b'); }, "invalid band"},
        {"name before timestamp",
         [](PresetRecord& r) {
             // Both members are wrong, which shows that the name is checked first.
             r.name = "";
             r.updated_at = "";
         },
         "invalid preset name"},
    };
    for (const Case& c : cases) {
        PresetRecord r = preset();
        c.change(r);
        EXPECT_EQ(outcome([&] { check_preset_record(r); }), c.message) << c.what;
        // Both entry points must answer alike for the same record, so a new rule has to take
        // effect in both.
        EXPECT_EQ(outcome([&] { validate_preset_record(r); }), c.message) << c.what;
    }
}

TEST(VersionChecks, SettingsAndRoutes) {
    // A program key is "program:", 64 lower-case hex digits, a colon and a suffix. The cases allow
    // a suffix from empty up to 32 characters, with capitals, digits and a slash, but refuse 33
    // characters or lower-case letters.
    const std::string program = "program:" + std::string(64, 'e') + ":";
    struct Case {
        SettingRecord record;
        const char* message;
    };
    // The logbook name limit counts characters, not bytes: 64 two-byte letters, 128 bytes in all,
    // pass, and 65 fail. Each key has its own set of values, so "yes" suits listener but not a
    // program. The last case has a bad key and a bad time, and the key is the one reported.
    const std::vector<Case> cases{
        {setting("logbook_name", "Shack"), "ok"},
        {setting("logbook_name", std::string(64, 'x')), "ok"},
        {setting("logbook_name", repeat("\xC5\x82", 64)), "ok"},
        {setting("logbook_name", repeat("\xC5\x82", 65)), "invalid logbook setting value"},
        {setting("logbook_name", std::string(64, 'x') + "y"), "invalid logbook setting value"},
        {setting("logbook_name",
                 "\xC5\x82\xC3\xB3"
                 "d\xC5\xBA"),
         "ok"},
        {setting("logbook_name", " \t"), "invalid logbook setting value"},
        {setting("Logbook_name", "Shack"), "unknown logbook setting"},
        {setting("listener", "yes"), "ok"},
        {setting("listener", "no"), "invalid logbook setting value"},
        {setting(program + "SP1ABC/P", "on"), "ok"},
        {setting(program, "removed"), "ok"},
        {setting(program + std::string(32, 'A'), "off"), "ok"},
        {setting(program + std::string(33, 'A'), "off"), "unknown logbook setting"},
        {setting(program + "sp1abc", "on"), "unknown logbook setting"},
        {setting("program:" + std::string(64, 'E') + ":X", "on"), "unknown logbook setting"},
        {setting("program:" + std::string(63, 'e') + ":X", "on"), "unknown logbook setting"},
        {setting(program + "X", "yes"), "invalid logbook setting value"},
        {setting("listener", "yes", "2026-12-15 03:04:05"), "invalid setting timestamp"},
        {setting("unknown", "yes", "bad"), "unknown logbook setting"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] { check_setting_record(c.record); }), c.message) << c.record.key;
        EXPECT_EQ(outcome([&] { validate_setting_record(c.record); }), c.message) << c.record.key;
    }

    // The Ed25519 base point as the id, one relay.
    EndpointAddress relay_only;
    relay_only.id[0] = 0x58;
    for (size_t i = 1; i < 32; ++i) relay_only.id[i] = 0x66;
    relay_only.entries.push_back(*relay_entry("https://relay.example/"));
    const std::string good = format_route_address(relay_only);
    // A copy that differs from the accepted address by one IP entry, so its refusal can come only
    // from that entry.
    EndpointAddress with_ip = relay_only;
    with_ip.entries.push_back(*ip_entry("192.0.2.1:7842"));
    EXPECT_EQ(outcome([&] { check_route_record(route(good)); }), "ok");
    // The length is tested before the address is parsed: 1025 bytes are too long, while 1024 pass
    // that test and then fail as no address.
    EXPECT_EQ(outcome([] { check_route_record(route(std::string(1025, 'r'))); }), "route address too long");
    EXPECT_EQ(outcome([] { check_route_record(route(std::string(1024, 'r'))); }), "not a route address");
    EXPECT_EQ(outcome([] { check_route_record(route("")); }), "not a route address");
    EXPECT_EQ(outcome([&] { check_route_record(route(format_route_address(with_ip))); }), "route address may name relays only");
    // The address is a good one, so the timestamp is the only thing left to refuse.
    EXPECT_EQ(outcome([&] { validate_route_record(route(good, "soon")); }), "invalid route timestamp");
}

}  // namespace
}  // namespace vantrel::store
