/*
 * Runs named presets and the operating state against a profile in a temporary directory, mostly
 * through the store's own calls and now and then by reading the raw rows behind them. Presets are
 * kept as signed versions, load_presets reduces these to the current ones, and activate_preset
 * carries a preset into the operating state. That state, the active activity and the recorded
 * serials are separate meta entries, so the tests check which of them a call moves and which it
 * must leave untouched. Refusals are compared by their exact message through outcome, which gives
 * "ok" when nothing is thrown.
 */
#include "store/presets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/settings.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;
using testing::run_python;

using vantrel::testing::TempDir;

// A logbook that founded its collection, so it can sign presets at once.
struct PresetsTest : ::testing::Test {
    // The order of these members matters: the store's initialiser uses the directory and the key
    // storage, and as the last member it is destroyed first, before its directory goes.
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    Store store = create_profile(dir.path / "log", "Shack PC", true, storage);

    // The language is set apart from the store, so a choice made by one test could otherwise reach
    // the next; nearly all expected messages are English.
    void SetUp() override { set_interface_language(Language::English); }

    static Operating station(std::string call = "SP1ABC") {
        Operating o;
        o.station_callsign = std::move(call);
        return o;
    }

    // Searches the current presets only, so a deleted name throws and fails the test. The first
    // match wins, hence a test should not save one name twice and then ask for it.
    Uuid id_of(std::string_view name) {
        for (const Preset& p : load_presets(store))
            if (p.name == name) return p.id;
        throw Error("no preset " + std::string(name));
    }

    // The raw JSON text lets a test notice any rewrite of an entry, and "<absent>" is not valid
    // JSON, so it can't be confused with a stored value.
    std::string meta_text(std::string_view key) {
        return get_json_text(store.connection(), Table::meta, key).value_or("<absent>");
    }

    // Counts stored versions, not current presets: a save, an edit and a deletion each add a row,
    // so this can exceed what load_presets returns.
    int64_t preset_rows() {
        Statement count = store.connection().prepare("SELECT count(*) FROM presets");
        count.step();
        return count.integer(0);
    }
};

TEST_F(PresetsTest, SavedPresetIsTrimmedSignedAndKeyedByItsDigest) {
    Operating o = station();
    o.band = "20m";
    o.mode = "CW";
    save_preset(store, "  Contest  ", o);

    // Reads the table directly, because the check below needs the exact stored text that the id
    // was computed from.
    Statement row = store.connection().prepare("SELECT id, json FROM presets");
    ASSERT_TRUE(row.step());
    const std::string id = row.text(0);
    const std::string text = row.text(1);
    // A second step without a row shows that one save writes exactly one version.
    EXPECT_FALSE(row.step());

    // Independently: the row id is SHA-256 of the stored text, the envelope names this device's
    // key and its signature verifies under the preset tag over the canonical body.
    const std::string script = R"(
import hashlib, json, sys
from nacl.signing import VerifyKey
d = json.load(sys.stdin)
assert hashlib.sha256(d["text"].encode()).hexdigest() == d["id"], "row id"
env = json.loads(d["text"])
assert env["signer"] == d["key"], "signer"
body = json.dumps(env["body"], sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
VerifyKey(bytes.fromhex(env["signer"])).verify(b"vantrel/preset/1\x00" + body, bytes.fromhex(env["signature"]))
print(env["body"]["name"], env["body"]["deleted"], len(env["body"]["updated_at"]))
)";
    json::Value input = json::Value::object();
    input.add("id", json::Value::string(id));
    input.add("text", json::Value::string(text));
    // The key comes from the device's identity, not from the envelope, so the script can tell a
    // preset signed by some other key.
    input.add("key", json::Value::string(load_identity(store.connection()).device.signing_key));
    // 24 is the length of a timestamp with milliseconds, such as 2999-01-01T00:00:00.000Z, and the
    // line end comes from Python's print.
    EXPECT_EQ(run_python(script, json::compact(input)), "Contest False 24\n");

    const std::vector<Preset> presets = load_presets(store);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "Contest");
    EXPECT_EQ(presets[0].operating, o);
}

