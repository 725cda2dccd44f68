/*
 * Exercises removal of a logbook from this computer, against a real store in a temporary folder
 * and an in-memory credential store. The fixture builds a logbook and records its key ids; the
 * tests then call the removal and compare the files, the keys and the stopped flag with the state
 * before. Together they pin an order: refusals come first, then services stop, then files move,
 * and keys go last. A failure up to the file step must therefore leave every key in place. The
 * last tests cover the summary computed from a snapshot.
 */
#include "logbooks/removal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/store_access.h"
#include "store/meta.h"
#include "store/preferences.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

// A credential store that refuses to remove some entries, as a locked keychain would.
struct PickyStorage final : crypto::SecureStorage {
    crypto::MemoryStorage inner;
    // Empty unless a test fills it, so by default each removal reaches the inner store.
    std::set<Uuid> refuse;
    void put(const Uuid& id, std::string_view value) override { inner.put(id, value); }
    crypto::SecretBuffer get(const Uuid& id) override { return inner.get(id); }
    void remove(const Uuid& id) override {
        // Throws before the inner store is touched, so a refused entry is still there and shows up
        // in inner.size().
        if (refuse.count(id)) throw Error(std::string(crypto::storage_messages::kCannotRemove));
        inner.remove(id);
    }
};

// Two different causes are expected to end in this one text: a file move that fails, and a
// database another process holds.
const std::string kFilesInUse = "cannot remove the logbook's files; close other programs using it and try again";

// Members initialise in declaration order and depend on it: folder is built from dir.path, and
// state takes both folder and storage. Destruction runs the other way, so state goes before the
// temporary folder does.
struct Removal : ::testing::Test {
    TempDir dir;
    fs::path folder = dir.path / "logbooks" / "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::shared_ptr<PickyStorage> storage = std::make_shared<PickyStorage>();
    StateHandle state = new_desktop_state(folder, storage);
    std::vector<Uuid> keys;  // every entry the logbook keeps, in removal order

    // The expected messages are the English ones. The setting belongs to no particular state, so
    // TearDown puts it back for the tests that follow.
    void SetUp() override { set_ui_language(true); }
    void TearDown() override { set_ui_language(false); }

    // A set-up logbook with one entry of every kind.
    void full_logbook() {
        // Setting up the logbook creates its identity, whose secret becomes the first recorded
        // key. The calls to add below then fix the rest: two lookup accounts, QRZ, eQSL, LoTW and
        // the author key, seven ids in all, with indexes 0 to 6.
        testing::set_up_logbook(folder, storage);
        store::Store store = open_logbook_store(*state);
        store::Connection& c = store.connection();
        keys.push_back(store::load_identity(c).secret_id);
        // Stores the secret and records its id in one step, so the order of the calls is the order
        // the tests expect from logbook_keys.
        auto add = [&] {
            const Uuid id = Uuid::random_v4();
            storage->put(id, "secret");
            keys.push_back(id);
            return id;
        };
        // Declarators in one declaration are initialised left to right, so lookup1 is recorded
        // before lookup2.
        const Uuid lookup1 = add(), lookup2 = add();
        store::put_lookup_accounts(c, {{store::Provider::qrz, "SP1ABC", lookup1}, {store::Provider::ham_qth, "SP1ABC", lookup2}});
        const Uuid qrz = add();
        store::put_qrz_accounts(c, {{"SP1ABC", store::qrz::Account{qrz}}});
        const Uuid eqsl = add();
        store::put_meta(c, "eqsl_accounts_v1", R"({"SP1ABC":{"secret":")" + eqsl.str() + R"(","nickname":"home"}})");
        const Uuid lotw = add();
        store::put_meta(c, "lotw_accounts_v1", R"({"SP1ABC":{"secret":")" + lotw.str() + R"(","since":""}})");
        const Uuid author = add();
        store::put_meta(c, "program_author_key",
                        R"({"id":")" + author.str() + R"(","public":")" + std::string(64, 'a') + R"("})");
    }
    // Asks the inner store directly, so the refuse set plays no part. With no recorded keys it
    // returns true, so it proves something only after full_logbook.
    bool all_keys_present() {
        for (const Uuid& k : keys)
            if (!storage->inner.contains(k)) return false;
        return true;
    }
};

TEST_F(Removal, KeysAreGatheredInTheirOrder) {
    full_logbook();
    store::Store store = open_logbook_store(*state);
    // Comparing whole vectors catches a missing id, a duplicate and a wrong order alike.
    EXPECT_EQ(logbook_keys(store.connection()), keys);
}

