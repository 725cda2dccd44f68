/*
 * Tests the collection of logbooks in one data folder: adding, switching, renaming, removing,
 * listing and shutting down. The stores are real files in a temporary folder, while credentials
 * stay in memory and requests go to a fake that counts them. Most tests prepare folders first and
 * then call open, because that is when existing logbooks are found. One logbook is active and
 * reaches the listeners; the others sync on background threads, and much of what is checked here
 * is how a logbook passes from one role to the other.
 */
#include "logbooks/logbooks.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "base/language.h"
#include "json/writer.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "store/meta.h"
#include "store/settings.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

struct LogbooksTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    std::shared_ptr<testing::FakeRequestPort> requests = std::make_shared<testing::FakeRequestPort>();
    std::unique_ptr<Logbooks> logbooks;

    // The expected names and messages below are in the language that true selects. TearDown sets
    // it back to false for tests outside this fixture.
    void SetUp() override { set_ui_language(true); }
    void TearDown() override {
        if (logbooks) logbooks->shutdown_logbooks();
        set_ui_language(false);
    }

    // Also serves as a restart: the old object is shut down and a new one opened over the same
    // folder, credentials and request layer. References to the old object end here.
    Logbooks& open() {
        if (logbooks) logbooks->shutdown_logbooks();
        logbooks = open_logbooks(dir.path, storage, requests);
        return *logbooks;
    }
    // Keys are sorted, so the expected texts list them alphabetically: active, background_error,
    // id, name, unreadable.
    std::string listing() { return json::sorted(to_value(logbooks->list_logbooks())); }
    // The pointer leads into a static copy that the next call replaces, so it must not be kept
    // across calls. The state handle inside is shared, so changes to the state itself are visible
    // through the copy.
    const LogbookEntry* entry(const std::string& id) {
        static std::vector<LogbookEntry> copy;
        copy = logbooks->entries();
        for (const LogbookEntry& e : copy)
            if (e.id == id) return &e;
        return nullptr;
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const LogbookEntry& e : logbooks->entries()) out.push_back(e.id);
        return out;
    }
    // Gives the id under which the logbook's secret lies in the credential storage. It opens the
    // store to find it, so a test has to call this before the folder is deleted.
    Uuid identity_secret(const fs::path& folder) {
        store::Store store = store::open_store(folder, storage, requests->plain);
        return store::load_identity(store.connection()).secret_id;
    }
    // "main" set up, plus a second set-up logbook; "main" active.
    std::string two_logbooks() {
        // The order matters. create_logbook refuses while the active logbook is not set up, so
        // main comes first. The new logbook is then set up before switching back, because leaving
        // it unfinished would delete it.
        testing::set_up_logbook(dir.path, storage);
        open();
        const std::string second = logbooks->create_logbook();
        testing::set_up_logbook(logbook_folder(dir.path, second), storage);
        logbooks->activate_logbook("main");
        return second;
    }
};

// Compares the whole message, not only the type. An exception that is not an Error passes through
// and fails the test.
void expect_error(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), message);
    }
}

// The refused creation must leave no trace, not even the "logbooks" folder.
TEST_F(LogbooksTest, AnEmptyDataFolderHasOnlyMainNotSetUp) {
    open();
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":null,"unreadable":false}])");
    expect_error([&] { logbooks->create_logbook(); }, "finish this logbook first");
    EXPECT_FALSE(fs::exists(dir.path / "logbooks"));
    logbooks->activate_logbook("main");  // the active id: nothing changes, even not set up
    EXPECT_EQ(logbooks->active_id(), "main");
}

