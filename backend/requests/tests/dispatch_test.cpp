// The dispatcher's own pieces against a real logbook over an in-memory credential store: the
// view cache, the listener fields, the sync preference reading, the announced addresses and
// the notification rule around failing requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "requests/tests/case_language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "projection/view_read.h"
#include "requests/common/listener_logbook.h"
#include "requests/contacts/contact_arms.h"
#include "requests/devices/addresses.h"
#include "logbooks/store_access.h"
#include "log_index/index_holder.h"
#include "requests/logbook/snapshot.h"
#include "requests/request_run.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {

using log_index::log_index_holder;
using log_index::LogIndex;
namespace {

namespace fs = std::filesystem;

// One logbook in a temporary directory of its own, driven as a client would drive it: run parses
// JSON text into a request and hands it to handle_request, and error_of gives the text of a
// failure. The tests also reach past the requests, through state and a store opened beside it, to
// plant rows and live status that a snapshot or listing must then show. The order of the fields
// matters: dir copies temp's path, so temp must come first, and changes is destroyed before state,
// which is why the destructor closes the state by hand.
struct Logbook {
    vantrel::testing::TempDir temp{"vantrel-dispatch"};
    fs::path dir = temp.path;
    logbooks::StateHandle state;
    std::atomic<int> changes{0};

    Logbook() {
        state = logbooks::new_desktop_state(dir, std::make_shared<crypto::MemoryStorage>());
        // The callback is installed once the state exists, so reports made while opening are not
        // counted. It captures this, so the fixture has to stay at one address as long as the
        // state is open.
        state->status->with([this](logbooks::SharedStatus& s) { s.on_change = [this] { ++changes; }; });
    }
    // The state's change callback counts into `changes`: close it while the counter lives.
    ~Logbook() { state.reset(); }
    // Failures leave as exceptions, so a bare run in a test also asserts that the command
    // succeeds.
    json::Value run(const std::string& text) { return handle_request(*state, request_from_value(json::parse_value(text))); }
    // A command that succeeds gives "ok" here, so comparing with an error text also fails when
    // nothing was thrown.
    std::string error_of(const std::string& text) {
        return vantrel::testing::outcome([&] { run(text); });
    }
    void init() { run(R"({"command":"init","name":"PC","join_device":false})"); }
    // The call goes into the JSON as it stands, so it must hold no quote or backslash. Contacts
    // added this way share time, band and mode and differ by call alone, which is what the tests
    // sort and tell them apart by.
    void add(const std::string& call) {
        run(R"({"command":"save","expected_heads":[],"restore":false,"qso":{"station_callsign":"SP1ABC","call":")" + call +
            R"(","operator":"SP1ABC","start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW"}})");
    }
};

// Both failing commands stop at the same missing init with the same text, so the counter is the
// one thing that tells a reading command from a changing one.
TEST(Notifications, ReadOnlyFailuresStaySilentChangingFailuresReport) {
    Logbook lb;
    EXPECT_EQ(lb.error_of(R"({"command":"history","id":"6f1c1d1e-0000-4000-8000-000000000001"})"),
              "device not initialized; run init");
    // A snapshot must work before init: an exception here would fail the test. The zero below
    // covers this request and the failed history together.
    lb.run(R"({"command":"snapshot"})");
    EXPECT_EQ(lb.changes, 0);
    EXPECT_EQ(lb.error_of(R"({"command":"empty_trash"})"), "device not initialized; run init");
    // The count goes from 0 to 1 although nothing was emptied: a failed changing command still
    // reports.
    EXPECT_EQ(lb.changes, 1);
}