TEST_F(Removal, DeletesTheFilesThenEveryKey) {
    full_logbook();
    std::vector<std::string> moved;
    // The second argument takes over the moving of files. This one notes the name and then does
    // the real move, so the removal still completes.
    delete_logbook_data(*state, [&](const fs::path& from, const fs::path& to) {
        moved.push_back(from.filename().string());
        rename_file(from, to);
    });
    EXPECT_EQ(moved, std::vector<std::string>{"vantrel.sqlite3"});  // the absent companions are skipped
    EXPECT_FALSE(fs::exists(folder));
    // Zero entries means that all seven keys went, the identity's secret included.
    EXPECT_EQ(storage->inner.size(), 0u);
    EXPECT_TRUE(raised(state->stopped));
}

// With no database there is no list of keys to read, so the unrelated credential must survive.
// Running services still have to be stopped.
TEST_F(Removal, AFolderWithoutAStoreIsOnlyCleanedUp) {
    fs::create_directories(folder);
    storage->put(Uuid::random_v4(), "someone else's");
    std::atomic<bool> ended{false};
    ServiceHandle rig;
    // The thread gets its own copy of the stop handle because rig is moved into the state's slot
    // below. It also refers to the local ended, so it must finish before the test returns.
    rig.thread = ServiceThread::spawn("vantrel-rig", [stop = rig.stop, &ended] {
        while (!raised(stop)) std::this_thread::sleep_for(5ms);
        ended = true;
    });
    state->rig_poller.set(std::move(rig));
    delete_logbook_data(*state);
    // Checked straight after the call, so the removal has to wait for the thread's end and not
    // merely raise its flag.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(storage->inner.size(), 1u);
}

TEST_F(Removal, AFailedMovePutsTheMovedFilesBack) {
    full_logbook();
    // An idle connection keeps the write-ahead log and its index beside the database.
    store::Store idle = open_logbook_store(*state);
    // SQLite opens files lazily; a read makes sure this connection is really attached before the
    // companions are checked.
    store::get_identity(idle.connection());
    ASSERT_TRUE(fs::exists(folder / "vantrel.sqlite3-wal"));
    ASSERT_TRUE(fs::exists(folder / "vantrel.sqlite3-shm"));

    std::vector<std::string> moved;
    try {
        delete_logbook_data(*state, [&](const fs::path& from, const fs::path& to) {
            // Refuses only the move out of the logbook's folder. Moves back start in the parking
            // folder, whose path differs, so the rollback is free to run.
            if (from.filename() == "vantrel.sqlite3-shm" && from.parent_path() == folder) throw Error("Device or resource busy");
            moved.push_back(from.filename().string());
            rename_file(from, to);
        });
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), kFilesInUse);
        // The user sees the general advice, while the system's own reason stays reachable as the
        // cause.
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(e.cause()->message(), "Device or resource busy");
    }
    // The database and its log go out, the index move throws before it is recorded, and the same
    // two come back in the same order: two moves out and two back, four entries.
    EXPECT_EQ(moved,
              (std::vector<std::string>{"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3", "vantrel.sqlite3-wal"}));
    for (const char* name : {"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3-shm"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    size_t others = 0;
    // rfind with position 0 matches only at the start of the name, so this is a prefix test; each
    // match adds 1.
    for (const auto& item : fs::directory_iterator(folder)) others += item.path().filename().string().rfind("removed-", 0) == 0;
    EXPECT_EQ(others, 0u);  // the parking folder went away
    EXPECT_TRUE(all_keys_present());
    // The connection stayed open while its files were moved away and back, and it must still be
    // able to read.
    EXPECT_TRUE(store::get_identity(idle.connection()).has_value());  // the database is whole
}

TEST_F(Removal, ADatabaseHeldByAnotherProgramIsLeftInPlace) {
    // Another process holds a write transaction, or only reads (its snapshot open on a
    // database whose write-ahead log is already folded back).
    const struct {
        const char* what;
        const char* hold;
    } cases[] = {
        {"writer", "c.execute('BEGIN IMMEDIATE')\n"},
        {"reader",
         "c.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchall()\n"
         "c.execute('BEGIN')\nc.execute('SELECT COUNT(*) FROM events').fetchall()\n"},
    };
    // Built once for both cases. The second can use it only because the refused removal in the
    // first leaves everything in place.
    full_logbook();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own release file; a shared one would already exist in the second case
        // and let the holder go at once.
        const fs::path release = dir.path / (std::string("release-") + c.what);
        // With isolation_level=None Python opens no transactions of its own, so the explicit BEGIN
        // decides what is held. The flush matters because output to a pipe is buffered, and the
        // test waits for that line.
        const std::string script = std::string(
                                       "import sqlite3, os, sys, time\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n") +
                                   c.hold +
                                   "print('ready', flush=True)\n"
                                   "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
                                   "c.execute('ROLLBACK')\n";
        testing::write_text(dir.path / "hold.py", script);
        const std::string command = "/usr/bin/python3 " + (dir.path / "hold.py").string() + " " +
                                    (folder / "vantrel.sqlite3").string() + " " + release.string();
        FILE* holder = popen(command.c_str(), "r");
        ASSERT_NE(holder, nullptr);
        char line[16] = {};
        // Blocks until the script has printed, which it does only after taking its hold, so the
        // removal cannot run too early.
        ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
        ASSERT_EQ(std::string(line), "ready\n");

        try {
            delete_logbook_data(*state);
            // Records the failure and carries on, where FAIL would return and leave the holder
            // process waiting for its release file.
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), kFilesInUse);
        }
        // Must come before pclose, which waits for the script to exit, and the script exits only
        // once this file appears. Status 0 also confirms that its ROLLBACK ran without an
        // exception.
        testing::write_text(release, "");
        EXPECT_EQ(pclose(holder), 0);

        EXPECT_TRUE(fs::exists(folder / "vantrel.sqlite3"));
        EXPECT_TRUE(all_keys_present());
        EXPECT_TRUE(raised(state->stopped));  // services were stopped before the files were touched
        // With the holder gone the store opens again, even though the state is stopped. It closes
        // at the end of the pass, before the next holder starts.
        store::Store reopened = open_logbook_store(*state);
        EXPECT_TRUE(is_set_up(reopened.connection()));
    }
}

