/*
 * Tests the versioned settings and the device routes of a collection against a real profile in a
 * temporary folder. A write adds a signed version and keeps the older ones, and a read picks the
 * latest by time, so much depends on the timestamp a new version is given. The fixture makes an
 * administrator profile, can join a second device to it, and can plant that device's versions
 * straight in the table with times of the test's choosing. Route addresses are encoded by Python,
 * so the parser is measured against another encoder. Refusals are compared by their message text.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/record_checks.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;
using testing::run_python;

using vantrel::testing::TempDir;

// Key prefix for one program, to which a suffix such as SP/1 may be added. KeyAndValueRules shows
// that 63 letters or capitals in the middle part are refused, so both the count and the case
// matter.
const std::string kProgram = "program:" + std::string(64, 'a') + ":";

// Members are built in the order written. The profile needs the folder and the credential store,
// so store has to come last.
struct SettingsTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    Store store = create_profile(dir.path / "admin", "Shack PC", true, storage);

    // Error texts and the default logbook name follow the interface language, which outlives a
    // single test, so it is set anew before each one.
    void SetUp() override { set_interface_language(Language::English); }

    // A second device of the collection; its grant is stored on both.
    Store join(const std::string& name) {
        Store other = create_profile(dir.path / name, name, false, storage);
        // The administrator enrolls the new device from its public identity. save_join then writes
        // the resulting grants and the administrator's context into the new profile, and without
        // them its writes end in "no device grant".
        const std::vector<SignedGrant> grants = enroll_peer(store, load_identity(other.connection()).device, std::nullopt);
        save_join(other, load_context(store.connection()), grants);
        return other;
    }

    // Reads the table and not the current value, so superseded versions are seen too. The sort
    // compares timestamps as text, which matches time order only while they share one format.
    std::vector<SettingRecord> versions_of(std::string_view key) {
        std::vector<SettingRecord> out;
        for (const SignedSetting& s : load_setting_records(store.connection()))
            if (s.body.key == key) out.push_back(s.body);
        std::sort(out.begin(), out.end(),
                  [](const SettingRecord& a, const SettingRecord& b) { return a.updated_at < b.updated_at; });
        return out;
    }

    // Stores a version written and signed by `writer`, as a peer's version arrives.
    void store_foreign_setting(Store& writer, std::string key, std::string updated_at, std::string value) {
        // The version has the writer's id and signature but the local store's collection. It goes
        // in under its own digest with the time exactly as given, which put_setting would have
        // replaced.
        const DeviceKeys keys = load_device_keys(writer);
        SettingRecord r{load_context(store.connection()).collection, std::move(key), keys.device.id, std::move(updated_at),
                        std::move(value)};
        const SignedSetting s = sign_setting(std::move(r), keys.signing_secret.view());
        put_setting_record(store.connection(), record_id(s), s);
    }
};

// The clock is passed in, so both writes see the same instant. The second still has to win when
// read, so it is moved on from .123 to .124.
TEST_F(SettingsTest, TwoVersionsInOneMillisecondAreOneMillisecondApart) {
    const int64_t t = 1'765'000'000'123;
    put_setting_at(store, "logbook_name", "First", t);
    put_setting_at(store, "logbook_name", "Second", t);
    const std::vector<SettingRecord> v = versions_of("logbook_name");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].updated_at, "2025-12-06T05:46:40.123Z");
    EXPECT_EQ(v[1].updated_at, "2025-12-06T05:46:40.124Z");
    EXPECT_EQ(v[1].value, "Second");
    EXPECT_EQ(get_setting(store, "logbook_name"), "Second");
    EXPECT_EQ(get_logbook_name(store), "Second");
}

// Midnight at +02:00 on 2999-01-01 is 22:00 UTC on 2998-12-31. The real clock is far behind that,
// so the new version takes that instant plus 1 ms. Stamped with the clock's own time, Mine would
// be stored but Theirs would still be read.
TEST_F(SettingsTest, AVersionAheadOfTheClockIsFollowedByOneMillisecond) {
    Store laptop = join("laptop");
    store_foreign_setting(laptop, "logbook_name", "2999-01-01T00:00:00+02:00", "Theirs");
    // A later version of another key takes no part.
    store_foreign_setting(laptop, "listener", "3000-01-01T00:00:00.000Z", "yes");
    ASSERT_EQ(get_setting(store, "logbook_name"), "Theirs");

    put_setting(store, "logbook_name", "Mine");
    const std::vector<SettingRecord> v = versions_of("logbook_name");
    ASSERT_EQ(v.size(), 2u);
    // Found by value because text order misleads here: the 2998 text sorts before the 2999 one
    // although it is the later instant.
    const SettingRecord& mine = v[0].value == "Mine" ? v[0] : v[1];
    EXPECT_EQ(mine.updated_at, "2998-12-31T22:00:00.001Z");
    EXPECT_EQ(get_setting(store, "logbook_name"), "Mine");
    // The unreadable time is passed over and the other lies at half a millisecond, so the clock's
    // 5 ms is already later and is used as it is.
    EXPECT_EQ(next_version_time(5, {"nonsense", "1970-01-01T00:00:00.0005Z"}), "1970-01-01T00:00:00.005Z");
    // With the clock at 0 the stored version is ahead, and the result is a whole millisecond that
    // is still later than 0.5 ms.
    EXPECT_EQ(next_version_time(0, {"1970-01-01T00:00:00.0005Z"}), "1970-01-01T00:00:00.001Z");
}

TEST_F(SettingsTest, KeyAndValueRules) {
    // 64 characters in 128 bytes. It is accepted as a logbook name and one more letter is refused,
    // so the limit counts characters and not bytes.
    const std::string two_byte_64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "\xc5\x82";  // ł
        return s;
    }();
    struct Case {
        std::string key;
        std::string value;
        std::string expected;
    };
    // The cases share one store and run in order, so the accepted writes pile up for the checks
    // after the loop. Values must match exactly: neither a leading space nor a capital is
    // forgiven. The part after the last colon may be empty but not in small letters.
    const Case cases[] = {
        {"listener", "no", "invalid logbook setting value"},
        {"listener", " yes", "invalid logbook setting value"},
        {"listener", "yes", "ok"},
        {"theme", "dark", "unknown logbook setting"},
        {"program:" + std::string(63, 'a') + ":SP", "on", "unknown logbook setting"},
        {"program:" + std::string(64, 'A') + ":SP", "on", "unknown logbook setting"},
        {kProgram + "sp", "on", "unknown logbook setting"},
        {kProgram, "on", "ok"},
        {kProgram + "SP/1", "removed", "ok"},
        {kProgram + "SP", "On", "invalid logbook setting value"},
        {"logbook_name", two_byte_64, "ok"},
        {"logbook_name", two_byte_64 + "\xc5\x82", "invalid logbook setting value"},
        {"logbook_name", " \t", "invalid logbook setting value"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { put_setting(store, c.key, c.value); }), c.expected) << c.key;
    EXPECT_TRUE(is_listener_log(store));
    // The map holds full keys. A removed program stays in it with the value "removed", so callers
    // must look at the value too, while the refused "On" has left no SP entry.
    EXPECT_EQ(load_program_settings(store, "program:"),
              (std::map<std::string, std::string>{{kProgram, "on"}, {kProgram + "SP/1", "removed"}}));
}

TEST_F(SettingsTest, LogbookNameRenameAndFallbacks) {
    // A logbook given no name is named in the interface's language when read.
    const Language before = interface_language();
    set_interface_language(Language::Polish);
    EXPECT_EQ(get_logbook_name(store), "Osobisty");
    set_interface_language(Language::English);
    EXPECT_EQ(get_logbook_name(store), "Personal");
    set_interface_language(before);
    EXPECT_FALSE(is_listener_log(store));
    // Goes into the metadata without a setting version, and so shows that a name found there comes
    // before the default.
    put_meta_text(store.connection(), meta_keys::logbook_name, "Old name");
    EXPECT_EQ(get_logbook_name(store), "Old name");

    // Where put_setting has one message for a blank and an overlong name, rename_logbook tells
    // them apart and words both in the interface language.
    EXPECT_EQ(outcome([&] { rename_logbook(store, "   "); }), "enter a log name");
    EXPECT_EQ(outcome([&] { rename_logbook(store, std::string(65, 'x')); }), "the log name is too long");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { rename_logbook(store, "\t \n"); }), "podaj nazwę dziennika");
    EXPECT_EQ(outcome([&] { rename_logbook(store, std::string(65, 'x')); }), "nazwa dziennika jest za długa");
    set_interface_language(Language::English);
    // The refusals above wrote no version, so the name still comes from the metadata.
    EXPECT_TRUE(versions_of("logbook_name").empty());

    rename_logbook(store, "  Zawody 2026 \xe2\x80\x83");  // an em space too
    EXPECT_EQ(get_logbook_name(store), "Zawody 2026");
}

// The limit of 4096 holds for the collection as a whole. logbook_name has no version yet and is
// refused all the same, so it is not a limit for each key.
TEST_F(SettingsTest, RowLimitCountsEveryVersion) {
    // 4095 versions already stored: one more fits, then every write is refused.
    const DeviceKeys keys = load_device_keys(store);
    const Uuid collection = load_context(store.connection()).collection;
    // One transaction saves a commit for each row. The counter in the key makes each record's
    // text, and so its id, different; equal records would be stored once and leave the table short
    // of 4095.
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        for (int i = 0; i < 4095; ++i) {
            SettingRecord r{collection, kProgram + std::to_string(i), keys.device.id, "2020-01-01T00:00:00.000Z", "on"};
            const SignedSetting s = sign_setting(std::move(r), keys.signing_secret.view());
            put_setting_record(c, record_id(s), s);
        }
    });
    EXPECT_EQ(outcome([&] { put_setting(store, "listener", "yes"); }), "ok");
    EXPECT_EQ(outcome([&] { put_setting(store, "logbook_name", "Full"); }), "too many setting versions in this collection");
    EXPECT_EQ(get_setting(store, "logbook_name"), std::nullopt);
}

// A profile created with false has keys but no grant until it joins. rename_logbook lets that
// error through unchanged.
TEST_F(SettingsTest, WritersNeedAJoinedDevice) {
    TempDir other;
    Store lone = create_profile(other.path / "log", "Lone", false, storage);
    EXPECT_EQ(outcome([&] { put_setting(lone, "listener", "yes"); }), "no device grant");
    EXPECT_EQ(outcome([&] { rename_logbook(lone, "Mine"); }), "no device grant");
}

// ---- Routes ----------------------------------------------------------------------------------

// Route address texts made by the system Python from endpoint descriptions, one a line.
std::vector<std::string> route_addresses(const std::string& endpoints_json) {
    // A JSON string in the input is encoded as it stands, which lets a test send malformed bodies.
    // Anything else is written compactly with its members in the order given. Output follows input
    // order, so tests can refer to addresses by index.
    const std::string script = R"(
import base64, json, sys
for e in json.load(sys.stdin):
    text = e if isinstance(e, str) else json.dumps(e, separators=(",", ":"))
    print("route:" + base64.urlsafe_b64encode(text.encode()).decode().rstrip("="))
)";
    std::istringstream lines(run_python(script, endpoints_json));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// put_route returns whether it stored a new version. It reduces the address to its relays first
// and compares that with the current route, so the same relays with or without an IP address write
// nothing.
TEST_F(SettingsTest, RoutesArePublishedRelayOnlyAndOnlyWhenChanged) {
    const std::string id = load_identity(store.connection()).device.signing_key;
    const std::string relay_a = R"({"Relay":"https://relay-a.example/"})";
    const std::string relay_b = R"({"Relay":"https://relay-b.example/"})";
    const std::string ip = R"({"Ip":"192.0.2.7:4433"})";
    const std::vector<std::string> a =
        route_addresses("[{\"id\":\"" + id + "\",\"addrs\":[" + relay_a + "," + ip + "]}," +      // 0: relay and IP
                        "{\"id\":\"" + id + "\",\"addrs\":[" + relay_a + "]}," +                  // 1: its relay-only form
                        "{\"addrs\":[" + ip + "],\"id\":\"" + id + "\"}," +                       // 2: IP only
                        "{\"id\":\"" + id + "\",\"addrs\":[" + relay_b + "," + relay_a + "]}," +  // 3: two relays
                        "{\"id\":\"" + id + "\",\"addrs\":[" + relay_a + "," + relay_b + "]}," +  // 4: their set order
                        "{\"id\":\"" + id + "\",\"addrs\":[]}]");                                 // 5: no entries
    ASSERT_EQ(a.size(), 6u);
    const Uuid self = load_identity(store.connection()).device.id;

    EXPECT_TRUE(put_route(store, a[0]));
    EXPECT_EQ(load_current_routes(store), (std::map<Uuid, std::string>{{self, a[1]}}));
    EXPECT_FALSE(put_route(store, a[0]));  // the same relays again
    EXPECT_FALSE(put_route(store, a[2]));  // no relay to publish
    // Still one row after three calls. The IP-only address would have left no relay at all, and it
    // must not displace the current route.
    EXPECT_EQ(load_route_records(store.connection()).size(), 1u);

    EXPECT_TRUE(put_route(store, a[3]));
    // Relay b was given first, but the stored text has a before b. A fixed order keeps one set of
    // relays from having two texts.
    EXPECT_EQ(load_current_routes(store).at(self), a[4]);
    EXPECT_EQ(load_route_records(store.connection()).size(), 2u);

    EXPECT_EQ(outcome([&] { check_relay_route_address(a[1]); }), "ok");
    // The checker does not tidy up as put_route does: an address with an IP entry is refused, not
    // reduced.
    EXPECT_EQ(outcome([&] { check_relay_route_address(a[0]); }), "route address may name relays only");
    EXPECT_EQ(outcome([&] { check_relay_route_address(a[5]); }), "route address names no relay");
    // This text also lacks the "route:" prefix, so the length is judged before the form.
    EXPECT_EQ(outcome([&] { check_relay_route_address(std::string(1025, 'r')); }), "route address too long");
    // substr(6) cuts off the six characters of "route:", which leaves the capital R as the one
    // thing wrong.
    EXPECT_EQ(outcome([&] { put_route(store, "Route:" + a[1].substr(6)); }), "not a route address");
    EXPECT_EQ(outcome([&] { put_route(store, a[1] + "="); }), "route address is not valid base64url");
    // An empty body passes as base64url and fails one step later, as an endpoint description.
    EXPECT_EQ(outcome([&] { put_route(store, "route:"); }), "route address is not a valid endpoint address");
}

TEST_F(SettingsTest, EndpointIdsAndBodyForms) {
    // The same key as Base32 (either case) and the array form are read; capitals in hex are not.
    const std::string id_hex = load_identity(store.connection()).device.signing_key;
    std::string upper = id_hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string script_input = "[\"" + id_hex + "\"]";
    const std::string base32 = run_python(
        "import base64, json, sys\nprint(base64.b32encode(bytes.fromhex(json.load(sys.stdin)[0])).decode().rstrip('='))",
        script_input);
    // Drops the newline that Python's print adds, since a raw line break inside a JSON string is
    // not valid.
    const std::string b32 = base32.substr(0, base32.size() - 1);
    std::string b32_lower = b32;
    for (char& c : b32_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string relay = R"([{"Relay":"https://relay.example/"}])";
    // Index 0 is the plain form. 1 to 3 are the Base32 id, the same in small letters with an
    // unknown member, and the array form. 4 has the hex in capitals. 5 and 6 are strings, encoded
    // untouched, with white space or an x after the closing brace.
    const std::vector<std::string> a = route_addresses(
        "[{\"id\":\"" + id_hex + "\",\"addrs\":" + relay + "}," + "{\"id\":\"" + b32 + "\",\"addrs\":" + relay + "}," +
        "{\"id\":\"" + b32_lower + "\",\"addrs\":" + relay + ",\"extra\":1}," + "[\"" + id_hex + "\"," + relay + "]," +
        "{\"id\":\"" + upper + "\",\"addrs\":" + relay + "}," + "\"{\\\"id\\\":\\\"" + id_hex + "\\\",\\\"addrs\\\":" + "[]" +
        "} \\n\"," + "\"{\\\"id\\\":\\\"" + id_hex + "\\\",\\\"addrs\\\":" + "[]" + "}x\"]");
    ASSERT_EQ(a.size(), 7u);
    // Equality with a[0] means that the id is turned back into small hex, the unknown member is
    // dropped and the array becomes an object.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(relay_only_route_address(a[i]), a[0]) << i;
    EXPECT_EQ(outcome([&] { relay_only_route_address(a[4]); }), "route address is not a valid endpoint address");
    // No value means that the address was read but names no relay. A malformed one throws instead.
    EXPECT_EQ(relay_only_route_address(a[5]), std::nullopt);  // white space after the body is fine
    EXPECT_EQ(outcome([&] { relay_only_route_address(a[6]); }), "route address is not a valid endpoint address");
}

TEST_F(SettingsTest, NewRouteVersionFollowsOneStampedAhead) {
    const std::string id = load_identity(store.connection()).device.signing_key;
    const std::vector<std::string> a = route_addresses("[{\"id\":\"" + id + "\",\"addrs\":[{\"Relay\":\"https://a/\"}]}," +
                                                       "{\"id\":\"" + id + "\",\"addrs\":[{\"Relay\":\"https://b/\"}]}]");
    const DeviceKeys keys = load_device_keys(store);
    // Signed with the device's own keys and put in the table directly, because put_route would
    // choose the time itself. A device's own earlier route can thus be ahead of its clock, and the
    // next one must still replace it.
    RouteRecord ahead{load_context(store.connection()).collection, keys.device.id, "2999-01-01T00:00:00.000Z", a[0]};
    const SignedRoute s = sign_route(std::move(ahead), keys.signing_secret.view());
    put_route_record(store.connection(), record_id(s), s);

    EXPECT_TRUE(put_route(store, a[1]));
    EXPECT_EQ(load_current_routes(store).at(keys.device.id), a[1]);
    std::vector<std::string> times;
    for (const SignedRoute& r : load_route_records(store.connection())) times.push_back(r.body.updated_at);
    // Both times are in UTC with three decimals, so text order puts the later instant last.
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times.back(), "2999-01-01T00:00:00.001Z");
}

}  // namespace
}  // namespace vantrel::store