TEST_F(LogbooksTest, AddingALogbookMovesMainToTheBackground) {
    testing::set_up_logbook(dir.path, storage);
    open();
    // A short interval brings the first background tick well within the 5 s that eventually waits.
    logbooks->set_wake_interval(50ms);
    logbooks->start_background();
    EXPECT_FALSE(entry("main")->background_stop);  // the active logbook has no background thread

    const std::string id = logbooks->create_logbook();
    EXPECT_TRUE(is_logbook_id(id));
    EXPECT_NE(id, "main");
    EXPECT_EQ(read_text(dir.path / "logbooks" / "active"), id);
    EXPECT_EQ(logbooks->active_id(), id);
    EXPECT_FALSE(fs::exists(logbook_folder(dir.path, id)));  // nothing written for it yet
    ASSERT_TRUE(entry("main")->background_stop);
    EXPECT_FALSE(entry(id)->background_stop);
    // The fake records the address of the state it was called with, which tells a sync of main
    // from one of the new logbook.
    const DesktopState* main_state = entry("main")->state.get();
    EXPECT_TRUE(testing::eventually([&] { return requests->count("sync", main_state) >= 1; }));
    EXPECT_EQ(listing(), R"([{"active":false,"id":"main","name":"Personal","unreadable":false},{"active":true,"id":")" + id +
                             R"(","name":null,"unreadable":false}])");

    // The new logbook is now the active one and is not set up, so the same rule blocks a further
    // one.
    expect_error([&] { logbooks->create_logbook(); }, "finish this logbook first");
}

// The target is checked before anything is written, so a refused switch leaves no marker file
// behind.
TEST_F(LogbooksTest, SwitchingToALogbookThatIsNotSetUpIsRefused) {
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    testing::set_up_logbook(dir.path, storage);
    testing::unfinished_logbook(dir.path / "logbooks" / other, storage);
    open();
    EXPECT_EQ(ids(), (std::vector<std::string>{"main", other}));
    expect_error([&] { logbooks->activate_logbook(other); }, "this logbook is not ready");
    EXPECT_EQ(logbooks->active_id(), "main");
    EXPECT_FALSE(fs::exists(dir.path / "logbooks" / "active"));
}

// An unfinished logbook other than main is dropped when it is left, together with its folder and
// its stored secret. Main's own secret must survive, since both lie in the same credential
// storage.
TEST_F(LogbooksTest, SwitchingAwayFromAnUnfinishedLogbookDeletesIt) {
    testing::set_up_logbook(dir.path, storage);
    open();
    const std::string id = logbooks->create_logbook();
    const fs::path folder = logbook_folder(dir.path, id);
    testing::unfinished_logbook(folder, storage);  // joining started but never finished
    // Read now, because the store that holds this id is gone after the switch.
    const Uuid secret = identity_secret(folder);
    ASSERT_TRUE(storage->contains(secret));

    logbooks->activate_logbook("main");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(storage->contains(secret));
    EXPECT_EQ(ids(), std::vector<std::string>{"main"});
    EXPECT_EQ(read_text(dir.path / "logbooks" / "active"), "main");
    EXPECT_FALSE(entry("main")->background_stop);
    EXPECT_TRUE(storage->contains(identity_secret(dir.path)));  // main keeps its keys
}

// The counterpart of the test above. The logbook had no store when it was created and is set up
// afterwards without the Logbooks object being told, so the switch has to look at the store as it
// is at that moment.
TEST_F(LogbooksTest, ALogbookThatJoinedMeanwhileIsNotDiscarded) {
    testing::set_up_logbook(dir.path, storage);
    open();
    const std::string id = logbooks->create_logbook();
    testing::set_up_logbook(logbook_folder(dir.path, id), storage);
    logbooks->activate_logbook("main");  // set up: an ordinary switch
    EXPECT_TRUE(fs::exists(logbook_folder(dir.path, id) / "vantrel.sqlite3"));
    EXPECT_TRUE(entry(id)->background_stop);
}

// Each refusal must leave the files in place, and only then does the right name delete them. For
// main the name is correct, but the active logbook cannot be removed.
TEST_F(LogbooksTest, DeletingALogbookNeedsItsExactName) {
    const std::string second = two_logbooks();
    const fs::path folder = logbook_folder(dir.path, second);
    const Uuid secret = identity_secret(folder);
    expect_error([&] { logbooks->remove_logbook(second, "Wrong"); }, "type the logbook's name exactly");
    // The Polish word for the default name does not count as the name.
    expect_error([&] { logbooks->remove_logbook(second, "osobisty"); }, "type the logbook's name exactly");
    expect_error([&] { logbooks->remove_logbook("main", "Personal"); }, "switch to another logbook first");
    expect_error([&] { logbooks->remove_logbook(Uuid::random_v4().str(), "Personal"); }, "unknown logbook");
    EXPECT_TRUE(fs::exists(folder / "vantrel.sqlite3"));

    // White space around the typed name is ignored.
    logbooks->remove_logbook(second, "  Personal\n");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(storage->contains(secret));
    EXPECT_EQ(ids(), std::vector<std::string>{"main"});
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":"Personal","unreadable":false}])");
}