TEST_F(Removal, KeysThatStayBehindAreCounted) {
    full_logbook();
    // Refuses the first lookup account (index 1) and the eQSL entry (index 4). Keys follow both in
    // the order, so the test also shows that one refusal does not end the loop.
    storage->refuse = {keys[1], keys[4]};
    try {
        delete_logbook_data(*state);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "the logbook is removed, but 2 keys stayed in the system keychain");
    }
    // The error here reports leftovers, not an undone removal: the files are gone, and of seven
    // keys five were removed and two remain.
    EXPECT_FALSE(fs::exists(folder / "vantrel.sqlite3"));
    EXPECT_EQ(storage->inner.size(), 2u);
}

// The pairing check has to come before services are stopped; otherwise a refused removal would
// still have shut down the logbook's listener.
TEST_F(Removal, APairingRunStopsTheRemovalBeforeAnythingChanges) {
    full_logbook();
    state->status->with([](SharedStatus& s) { s.pairing_run = kPairingWaitsForHost; });
    std::atomic<bool> ended{false};
    ServiceHandle wsjtx;
    wsjtx.thread = ServiceThread::spawn("vantrel-wsjtx", [stop = wsjtx.stop, &ended] {
        while (!raised(stop)) std::this_thread::sleep_for(5ms);
        ended = true;
    });
    state->wsjtx_listener.set(std::move(wsjtx));
    try {
        delete_logbook_data(*state);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "pairing is in progress; wait for its outcome");
    }
    EXPECT_FALSE(ended);
    EXPECT_FALSE(raised(state->stopped));
    EXPECT_TRUE(fs::exists(folder / "vantrel.sqlite3"));
    EXPECT_TRUE(all_keys_present());
    // The refused removal left the listener running, and its thread refers to the local ended, so
    // it is stopped and joined here.
    stop_services(*state);
}

TEST_F(Removal, AnUnreadableKeySourceStopsTheRemoval) {
    full_logbook();
    {
        store::Store store = open_logbook_store(*state);
        // Replaces the account with one that has no "secret" field, so the key ids cannot all be
        // gathered. The inner block closes the store before the removal starts.
        store::put_meta(store.connection(), "lotw_accounts_v1", R"({"SP1ABC":{"since":""}})");
    }
    EXPECT_THROW(delete_logbook_data(*state), Error);
    // The flag is still down, so gathering keys precedes stopping services: a logbook whose keys
    // cannot be listed stays in use, with its files.
    EXPECT_FALSE(raised(state->stopped));
    EXPECT_TRUE(fs::exists(folder / "vantrel.sqlite3"));
}