TEST(LogIndex, FollowsChangesInPlaceAndReadsEverythingAgainOnANewViewsVersion) {
    Logbook lb;
    lb.init();
    lb.add("DL1AAA");
    lb.add("DL2BBB");
    const char* rows = R"({"command":"rows","page":"active","sort":"call","limit":10})";
    const char* trash = R"({"command":"rows","page":"trash","sort":"call","limit":10})";
    lb.run(rows);
    // Taken after the first rows request, which built the index, so builds starts at 1. The same
    // holder is kept to the end, so the later counts belong to one index and not to a replacement.
    const auto holder = log_index_holder(*lb.state);
    EXPECT_EQ(holder->index.builds(), 1u);
    EXPECT_EQ(holder->index.size(), 2u);
    lb.run(rows);
    EXPECT_EQ(holder->index.builds(), 1u);  // nothing changed: nothing read again

    // A second way into the same logbook, beside the request path. It reads the full view for its
    // head, and later writes a new views version without any request knowing.
    store::Store store = logbooks::open_logbook_store(*lb.state);
    // Replies hold their rows as text: read back as a reader of the reply would.
    auto read = [&](const char* request) { return json::parse_value(json::sorted(lb.run(request))); };
    // Rows are sorted by call, so the first one is DL1AAA. The row supplies the id; the head that
    // the delete must name comes from the view in the store.
    const store::QsoView v0 = projection::get_view(store, Uuid::parse(read(rows).find("rows")->items[0].find("id")->str));
    // The delete names the head just read as the expected one, so it has to run before anything
    // else changes this contact.
    lb.run(R"({"command":"delete","id":")" + v0.id.str() + R"(","expected_heads":[")" + v0.variants[0].head + "\"]}");
    lb.add("DL3CCC");
    // The change and the new contact are taken in by what they changed.
    const json::Value active = read(rows), trashed = read(trash);
    // Still one build after a delete and an addition, so both were applied to the index already in
    // memory.
    EXPECT_EQ(holder->index.builds(), 1u);
    // Deleted contacts stay in the index: DL2BBB and DL3CCC are active and DL1AAA is in the trash,
    // which makes 3, while the two pages report 2 and 1.
    EXPECT_EQ(holder->index.size(), 3u);
    EXPECT_EQ(active.find("total")->u64, 2u);
    // ASSERT rather than EXPECT, because the next line takes the first item and an empty list has
    // none.
    ASSERT_EQ(trashed.find("total")->u64, 1u);
    EXPECT_EQ(trashed.find("rows")->items[0].find("id")->str, v0.id.str());

    // A renewed views_version makes the next read build it whole.
    store::put_views_version(store.connection(), Uuid::random_v4());
    lb.run(rows);
    EXPECT_EQ(holder->index.builds(), 2u);
    // The rebuild ends with the same three contacts that the updates in place had reached.
    EXPECT_EQ(holder->index.size(), 3u);
}

TEST(ListenerFields, Table) {
    // The refusal text below is compared word for word, so the language has to be fixed first.
    const CaseLanguage case_language(Language::English);
    struct Case {
        const char* with;  // nullptr: absent
        bool listener;
        const char* stored;  // nullptr: field absent; "!" refused
    };
    // Spaces around the call are dropped and letters raised, so " sp2xyz/p " becomes "SP2XYZ/P",
    // and a call of nothing but spaces counts as absent. The length limit is 32: 26 letters with 0
    // to 5 pass, and one more digit is refused. A hyphen is refused as well. With listener false
    // even a good call is removed.
    const Case cases[] = {
        {" sp2xyz/p ", true, "SP2XYZ/P"},
        {"   ", true, nullptr},
        {nullptr, true, nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", true, "!"},  // 33 characters
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {"SP-2", true, "!"},
        {"SP2", false, nullptr},
    };
    for (const Case& c : cases) {
        // SWL starts as "N", so both outcomes are visible: a listener's logbook must overwrite it
        // with "Y", and the other kind must remove the key.
        std::map<std::string, std::string> fields{{"SWL", "N"}};
        // An absent call means no key at all, which is a different input from the row of spaces.
        if (c.with) fields["APP_VANTREL_SWL_WITH"] = c.with;
        // Rows marked "!" must throw. ADD_FAILURE records a missing exception without stopping, so
        // the remaining rows still run. Such a row needs a call that is not null, since the
        // message prints it.
        if (c.stored && std::string(c.stored) == "!") {
            try {
                apply_listener_fields(fields, c.listener);
                ADD_FAILURE() << c.with;
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "The other station's call: letters, digits and /.");
            }
            continue;
        }
        apply_listener_fields(fields, c.listener);
        EXPECT_EQ(fields.count("SWL"), c.listener ? 1u : 0u);
        if (c.listener) {
            EXPECT_EQ(fields["SWL"], "Y");
        }
        // The absent case asks with count, because operator[] on a map would create the very key
        // that must be missing.
        if (c.stored) EXPECT_EQ(fields["APP_VANTREL_SWL_WITH"], c.stored) << c.with;
        else EXPECT_EQ(fields.count("APP_VANTREL_SWL_WITH"), 0u) << (c.with ? c.with : "(absent)");
    }
}