TEST_F(LogbooksTest, ABackgroundThreadThatCouldNotStartIsListedWithItsReason) {
    const std::string second = two_logbooks();
    // What a failed start leaves in the state (the system's reason after the local text).
    const std::string reason = "cannot start background synchronisation: Resource temporarily unavailable";
    // entries returns copies, but their state handles are shared, so the reason reaches the real
    // logbooks. It is set on both, to show that the listing leaves it out for the active one.
    for (const LogbookEntry& e : logbooks->entries())
        e.state->status->with([&](SharedStatus& s) { s.background_error = Words::same(reason); });
    // Only the background logbook shows it: the active one has no background thread.
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":"Personal","unreadable":false},{"active":false,)"
                         R"("background_error":")" +
                             reason + R"(","id":")" + second + R"(","name":"Personal","unreadable":false}])");
    // A thread that starts clears it.
    logbooks->activate_logbook(second);
    // The second logbook gets a new background thread only when it stops being active, so it takes
    // this second switch to clear its reason.
    logbooks->activate_logbook("main");
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":"Personal","unreadable":false},{"active":false,"id":")" + second +
                             R"(","name":"Personal","unreadable":false}])");
}

TEST_F(LogbooksTest, ARenamedLogbookIsListedAndRemovedByItsName) {
    const std::string second = two_logbooks();
    {
        // The rename goes straight to the store, past the Logbooks object, so the listing has to
        // take the name from there. The inner block closes this connection first.
        store::Store store = store::open_store(logbook_folder(dir.path, second), storage, requests->plain);
        store::rename_logbook(store, "Zawody SP 2024");
    }
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":"Personal","unreadable":false},{"active":false,"id":")" + second +
                             R"(","name":"Zawody SP 2024","unreadable":false}])");
    // The name it had before no longer works for removal.
    expect_error([&] { logbooks->remove_logbook(second, "Personal"); }, "type the logbook's name exactly");
    logbooks->remove_logbook(second, "Zawody SP 2024 ");
    EXPECT_EQ(ids(), std::vector<std::string>{"main"});
}

// Removal stops the logbook before it deletes the files. When the deletion fails, the old state
// stays stopped, so the entry must come back with a new state and a new background thread.
TEST_F(LogbooksTest, AFailedDeletionKeepsTheLogbookWithAFreshState) {
    const std::string second = two_logbooks();
    const fs::path folder = logbook_folder(dir.path, second);
    // Holding the handle keeps the old state alive, so it can be compared with its replacement and
    // its flag still read.
    const StateHandle old_state = entry(second)->state;
    // Another connection holds the database in a write transaction.
    store::Connection holder = store::Connection::open(folder / "vantrel.sqlite3", store::Connection::Mode::ReadWrite);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
    holder.exec("BEGIN IMMEDIATE");
    expect_error([&] { logbooks->remove_logbook(second, "Personal"); },
                 "cannot remove the logbook's files; close other programs using it and try again");
    // The lock is released before the checks below open the store again.
    holder.exec("ROLLBACK");

    const LogbookEntry* kept = entry(second);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->state, old_state);
    EXPECT_TRUE(raised(old_state->stopped));
    EXPECT_FALSE(raised(kept->state->stopped));
    EXPECT_TRUE(kept->background_stop);
    // The state's data_folder is the root that all logbooks share, not the logbook's own folder.
    EXPECT_EQ(kept->state->data_folder, dir.path);
    // The secret must outlast a failed deletion, or the logbook that was kept would have lost its
    // key.
    EXPECT_TRUE(storage->contains(identity_secret(folder)));
    EXPECT_EQ(logbooks->list_logbooks().size(), 2u);
}

