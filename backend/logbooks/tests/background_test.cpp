/*
 * Tests the background synchronisation from the inside out. Single calls of background_tick show
 * which stored preferences lead to a sync and how many seconds the tick asks to wait, and then
 * real threads show that the wait is kept and can be cut short. The last tests check the text form
 * of the preferences without any logbook. A fake request layer counts the syncs, so no network is
 * involved.
 */
#include "logbooks/background.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "logbooks/store_access.h"
#include "logbooks/sync_preferences.h"
#include "store/meta.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The state is built from the three members above it, so it has to stay declared after them.
struct Background : ::testing::Test {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    std::shared_ptr<testing::FakeRequestPort> requests = std::make_shared<testing::FakeRequestPort>();
    StateHandle state = new_desktop_state(dir.path, storage, requests);

    // The text goes in unchecked, past write_sync_preferences, so a test can also store a row that
    // the reader refuses. The store is closed again on return, before the tick runs.
    void store_preferences(std::string_view json) {
        store::Store store = open_logbook_store(*state);
        store::put_meta(store.connection(), "sync_preferences", json);
    }
};

TEST_F(Background, ALogbookThatIsNotSetUpIsLookedAtEvery300Seconds) {
    EXPECT_EQ(background_tick(*state), 300u);  // no store file
    testing::unfinished_logbook(dir.path, storage);
    EXPECT_EQ(background_tick(*state), 300u);  // no collection
    EXPECT_EQ(requests->count("sync"), 0u);
}

TEST_F(Background, PreferencesDecideWhetherAndWhenToSynchronise) {
    testing::set_up_logbook(dir.path, storage);
    // The fields after the row are what one tick must give: the seconds it returns, whether it
    // asks for a sync, and whether it starts the Internet listener. A disabled row still returns
    // its own wait, and an enabled row with both routes off does not sync.
    struct Case {
        std::optional<std::string> stored;
        uint64_t wait;
        bool syncs;
        bool internet;
    } cases[] = {
        {std::nullopt, 300, true, false},
        {R"({"enabled":true,"start_on_launch":false,"lan":true,"internet":false,"retry_seconds":10,"version":1})", 60, true,
         false},
        {R"({"enabled":true,"start_on_launch":false,"lan":true,"internet":false,"retry_seconds":100000,"version":1})", 3600, true,
         false},
        {R"({"enabled":false,"start_on_launch":false,"lan":true,"internet":true,"retry_seconds":120,"version":1})", 120, false,
         false},
        {R"({"enabled":true,"start_on_launch":false,"lan":false,"internet":false,"retry_seconds":120,"version":1})", 120, false,
         false},
        // Version 0 predates the route choice: LAN counts as on.
        {R"({"enabled":true,"start_on_launch":false,"lan":false,"internet":true,"retry_seconds":120,"version":0})", 120, true,
         false},
        {R"({"enabled":true,"start_on_launch":true,"lan":false,"internet":true,"retry_seconds":120,"version":0})", 120, true,
         true},
        {R"({"enabled":true,"start_on_launch":false,"lan":false,"internet":true,"retry_seconds":120,"version":2})", 120, true,
         true},
        // Rows of older programs leave members out: each takes its default.
        {R"({})", 300, true, false},
        {R"({"enabled":false})", 300, false, false},
        {R"({"retry_seconds":120,"internet":true,"start_on_launch":true})", 120, true, true},
    };
    for (const Case& c : cases) {
        int starts = 0;
        // All cases share one fake and one data folder, so the calls of the previous case are
        // dropped first.
        requests->calls.clear();
        requests->listener = [&](DesktopState&) {
            ++starts;
            throw Error("relay unreachable");  // never stops the tick
        };
        {
            // The inner block closes this store before the tick. A case without a row deletes the
            // one an earlier case may have left.
            store::Store store = open_logbook_store(*state);
            if (c.stored) store::put_meta(store.connection(), "sync_preferences", *c.stored);
            else store::delete_meta(store.connection(), "sync_preferences");
        }
        EXPECT_EQ(background_tick(*state), c.wait) << c.stored.value_or("none");
        EXPECT_EQ(requests->count("sync", state.get()), c.syncs ? 1u : 0u) << c.stored.value_or("none");
        EXPECT_EQ(starts, c.internet ? 1 : 0) << c.stored.value_or("none");
        // The listener holds a reference to starts, which ends with this pass of the loop.
        requests->listener = nullptr;
    }
}