TEST(Snapshot, SyncPreferencesOfVersionZeroAndLiveParts) {
    Logbook lb;
    lb.init();
    {
        // The inner scope closes this store before the snapshot is built.
        store::Store store = logbooks::open_logbook_store(*lb.state);
        // Stored as raw text, because the point is how the loader treats a row marked version 0.
        // The retry time of 90 comes through, and the version is read back as 1.
        store::put_meta(store.connection(), "sync_preferences",
                        std::string_view(R"({"enabled":false,"start_on_launch":false,"lan":false,"internet":true,)"
                                         R"("retry_seconds":90,"version":0})"));
        const logbooks::SyncPreferences p = logbooks::load_sync_preferences(store.connection());
        EXPECT_EQ(p, (logbooks::SyncPreferences{false, false, true, false, 90, 1}));
    }
    // The live parts are written straight into the shared status, so the snapshot can be checked
    // with no network running.
    lb.state->status->with([](logbooks::SharedStatus& s) {
        s.internet_address = "route:abc";
        s.lan_address = "0.0.0.0:7355";
        s.pairing_attempts = 7;
        s.pairing_code = "123456";
        // A deadline one second in the past means the pairing window is over, even though the code
        // and the attempts are still in the status.
        s.pairing_deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    });
    const json::Value snap = build_snapshot(*lb.state);
    // Both addresses are set, and the internet route is the one offered, not the LAN address.
    EXPECT_EQ(snap.find("invite_address")->str, "route:abc");
    const json::Value& pairing = *snap.find("pairing");
    // The 7 attempts left in the status are shown as 0 and the code as null, because the passed
    // deadline overrides them.
    EXPECT_EQ(pairing.find("attempts_remaining")->u64, 0u);
    EXPECT_TRUE(pairing.find("code")->is_null());
    EXPECT_TRUE(pairing.find("open_seconds")->is_null());
}

TEST(Snapshot, PresetsDeviceViewsAndTheRouteSlot) {
    Logbook lb;
    lb.init();
    std::string self;
    {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        store::Operating contest;
        contest.station_callsign = "SP1ABC";
        store::save_preset(store, "Contest", contest);
        // The device's own id keys the rows planted further down, so that they show up on the
        // first entry of the device list.
        self = store::load_identity(store.connection()).device.id.str();
    }
    // A sole preset becomes the active one; the list carries it.
    json::Value snap = build_snapshot(*lb.state);
    const json::Value& presets = *snap.find("presets");
    // Stops here if the list is empty, since the lines below index into it.
    ASSERT_EQ(presets.items.size(), 1u);
    EXPECT_EQ(presets.items[0].find("name")->str, "Contest");
    EXPECT_EQ(presets.items[0].find("operating")->find("station_callsign")->str, "SP1ABC");
    EXPECT_EQ(snap.find("active_activity")->find("name")->str, "Contest");

    // This device has no remembered address and no sync result yet, and both read as null. Like
    // presets, this reference points into snap and must not be used once snap is assigned again
    // below.
    const json::Value& fresh = snap.find("devices")->items.at(0);
    EXPECT_TRUE(fresh.find("address")->is_null());
    EXPECT_TRUE(fresh.find("sync")->is_null());

    // Rows as synchronisation leaves them: a remembered address and an acknowledgement that
    // knew nothing of this device's one event.
    lb.add("DL1ABC");
    {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        store::execute_sql(store.connection(), "INSERT INTO peers(id,json) VALUES (?,?)", self,
                           R"({"device":")" + self + R"(","address":"192.168.1.20:47001"})");
        store::execute_sql(store.connection(), "INSERT INTO peer_sync(id,json) VALUES (?,?)", self,
                           R"({"device":")" + self +
                               R"(","state_hash":"s","confirmed_at":1765767845,)"
                               R"("confirmed":{"devices":{}}})");
    }
    // The new snapshot replaces the tree that presets and fresh point into, so device and sync are
    // looked up afresh, and merged again after the third build.
    snap = build_snapshot(*lb.state);
    const json::Value& device = snap.find("devices")->items.at(0);
    EXPECT_EQ(device.find("address")->str, "192.168.1.20:47001");
    const json::Value& sync = *device.find("sync");
    // With a stored row but no run in memory, ok is false and checked_at is 0, while confirmed_at
    // comes from the row. One event is pending: the acknowledgement lists no devices, so the
    // contact added above is not covered by it.
    EXPECT_FALSE(sync.find("ok")->boolean);
    EXPECT_EQ(sync.find("checked_at")->u64, 0u);
    EXPECT_EQ(sync.find("confirmed_at")->u64, 1765767845u);
    EXPECT_EQ(sync.find("pending")->u64, 1u);
    // The in-memory result of a run gives ok, checked_at and error; the row the rest.
    lb.state->status->with([&](logbooks::SharedStatus& s) {
        // This result carries no confirmation of its own, so the merged view must still show
        // 1765767845 and 1 pending from the row, next to the new check time 1765767900.
        s.device_sync[Uuid::parse(self)] = logbooks::DeviceSync{true, 1765767900, std::nullopt, std::nullopt, 0};
    });
    snap = build_snapshot(*lb.state);
    const json::Value& merged = *snap.find("devices")->items.at(0).find("sync");
    EXPECT_TRUE(merged.find("ok")->boolean);
    EXPECT_EQ(merged.find("checked_at")->u64, 1765767900u);
    EXPECT_EQ(merged.find("confirmed_at")->u64, 1765767845u);
    EXPECT_EQ(merged.find("pending")->u64, 1u);

    // A route slot held by another thread counts as locked without waiting for it.
    EXPECT_FALSE(lb.state->relay_is_locked());
    // Declared after lb, so the lock is released before the fixture closes the state that owns the
    // mutex.
    std::lock_guard held(lb.state->route_mutex());
    EXPECT_TRUE(lb.state->relay_is_locked());
}