// Listeners are registered once on the Logbooks object, and which logbook they hear is decided at
// each notice. The counts are checked straight after each call, so notices must be delivered
// before notify_changed returns.
TEST_F(LogbooksTest, OnlyTheActiveLogbookReachesTheListeners) {
    const std::string second = two_logbooks();
    int changes = 0;
    std::vector<json::Value> progress;
    logbooks->set_change_listener([&](uint64_t) { ++changes; });
    logbooks->set_progress_listener([&](const json::Value& v) { progress.push_back(v); });
    const StateHandle main_state = entry("main")->state;
    const StateHandle other = entry(second)->state;

    notify_changed(other->status);
    progress_callback(other->status)(json::Value::object());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(progress.empty());
    notify_changed(main_state->status);
    progress_callback(main_state->status)(json::Value::object());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(progress.size(), 1u);

    // After a switch the roles turn without registering again.
    logbooks->activate_logbook(second);
    // Starts again from zero, so that notices sent by the switch itself do not count.
    changes = 0;
    notify_changed(main_state->status);
    EXPECT_EQ(changes, 0);
    notify_changed(other->status);
    EXPECT_EQ(changes, 1);

    // Registering again replaces the listener.
    int second_listener = 0;
    logbooks->set_change_listener([&](uint64_t) { ++second_listener; });
    notify_changed(other->status);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(second_listener, 1);
}

TEST_F(LogbooksTest, ABackgroundSyncIsNeverForwardedAsAChangeOfTheActiveOne) {
    const std::string second = two_logbooks();
    // Reopening lets the short interval be set before the background threads are started. Main is
    // active again, because the marker on disk says so.
    logbooks->shutdown_logbooks();
    open();
    logbooks->set_wake_interval(30ms);
    int changes = 0;
    logbooks->set_change_listener([&](uint64_t) { ++changes; });
    logbooks->start_background();
    const DesktopState* background = entry(second)->state.get();
    ASSERT_TRUE(testing::eventually([&] { return requests->count("sync", background) >= 1; }));
    // The fake records a sync before it sends the change notice, so the count can reach 1 a moment
    // earlier. The pause gives a wrongly forwarded notice time to arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(requests->count("sync", entry("main")->state.get()), 0u);
}

// The first four folders hold a complete store and are left out for their names alone: upper case,
// "main" below "logbooks", a "removed-" prefix and a UUID without dashes. The next two have valid
// names but no store, one being an empty folder and the other a plain file.
TEST_F(LogbooksTest, OnlyCanonicalLogbookFoldersWithAStoreAreOpened) {
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
    testing::set_up_logbook(dir.path / "logbooks" / upper, storage);
    testing::set_up_logbook(dir.path / "logbooks" / "main", storage);
    testing::set_up_logbook(dir.path / "logbooks" / ("removed-" + Uuid::random_v4().str()), storage);
    testing::set_up_logbook(dir.path / "logbooks" / "0f8fad5bd9cb469fa16570867728950e", storage);
    fs::create_directories(dir.path / "logbooks" / Uuid::random_v4().str());  // no store file
    testing::write_text(dir.path / "logbooks" / Uuid::random_v4().str(), "a plain file");
    testing::set_up_logbook(dir.path / "logbooks" / good, storage);
    open();
    EXPECT_EQ(ids(), (std::vector<std::string>{"main", good}));
    // A folder that was skipped is unknown by its id as well, although it exists on disk.
    expect_error([&] { logbooks->activate_logbook(upper); }, "unknown logbook");
}

// The marker's id has no folder yet and is still opened. It comes last although it would sort
// before the other id, so found folders are placed ahead of it. Main is opened too but not listed,
// being neither set up nor active.
TEST_F(LogbooksTest, AMarkerNamingANewLogbookOpensItLastAndActive) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    testing::set_up_logbook(dir.path / "logbooks" / other, storage);
    write_active_marker(dir.path, id);
    open();
    EXPECT_EQ(ids(), (std::vector<std::string>{"main", other, id}));
    EXPECT_EQ(logbooks->active_id(), id);
    EXPECT_EQ(listing(), R"([{"active":false,"id":")" + other +
                             R"(","name":"Personal","unreadable":false},{"active":true,"id":")" + id +
                             R"(","name":null,"unreadable":false}])");
    EXPECT_EQ(logbooks->active_logbook()->folder, dir.path / "logbooks" / id);
}