// Shows both sides of the rule: a fully set-up logbook is refused untouched, while an unfinished
// one, in its own folder but with the same credential store, is removed.
TEST_F(Removal, DiscardingRefusesALogbookThatBelongsToACollection) {
    testing::set_up_logbook(folder, storage);
    try {
        discard_unfinished_logbook(*state);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "this computer already belongs to this logbook; it is not removed");
    }
    EXPECT_TRUE(fs::exists(folder / "vantrel.sqlite3"));
    EXPECT_FALSE(raised(state->stopped));

    TempDir other;
    StateHandle unfinished = new_desktop_state(other.path / "u", storage);
    testing::unfinished_logbook(unfinished->folder, storage);
    discard_unfinished_logbook(*unfinished);
    EXPECT_FALSE(fs::exists(unfinished->folder));
}

// A device counts when it is neither this one nor revoked. The elsewhere flag needs such a device
// to have a confirmed_at and nothing pending: confirmed 5 with 3 pending gives false, confirmed 5
// with 0 pending gives true. A revoked device with a complete copy adds to neither.
TEST(RemovalSummary, CountsTheOtherLiveDevices) {
    const std::string me = "11111111-1111-4111-8111-111111111111";
    auto snapshot = [&](std::string devices) {
        return json::parse_value(R"({"logbook":"Zawody","counts":{"active":42,"conflicts":0,"trash":1},"device":{"id":")" + me +
                                 R"("},"can_invite":true,"devices":[)" + devices + "]}");
    };
    // The sync argument is pasted in as raw JSON, so a case can pass null or an object.
    auto device = [](std::string id, bool revoked, std::string sync) {
        return R"({"device":{"id":")" + id + R"("},"revoked":)" + (revoked ? "true" : "false") + R"(,"sync":)" + sync + "}";
    };
    const std::string other = "22222222-2222-4222-8222-222222222222";
    struct Case {
        std::string devices;
        uint64_t count;
        bool elsewhere;
    } cases[] = {
        {device(me, false, "null") + "," + device(other, true, R"({"confirmed_at":5,"pending":0})"), 0, false},
        {device(other, false, "null"), 1, false},
        {device(other, false, R"({"confirmed_at":null,"pending":0})"), 1, false},
        {device(other, false, R"({"confirmed_at":5,"pending":3})"), 1, false},
        {device(other, false, R"({"confirmed_at":5,"pending":0})"), 1, true},
    };
    for (const Case& c : cases) {
        const LogbookRemoval r = logbook_removal_from_snapshot(snapshot(c.devices));
        EXPECT_EQ(r.devices, c.count) << c.devices;
        EXPECT_EQ(r.elsewhere, c.elsewhere) << c.devices;
        // Comparing the whole text fixes the field names and their order. Contacts come from the
        // active count alone, 42, without the one in the trash, and holds_key follows can_invite.
        EXPECT_EQ(json::compact(to_value(r)), R"({"name":"Zawody","contacts":42,"devices":)" + std::to_string(c.count) +
                                                  R"(,"elsewhere":)" + (c.elsewhere ? "true" : "false") +
                                                  R"(,"holds_key":true})");
    }
    // Before this device has an identity, no device is left out as "this device".
    const LogbookRemoval r = logbook_removal_from_snapshot(json::parse_value(
        R"({"logbook":"Osobisty","counts":{"active":0},"can_invite":false,"devices":[)" + device(me, false, "null") + "]}"));
    EXPECT_EQ(r.devices, 1u);
}

// Goes through three stages: no request port, a port whose snapshot fails, and a port that
// delivers. The last snapshot has neither devices nor can_invite, so their absence must not be an
// error.
TEST(RemovalSummary, NeedsTheSnapshot) {
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    EXPECT_THROW(build_logbook_removal(*state), Error);  // made without the request layer
    auto requests = std::make_shared<testing::FakeRequestPort>();
    state->requests = requests;
    EXPECT_THROW(build_logbook_removal(*state), Error);  // the snapshot's own failure
    requests->snapshot_builder = [](DesktopState&) { return json::parse_value(R"({"logbook":"A","counts":{"active":3}})"); };
    EXPECT_EQ(build_logbook_removal(*state).contacts, 3u);
}

}  // namespace
}  // namespace vantrel::logbooks