TEST_F(PresetsTest, NameRules) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // 64 characters pass and 65 do not. A letter d right after a hex escape would be read as one
    // more hex digit, which is why one literal is split before "day" and the d of the Polish word
    // is itself written as \x64.
    const Case cases[] = {
        {"   ", "invalid preset name"},
        {std::string(64, 'n'), "ok"},
        {std::string(65, 'n'), "invalid preset name"},
        {"Field\tday", "invalid preset name"},
        {"Field\xc2\x85"
         "day",
         "invalid preset name"},                        // U+0085
        {"Zawody \xc5\x82\xc3\xb3\x64\xc5\xba", "ok"},  // Polish letters pass
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] { save_preset(store, c.name, station()); }), c.expected) << c.name;
    }
    // update_preset refuses a bad name before its transaction, even for an id that is no preset.
    EXPECT_EQ(outcome([&] { update_preset(store, Uuid::random_v4(), " \t ", station()); }), "invalid preset name");
    // A missing callsign is worded differently by the two calls: save_preset speaks of a preset,
    // update_preset of prepared settings.
    EXPECT_EQ(outcome([&] { save_preset(store, "No call", Operating{}); }), "preset needs a station callsign");
    // The accepted names of the loop above are saved by now, so there is a preset to take.
    const Uuid some = load_presets(store).front().id;
    EXPECT_EQ(outcome([&] { update_preset(store, some, "No call", Operating{}); }), "prepared settings need a station callsign");
    EXPECT_EQ(outcome([&] { update_preset(store, Uuid::random_v4(), "Gone", station()); }), "prepared settings not found");
    // A new profile's name is trimmed first; an edit counts it as sent, padding and ends included.
    const std::string padded = " " + std::string(63, 'p') + " ";
    // The padded name is 65 characters as sent and 63 once trimmed, so the same text passes here
    // and fails in the edit below.
    EXPECT_EQ(outcome([&] { save_preset(store, padded, station()); }), "ok");
    EXPECT_EQ(outcome([&] { update_preset(store, some, padded, station()); }), "invalid preset name");
    // The line end is trimmed away on saving, but in an edit it still counts as a control
    // character.
    EXPECT_EQ(outcome([&] { save_preset(store, "Portable\n", station()); }), "ok");
    EXPECT_EQ(outcome([&] { update_preset(store, some, "Portable\n", station()); }), "invalid preset name");
    // Plain spaces at the ends are allowed in an edit as long as the whole stays within the limit.
    EXPECT_EQ(outcome([&] { update_preset(store, some, " Portable ", station()); }), "ok");
}

TEST_F(PresetsTest, AtMost128CurrentPresetsDeletedOnesDoNotCount) {
    // Names run from P0 to P127, which fills the limit exactly.
    for (int i = 0; i < 128; ++i) save_preset(store, "P" + std::to_string(i), station());
    const int64_t rows = preset_rows();
    EXPECT_EQ(outcome([&] { save_preset(store, "One more", station()); }), "at most 128 presets");
    EXPECT_EQ(preset_rows(), rows);  // the refused call left nothing behind

    // The deletion brings the current presets down to 127 and makes room for one, although its own
    // version stays in the table as a further row.
    delete_preset(store, id_of("P7"));
    EXPECT_EQ(outcome([&] { save_preset(store, "One more", station()); }), "ok");
    EXPECT_EQ(load_presets(store).size(), 128u);
    EXPECT_EQ(outcome([&] { delete_preset(store, Uuid::random_v4()); }), "prepared settings not found");
}