// Two separate causes must both come out as an Error: a row that does not read, since "yes" is no
// boolean, and a valid row whose sync request fails.
TEST_F(Background, AFailedTickIsAnError) {
    testing::set_up_logbook(dir.path, storage);
    store_preferences(R"({"enabled":"yes"})");
    EXPECT_THROW(background_tick(*state), Error);

    store_preferences(R"({"enabled":true,"start_on_launch":false,"lan":true,"internet":false,"retry_seconds":90,"version":1})");
    requests->failing = {"sync"};
    EXPECT_THROW(background_tick(*state), Error);
}

// The fake sends one change notice per sync, so a count of 1 also shows that the tick adds none of
// its own.
TEST_F(Background, TheBackgroundSyncReportsAChange) {
    testing::set_up_logbook(dir.path, storage);
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });
    background_tick(*state);
    EXPECT_EQ(changes, 1);
}

// The thread starts on a 10 s wait and the flag is raised after about 50 ms. The 400 ms limit
// leaves some slack for scheduling above the quarter second.
TEST_F(Background, ARaisedFlagEndsAWaitingThreadWithinAQuarterSecond) {
    StopFlag stop = make_stop_flag();
    std::thread t([&] { run_logbook_background(stop, state, 10s); });
    std::this_thread::sleep_for(50ms);
    const auto raised_at = std::chrono::steady_clock::now();
    raise(stop);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - raised_at, 400ms);
}

// No preferences are stored, so the first tick asks for 300 s. The 600 ms sleep is six times the
// first wait, and a thread that kept repeating the 100 ms would have synced again by then.
TEST_F(Background, TheThreadTicksAfterItsFirstWaitAndWaitsForWhatTheTickSays) {
    testing::set_up_logbook(dir.path, storage);
    StopFlag stop = spawn_background_thread(state, 100ms);
    EXPECT_EQ(requests->count("sync"), 0u);
    EXPECT_TRUE(testing::eventually([&] { return requests->count("sync") == 1; }));
    std::this_thread::sleep_for(600ms);  // the next tick is 300 s away
    EXPECT_EQ(requests->count("sync"), 1u);
    raise(stop);
    EXPECT_FALSE(state->status->copy().background_error);
}

TEST(SyncPreferences, StoredTextIsCompactInDeclaredOrder) {
    EXPECT_EQ(write_sync_preferences(SyncPreferences{}),
              R"({"enabled":true,"start_on_launch":false,"lan":true,"internet":false,"retry_seconds":300,"version":0})");
    // Each value differs from its default, so a member lost on the way out or back would show up
    // in the comparison.
    const SyncPreferences p{false, true, false, true, 3600, 1};
    EXPECT_EQ(json::parse_record_text(write_sync_preferences(p), sync_preferences_record()), p);
}

// The refused rows are, in order: a version too large for 8 bits, a negative number, a wrong type,
// a repeated key, an undeclared key and text after the object. Spaces around the object and
// another member order are accepted.
TEST(SyncPreferences, StoredRowsMayLeaveMembersOutButNothingElse) {
    struct Case {
        const char* stored;
        std::optional<SyncPreferences> read;  // none: refused
    } cases[] = {
        {R"({})", SyncPreferences{}},
        {R"({"enabled":false})", SyncPreferences{false, false, true, false, 300, 0}},
        {R"( {"version":1, "lan":false} )", SyncPreferences{true, false, false, false, 300, 1}},
        {R"({"retry_seconds":5})", SyncPreferences{true, false, true, false, 5, 0}},
        {R"({"version":256})", std::nullopt},
        {R"({"retry_seconds":-1})", std::nullopt},
        {R"({"enabled":"yes"})", std::nullopt},
        {R"({"lan":true,"lan":false})", std::nullopt},
        {R"({"relay":"x"})", std::nullopt},
        {R"({} x)", std::nullopt},
    };
    // When parsing throws, read stays empty, which is how the table marks a refused row.
    for (const Case& c : cases) {
        std::optional<SyncPreferences> read;
        try {
            read = json::parse_record_text(c.stored, sync_preferences_record());
        } catch (const Error&) {
        }
        EXPECT_EQ(read, c.read) << c.stored;
    }
}

}  // namespace
}  // namespace vantrel::logbooks