TEST(Addresses, AdvertisedAndDiscoveryTarget) {
    const CaseLanguage case_language(Language::English);
    // A listening address that names a real interface is returned as it is, whatever the target.
    EXPECT_EQ(advertised_address("192.168.1.5:7355", Ipv4Endpoint{0xFFFFFFFF, 7356}), "192.168.1.5:7355");
    // 0x7F000001 is 127.0.0.1. With port 0 there is no usable target, so no interface can be
    // picked for the wildcard address.
    EXPECT_EQ(advertised_address("0.0.0.0:7355", Ipv4Endpoint{0x7F000001, 0}), std::nullopt);
    EXPECT_EQ(advertised_address("nonsense", Ipv4Endpoint{0x7F000001, 7356}), std::nullopt);
    // Towards loopback the system picks the loopback address; nothing is sent.
    EXPECT_EQ(advertised_address("0.0.0.0:7355", Ipv4Endpoint{0x7F000001, 7356}), "127.0.0.1:7355");

    Logbook lb;
    // A bare address without a port. The target is plain text that is parsed when it is used, so
    // setting it raises nothing yet.
    lb.state->discovery_config.target = "255.255.255.255";
    try {
        discovery_target(*lb.state);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "discovery target 255.255.255.255 must be an IP address with a port");
    }
    // Well formed and with a port, so it passes the check above and fails on the address family
    // instead.
    lb.state->discovery_config.target = "[ff02::1]:7356";
    try {
        discovery_target(*lb.state);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "local network discovery uses IPv4");
    }
    // Listening on every interface, so the answers below depend on which interface faces the given
    // peer.
    lb.state->status->with([](logbooks::SharedStatus& s) { s.lan_address = "0.0.0.0:7355"; });
    // A multicast group is not a peer to face, so there is no own address for it.
    EXPECT_EQ(own_address_for(lb.state->status, "224.0.0.1:7355"), std::nullopt);
    // The peer's port 9 plays no part in the answer: the port is this side's 7355.
    EXPECT_EQ(own_address_for(lb.state->status, "127.0.0.1:9"), "127.0.0.1:7355");
    // An IPv6 discovery target gives no invite address without the route.
    const logbooks::SharedStatus status = lb.state->status->copy();
    // Depends on the IPv6 target set further up and on a status with no internet address. A
    // default invite needs one of the two ways, and a target of the wrong family gives no value
    // here instead of the exception above.
    EXPECT_EQ(default_invite_address(*lb.state, status), std::nullopt);
}

}  // namespace
}  // namespace vantrel::requests