TEST_F(PresetsTest, ActivationKeepsTheSerialOfThePresetItLeaves) {
    Operating a = station();
    a.contest_id = "SP-DX";
    a.serial = 5;
    a.band = "40m";
    a.mode = "SSB";
    Operating b = station();
    b.serial = 900;
    save_preset(store, "A", a);
    save_preset(store, "B", b);
    const Uuid ida = id_of("A");
    const Uuid idb = id_of("B");

    // No preset is active yet and none has a recorded serial, so A starts with the 5 it was saved
    // with.
    activate_preset(store, ida);
    EXPECT_EQ(load_operating(store).serial, 5u);
    Operating now = load_operating(store);
    // Stands for work done under A: the serial has moved from 5 to 57, and band, mode and
    // frequency no longer match the preset.
    now.serial = 57;
    now.band = "20m";
    now.mode = "CW";
    now.submode = "";
    now.frequency_hz = 14'025'000;
    save_operating(store, now);

    activate_preset(store, idb);
    // Only the preset being left is recorded. B has just been entered and gets no entry until it
    // is left in turn.
    EXPECT_EQ(meta_text(meta_keys::preset_serials), "{\"" + ida.str() + "\":57}");
    const Operating onb = load_operating(store);
    EXPECT_EQ(onb.serial, 900u);  // B has no recorded serial: its own
    // The band and mode in force stay, with their frequency, whatever B holds.
    EXPECT_EQ(onb.band, "20m");
    EXPECT_EQ(onb.mode, "CW");
    EXPECT_EQ(onb.frequency_hz, 14'025'000u);
    EXPECT_EQ(get_active_activity(store), (Activity{idb, "B"}));

    // Back to A: its recorded serial returns and B's is kept in turn.
    Operating later = load_operating(store);
    later.serial = 901;
    save_operating(store, later);
    activate_preset(store, ida);
    EXPECT_EQ(load_operating(store).serial, 57u);
    // The entry lists its keys in id order and either id may sort first, so the expected text is
    // built from the comparison. If B sorts first, it reads B with 901, then A with 57.
    const std::string first = ida < idb ? ida.str() : idb.str();
    const std::string second = ida < idb ? idb.str() : ida.str();
    const uint32_t first_serial = ida < idb ? 57 : 901;
    const uint32_t second_serial = ida < idb ? 901 : 57;
    EXPECT_EQ(meta_text(meta_keys::preset_serials), "{\"" + first + "\":" + std::to_string(first_serial) + ",\"" + second +
                                                        "\":" + std::to_string(second_serial) + "}");

    // A failed activation changes nothing.
    const std::string before = meta_text(meta_keys::preset_serials);
    // An unknown id must be refused before the serial of the active preset A is recorded.
    EXPECT_EQ(outcome([&] { activate_preset(store, Uuid::random_v4()); }), "prepared settings not found");
    EXPECT_EQ(meta_text(meta_keys::preset_serials), before);
}

TEST_F(PresetsTest, ActivationWithoutBandOrModeTakesThePresetsAndNormalisesChoices) {
    Operating p = station();
    p.band = "40m";
    p.mode = "SSB";
    p.frequency_hz = 7'100'000;
    // Both separators split the list, and "rig a" is dropped as a repeat of "Rig A" whatever its
    // case. The first spelling stays, and the first choice becomes the rig in use.
    p.my_rig = "Rig A; Rig B, rig a";
    save_preset(store, "Portable", p);
    Operating current = station();
    current.band = "20m";  // a band but no mode
    save_operating(store, current);

    activate_preset(store, id_of("Portable"));
    const Operating o = load_operating(store);
    // Band and mode in force are kept only as a pair. With the mode missing, the 20m set above
    // gives way, and band, mode and frequency all come from the preset.
    EXPECT_EQ(o.band, "40m");
    EXPECT_EQ(o.mode, "SSB");
    EXPECT_EQ(o.frequency_hz, 7'100'000u);
    EXPECT_EQ(o.rig_choices, (std::vector<std::string>{"Rig A", "Rig B"}));
    EXPECT_EQ(o.my_rig, "Rig A");
}

TEST_F(PresetsTest, UpdatingAndDeletingTheActivePreset) {
    save_preset(store, "Home", station());
    save_preset(store, "Other", station());
    const Uuid home = id_of("Home");
    activate_preset(store, home);

    // Updating another preset leaves the operating state alone.
    const std::string operating_before = meta_text(meta_keys::operating);
    // A callsign unlike the one in force, so that an edit leaking into the operating state would
    // show in the comparison.
    Operating other = station("SP9XYZ");
    update_preset(store, id_of("Other"), "Other", other);
    EXPECT_EQ(meta_text(meta_keys::operating), operating_before);

    Operating changed = station("SP1ABC/P");
    changed.my_antenna = "Yagi, dipole";
    changed.serial = 12;
    // Home is active, so this edit must reach the operating state as well: callsign, split antenna
    // list and serial 12. The activity follows the new name, trimmed.
    update_preset(store, home, "  Home QTH ", changed);
    const Operating o = load_operating(store);
    EXPECT_EQ(o.station_callsign, "SP1ABC/P");
    EXPECT_EQ(o.antenna_choices, (std::vector<std::string>{"Yagi", "dipole"}));
    EXPECT_EQ(o.my_antenna, "Yagi");
    EXPECT_EQ(o.serial, 12u);
    EXPECT_EQ(get_active_activity(store), (Activity{home, "Home QTH"}));

    save_operating(store, o);
    // Leaving Home and coming back gives preset_serials real content, so the comparison after the
    // deletion is not between two absent entries.
    activate_preset(store, id_of("Other"));
    activate_preset(store, home);
    const std::string serials = meta_text(meta_keys::preset_serials);
    const std::string operating = meta_text(meta_keys::operating);
    delete_preset(store, home);
    // Deleting the active preset ends the activity only. The operating state and the recorded
    // serials stay exactly as they were.
    EXPECT_EQ(meta_text(meta_keys::active_activity), "<absent>");
    EXPECT_EQ(meta_text(meta_keys::operating), operating);
    EXPECT_EQ(meta_text(meta_keys::preset_serials), serials);
    EXPECT_EQ(outcome([&] { activate_preset(store, home); }), "prepared settings not found");
}