// Unlike other unfinished logbooks, main is not deleted when it is left, since its folder is the
// data folder that contains the rest. It stays among the entries with a background thread and is
// only missing from the listing.
TEST_F(LogbooksTest, LeavingAnUnfinishedMainKeepsItInTheBackgroundUnlisted) {
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    testing::set_up_logbook(dir.path / "logbooks" / other, storage);
    open();
    logbooks->start_background();
    logbooks->activate_logbook(other);
    EXPECT_EQ(ids(), (std::vector<std::string>{"main", other}));
    EXPECT_TRUE(entry("main")->background_stop);
    EXPECT_FALSE(entry(other)->background_stop);
    EXPECT_EQ(listing(), R"([{"active":true,"id":")" + other + R"(","name":"Personal","unreadable":false}])");
}

// A damaged store must not keep the others from opening. The flag sets it apart from a logbook
// that is merely not set up, which also has no name.
TEST_F(LogbooksTest, AnUnreadableLogbookIsListedAsSuch) {
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    testing::write_text(dir.path / "logbooks" / other / "vantrel.sqlite3", "not a database at all");
    open();
    EXPECT_EQ(listing(), R"([{"active":true,"id":"main","name":null,"unreadable":false},{"active":false,"id":")" + other +
                             R"(","name":null,"unreadable":true}])");
}

TEST_F(LogbooksTest, ShutdownStopsEveryLogbook) {
    two_logbooks();
    logbooks->start_background();
    // The copies keep the states and stop flags alive, so they can be examined after the shutdown.
    const std::vector<LogbookEntry> all = logbooks->entries();
    logbooks->shutdown_logbooks();
    for (const LogbookEntry& e : all) {
        EXPECT_TRUE(raised(e.state->stopped)) << e.id;
        // The active logbook has no background thread and therefore no flag to check.
        if (e.background_stop) {
            EXPECT_TRUE(raised(e.background_stop)) << e.id;
        }
    }
}

TEST_F(LogbooksTest, DeactivationClosesPairingAndStopsForegroundServices) {
    open();
    StateHandle state = logbooks->active_logbook();
    // The promise is shared because the status is copied as a whole further down, and a promise
    // itself cannot be copied.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> refused = answer->get_future();
    state->status->with([&](SharedStatus& s) {
        s.pairing_code = "123456";
        s.pairing_deadline = std::chrono::steady_clock::now() + 60s;
        s.pairing_answer = answer;
    });
    std::atomic<bool> wsjtx_ended{false};
    ServiceHandle wsjtx;
    // The thread takes its own copy of the stop flag, since the handle is moved into the state
    // right after. It runs until that flag is raised, standing in for a real listener.
    wsjtx.thread = ServiceThread::spawn("vantrel-wsjtx", [stop = wsjtx.stop, &wsjtx_ended] {
        while (!raised(stop)) std::this_thread::sleep_for(5ms);
        wsjtx_ended = true;
    });
    state->wsjtx_listener.set(std::move(wsjtx));
    state->wsjtx_status->with([](WsjtxStatus& s) {
        s.listening = true;
        s.logged = 3;
    });
    state->rig_status->with([](RigStatus& s) { s.polling = true; });

    // One call has to do all of it: clear the open pairing, answer whoever waits for it, end the
    // listener thread and reset both service states.
    deactivate_logbook(*state);
    const SharedStatus s = state->status->copy();
    EXPECT_FALSE(s.pairing_code || s.pairing_deadline || s.pairing_answer);
    // A wait of zero seconds means the answer must already be there when the call returns. It is
    // false, so the waiting side sees a refusal and not a broken promise.
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    // True straight after the call only if deactivation waited for the thread to end.
    EXPECT_TRUE(wsjtx_ended);
    EXPECT_FALSE(state->wsjtx_status->copy().listening);
    EXPECT_EQ(state->wsjtx_status->copy().logged, 0u);
    EXPECT_FALSE(state->rig_status->copy().polling);
    // The stopped flag must stay down, because a deactivated logbook goes on syncing in the
    // background.
    EXPECT_FALSE(raised(state->stopped));  // deactivation is not a stop
}

}  // namespace
}  // namespace vantrel::logbooks
