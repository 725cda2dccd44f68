// Writers of one logbook inside one process take turns: one that meets a write transaction held
// longer than SQLite's busy timeout waits for it and then succeeds; a thread with a write wait
// limit, and a writer of another process past the busy timeout, fail with StoreBusy instead.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "projection/tests/writers_fixture.h"
#include "store/sqlite.h"
#include "store/write_turn.h"
#include "testing/outcome.h"

namespace vantrel::projection::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longer than the busy timeout, so that a writer that only had SQLite's wait would fail.
constexpr milliseconds kHold{store::kBusyTimeoutMs + 1500};

struct WriteTurnsTest : ::testing::Test {
    Founded f;
    store::Store open() { return store::open_store(f.dir, f.storage, f.projection); }
};

TEST_F(WriteTurnsTest, WritersWaitForALongTransactionAndGoInTheirOrder) {
    std::atomic<bool> holding{false};
    Clock::time_point committed;
    // An import's stand-in: contacts written at the start of a transaction held long after.
    std::thread import([&] {
        store::Store store = open();
        const LocalAuthor author = load_local_author(store);
        store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
        append_events_in_transaction(store, author, {qso("SP2IMP")}, {}, f.projection);
        holding = true;
        std::this_thread::sleep_for(kHold);
        committed = Clock::now();
        tx.commit();
    });
    while (!holding) std::this_thread::sleep_for(milliseconds(5));

    std::mutex lock;
    std::vector<std::string> order;
    std::vector<std::string> failures;
    const auto writer = [&](std::string name, std::function<void(store::Store&)> write) {
        return std::thread([&, name, write] {
            try {
                store::Store store = open();
                write(store);
                std::lock_guard guard(lock);
                order.push_back(name);
            } catch (const std::exception& e) {
                std::lock_guard guard(lock);
                failures.push_back(name + ": " + e.what());
            }
        });
    };
    std::vector<std::thread> writers;
    // A save, then a write outside any transaction (a setting), then a second save, each a
    // moment after the one before.
    writers.push_back(writer("save", [&](store::Store& s) { append_events(s, {qso("SP3WSJ")}, {}, f.projection); }));
    std::this_thread::sleep_for(milliseconds(200));
    writers.push_back(writer("meta", [&](store::Store& s) { store::put_meta(s.connection(), "test_setting", "\"on\""); }));
    std::this_thread::sleep_for(milliseconds(200));
    writers.push_back(writer("second save", [&](store::Store& s) { append_events(s, {qso("SP4ENT")}, {}, f.projection); }));
    for (std::thread& t : writers) t.join();
    import.join();

    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(order, (std::vector<std::string>{"save", "meta", "second save"}));
    EXPECT_GE(Clock::now(), committed);
    EXPECT_EQ(f.count("views"), 3);
    EXPECT_EQ(store::get_meta_text(f.c(), "test_setting"), "on");
}

TEST_F(WriteTurnsTest, AWaitLimitEndsTheWaitWithStoreBusy) {
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        store::Store store = open();
        store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
        holding = true;
        while (!release) std::this_thread::sleep_for(milliseconds(5));
        tx.commit();
    });
    while (!holding) std::this_thread::sleep_for(milliseconds(5));
    {
        const store::WriteWaitLimit limit(milliseconds(300));
        const Clock::time_point start = Clock::now();
        bool busy = false;
        try {
            append_events(f.store, {qso("SP5LIM")}, {}, f.projection);
        } catch (const std::exception& e) {
            busy = store::is_store_busy(e);
            EXPECT_STREQ(e.what(), "database is locked");
        }
        EXPECT_TRUE(busy);
        EXPECT_LT(Clock::now() - start, milliseconds(3000));
        // A lone write gives up the same way.
        EXPECT_EQ(vantrel::testing::outcome([&] { store::put_meta(f.c(), "test_setting", "\"off\""); }), "database is locked");
    }
    release = true;
    holder.join();
    // The turn is free again and nothing of the refused writes stayed.
    EXPECT_EQ(f.count("views"), 0);
    append_events(f.store, {qso("SP5LIM")}, {}, f.projection);
    EXPECT_EQ(f.count("views"), 1);
}

TEST_F(WriteTurnsTest, AnotherProcessIsWaitedForWithinTheLimit) {
    // A connection outside this store layer holds the lock, as another process would.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir / "vantrel.sqlite3").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread later([other] {
        std::this_thread::sleep_for(milliseconds(800));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    {
        // A limit longer than the hold: the write waits it out.
        const store::WriteWaitLimit limit(milliseconds(4000));
        EXPECT_NO_THROW(append_events(f.store, {qso("SP6OUT")}, {}, f.projection));
    }
    later.join();
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        const store::WriteWaitLimit limit(milliseconds(300));
        bool busy = false;
        try {
            append_events(f.store, {qso("SP7OUT")}, {}, f.projection);
        } catch (const std::exception& e) {
            busy = dynamic_cast<const store::StoreBusy*>(&e) != nullptr;
        }
        EXPECT_TRUE(busy);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(f.count("views"), 1);
}

}  // namespace
}  // namespace vantrel::projection::testing