TEST_F(PresetsTest, NewVersionFollowsAStoredVersionFromAClockAhead) {
    save_preset(store, "Home", station());
    const Uuid home = id_of("Home");
    // A version of this preset stamped far ahead, as a device with a fast clock would write it.
    const DeviceKeys keys = load_device_keys(store);
    // Signed with this device's own id and secret but stored directly, since save_preset and
    // update_preset take no timestamp from the caller.
    PresetRecord ahead{
        load_context(store.connection()).collection, home, keys.device.id, "2999-01-01T00:00:00.000Z", false, "Ahead", station()};
    const SignedPreset signed_ahead = sign_preset(ahead, keys.signing_secret.view());
    put_preset_record(store.connection(), record_id(signed_ahead), signed_ahead);
    ASSERT_EQ(load_presets(store).front().name, "Ahead");

    // A version stamped with today's time would sort before the one from 2999 and the edit would
    // seem lost, so the new version must be stamped later than the newest stored one.
    update_preset(store, home, "Behind", station());
    EXPECT_EQ(load_presets(store).front().name, "Behind");
    delete_preset(store, home);
    EXPECT_TRUE(load_presets(store).empty());

    std::vector<std::string> times;
    for (const SignedPreset& p : load_preset_records(store.connection())) times.push_back(p.body.updated_at);
    // The timestamps have one fixed width, so sorting them as text sorts them by time. The four
    // are the first save, the version from 2999 ending in .000, then the edit one millisecond
    // after it and the deletion one more.
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[2], "2999-01-01T00:00:00.001Z");
    EXPECT_EQ(times[3], "2999-01-01T00:00:00.002Z");
}

TEST_F(PresetsTest, DashCallsBelongInAListenersLogbook) {
    const std::string polish = "Znak z myślnikiem to numer nasłuchowca — pasuje tylko do dziennika nasłuchowca.";
    const std::string english = "A call with a dash is a listener's number — it belongs in a listener's logbook only.";
    EXPECT_EQ(outcome([&] { save_preset(store, "SWL", station("SP-0001")); }), english);
    Operating op = station();
    op.operator_ = "SP-0001";
    // The operator field obeys the same rule as the station callsign, and the message follows the
    // language in force at the moment of the call.
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { save_operating(store, op); }), polish);
    set_interface_language(Language::English);
    // A slash is not a dash, so a portable call remains fine in an ordinary logbook.
    EXPECT_EQ(outcome([&] { save_preset(store, "Portable", station("SP1ABC/P")); }), "ok");

    // With this setting the two calls refused above go through unchanged.
    put_setting(store, "listener", "yes");
    EXPECT_EQ(outcome([&] { save_preset(store, "SWL", station("SP-0001")); }), "ok");
    EXPECT_EQ(outcome([&] { save_operating(store, op); }), "ok");
}

TEST_F(PresetsTest, OperatingStateDefaultsAndGridCase) {
    EXPECT_EQ(load_operating(store), Operating{});
    EXPECT_FALSE(get_active_activity(store).has_value());

    Operating o;
    // Saving trims the locator and fixes its case: the leading letters become capitals and the
    // last pair small letters.
    o.my_gridsquare = " jo91AB\t";
    save_operating(store, o);
    EXPECT_EQ(load_operating(store).my_gridsquare, "JO91ab");

    // Three characters leave a pair incomplete. The refusal must keep the locator saved before.
    o.my_gridsquare = "JO9";
    EXPECT_EQ(outcome([&] { save_operating(store, o); }), "invalid grid locator");
    EXPECT_EQ(load_operating(store).my_gridsquare, "JO91ab");
}

TEST_F(PresetsTest, ChangingPartOfTheContextKeepsTheRestAndItsRules) {
    Operating o = station();
    o.band = "20m";
    o.serial = 7;
    save_operating(store, o);
    // A second connection's write lands between two partial changes and survives both.
    struct NoRebuild : ProjectionHooks {
        void rebuild_projection(Connection&, const Context&) override {}
    } hooks;
    // Opens the same logbook a second time. The hooks are declared first, so they outlive the
    // store opened with them.
    Store other = open_store(dir.path / "log", storage, hooks);
    change_operating(store, [](Operating& c) { c.frequency_hz = 14074000; });
    change_operating(other, [](Operating& c) { c.mode = "FT8"; });
    // Must count on from the stored state. If this store worked from a copy remembered since its
    // own last change, writing it back would erase the FT8 set through the other connection.
    change_operating(store, [](Operating& c) { ++c.serial; });
    Operating want = o;
    want.frequency_hz = 14074000;
    want.mode = "FT8";
    want.serial = 8;
    EXPECT_EQ(load_operating(store), want);
    // A change the rules refuse writes nothing.
    EXPECT_EQ(outcome([&] { change_operating(store, [](Operating& c) { c.my_dxcc = "1000"; }); }), "invalid station DXCC");
    EXPECT_EQ(load_operating(store), want);
}

TEST_F(PresetsTest, SolePresetIsActivatedOnlyWhenItIsTheOnlyOne) {
    EXPECT_FALSE(activate_sole_preset(store));
    save_preset(store, "Only", station());
    EXPECT_TRUE(activate_sole_preset(store));
    EXPECT_EQ(get_active_activity(store)->name, "Only");
    EXPECT_FALSE(activate_sole_preset(store));  // one is active already

    // Deleting the active preset also clears the activity, so the refusal below comes from there
    // being two presets and not from one being active.
    delete_preset(store, id_of("Only"));
    save_preset(store, "One", station());
    save_preset(store, "Two", station());
    EXPECT_FALSE(activate_sole_preset(store));
    EXPECT_FALSE(get_active_activity(store).has_value());
}

TEST_F(PresetsTest, PresetsSortByNameBytes) {
    // In bytes, B is 0x42, a is 0x61, b is 0x62 and the Polish letter starts with 0xc5, so
    // capitals come before small letters and the Polish name goes last.
    for (const char* name : {"b", "B", "ab", "a", "\xc5\x81odz"}) save_preset(store, name, station());
    std::vector<std::string> names;
    for (const Preset& p : load_presets(store)) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\xc5\x81odz"}));
}

TEST_F(PresetsTest, ConcurrentActivationsOnTwoConnectionsAllSucceed) {
    save_preset(store, "A", station());
    save_preset(store, "B", station());
    const Uuid a = id_of("A");
    const Uuid b = id_of("B");
    // Each activation reads and rewrites the operating state; taken under the write lock from
    // the start, none of them can find the state changed under it.
    std::vector<std::string> failures;
    // Both threads add to the list. It is read without the lock only after both are joined.
    std::mutex failures_mutex;
    auto run = [&](Uuid first, Uuid second) {
        // Each thread has its own connection, and the two share only the database file and the key
        // storage.
        Store own(storage, open_working_connection(dir.path / "log" / "vantrel.sqlite3"));
        for (int i = 0; i < 15; ++i) {
            try {
                // The threads run in opposite step: in round 0 the first activates B and the
                // second A, then each changes over every round.
                activate_preset(own, i % 2 ? first : second);
                // Loading and saving are two separate calls, so the other thread may write in
                // between. The test therefore asks only that no call fails and says nothing of the
                // final serial.
                Operating o = load_operating(own);
                ++o.serial;
                save_operating(own, o);
            } catch (const Error& e) {
                std::lock_guard lock(failures_mutex);
                failures.push_back(e.what());
            }
        }
    };
    std::thread one(run, a, b);
    std::thread two(run, b, a);
    one.join();
    two.join();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(PresetsTest, WritersNeedAJoinedDevice) {
    TempDir other;
    Store lone = create_profile(other.path / "log", "Lone", false, storage);
    EXPECT_EQ(outcome([&] { save_preset(lone, "X", station()); }), "no device grant");
    // The random id matches no preset, so this message shows that the grant is checked before the
    // preset is looked up.
    EXPECT_EQ(outcome([&] { activate_preset(lone, Uuid::random_v4()); }), "no device grant");
    // The operating state is the device's own and needs no collection.
    EXPECT_EQ(outcome([&] { save_operating(lone, station()); }), "ok");
}

}  // namespace
}  // namespace vantrel::store
