#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/schema.h"
#include "store/sqlite_error.h"
#include "store/sqlite.h"
#include "store/tests/schema_fixture.h"

namespace vantrel::store {
namespace {

struct TwoConnections : testing::SchemaDatabase {
    // A second connection to the same file, as the pooled connections of one logbook are.
    Connection other = open_working_connection(dir / kDatabaseFile);

    TwoConnections() { c.exec("CREATE TABLE notes (n INTEGER NOT NULL)"); }

    static int64_t count(Connection& connection) {
        Statement st = connection.prepare("SELECT count(*) FROM notes");
        st.step();
        return st.integer(0);
    }
    void insert(int64_t n) {
        Statement st = c.prepare("INSERT INTO notes (n) VALUES (?1)");
        st.bind_int64(1, n);
        st.step();
    }
};

// The same connection begins and ends transactions of each kind many times over, in turn, with
// a reader on another connection: each ending takes effect once, and the next one begins clean.
TEST(Transactions, BeginAndEndAgainOnOneConnection) {
    TwoConnections s;
    int64_t committed = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Transaction::Begin begin : {Transaction::Begin::Deferred, Transaction::Begin::Immediate}) {
            {
                Transaction tx(s.c, begin);
                s.insert(round);
                tx.commit();
                ++committed;
            }
            EXPECT_FALSE(s.c.in_transaction());
            {
                Transaction tx(s.c, begin);
                s.insert(-1);
                tx.rollback();
            }
            {
                Transaction tx(s.c, begin);
                s.insert(-2);
            }  // dropped uncommitted
            EXPECT_FALSE(s.c.in_transaction());
            EXPECT_EQ(TwoConnections::count(s.other), committed);
        }
    }
    EXPECT_EQ(TwoConnections::count(s.c), committed);
}

// A reader's transaction keeps what it saw while the other connection commits, and sees the
// commit once it begins again.
TEST(Transactions, AReadBegunBeforeAnotherConnectionsCommitKeepsItsView) {
    TwoConnections s;
    s.insert(1);
    Transaction read(s.other, Transaction::Begin::Deferred);
    EXPECT_EQ(TwoConnections::count(s.other), 1);
    {
        Transaction tx(s.c, Transaction::Begin::Immediate);
        s.insert(2);
        tx.commit();
    }
    EXPECT_EQ(TwoConnections::count(s.other), 1);
    read.commit();
    Transaction again(s.other, Transaction::Begin::Deferred);
    EXPECT_EQ(TwoConnections::count(s.other), 2);
    again.commit();
}

// Refused ends and beginnings report SQLite's own text and leave the connection fit for the
// next transaction.
TEST(Transactions, ARefusedBeginOrCommitLeavesTheConnectionUsable) {
    TwoConnections s;
    {
        Transaction outer(s.c, Transaction::Begin::Deferred);
        try {
            Transaction inner(s.c, Transaction::Begin::Deferred);
            ADD_FAILURE() << "a transaction began inside another";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot start a transaction within a transaction");
        }
        s.insert(1);
        outer.commit();
    }
    // A commit that fails (a deferred constraint) keeps the transaction open; dropping it rolls
    // back, and the connection begins and commits again.
    s.c.exec(
        "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
        "CREATE TABLE children (parent INTEGER REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        Transaction tx(s.c, Transaction::Begin::Immediate);
        s.c.exec("INSERT INTO children (parent) VALUES (7)");
        s.insert(2);
        try {
            tx.commit();
            ADD_FAILURE() << "a commit broke a constraint";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "FOREIGN KEY constraint failed");
        }
        EXPECT_TRUE(s.c.in_transaction());
    }
    EXPECT_FALSE(s.c.in_transaction());
    {
        Transaction tx(s.c, Transaction::Begin::Immediate);
        s.insert(3);
        tx.commit();
    }
    EXPECT_EQ(TwoConnections::count(s.other), 2);
}

// The check a connection runs at its next use: once, inside the transaction a Transaction
// begins, or before a lone statement or batch; its error is that use's, and a transaction it
// refuses is not left open.
TEST(Transactions, ACheckRunsOnceAtTheNextUse) {
    struct Case {
        std::string name;
        std::function<void(TwoConnections&)> use;
        bool inside_transaction;
    };
    const std::vector<Case> cases = {
        {"a deferred transaction",
         [](TwoConnections& s) {
             Transaction tx(s.c, Transaction::Begin::Deferred);
             TwoConnections::count(s.c);
             tx.commit();
         },
         true},
        {"an immediate transaction",
         [](TwoConnections& s) {
             Transaction tx(s.c, Transaction::Begin::Immediate);
             s.insert(1);
             tx.commit();
         },
         true},
        {"a lone statement", [](TwoConnections& s) { TwoConnections::count(s.c); }, false},
        {"a batch", [](TwoConnections& s) { s.c.exec("INSERT INTO notes (n) VALUES (1)"); }, false},
    };
    for (const Case& c : cases) {
        TwoConnections s;
        int runs = 0;
        std::optional<bool> inside;
        s.c.check_at_next_use([&](Connection& connection) {
            ++runs;
            inside = connection.in_transaction();
            TwoConnections::count(connection);  // its own statements do not run it again
        });
        c.use(s);
        c.use(s);
        EXPECT_EQ(runs, 1) << c.name;
        EXPECT_EQ(inside, std::optional<bool>(c.inside_transaction)) << c.name;

        // Refused: the use fails with the check's error and nothing of it is done.
        s.c.check_at_next_use([](Connection&) { throw Error("unfit"); });
        const int64_t before = TwoConnections::count(s.other);
        try {
            c.use(s);
            ADD_FAILURE() << c.name << ": the refusing check let the use through";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "unfit") << c.name;
        }
        EXPECT_FALSE(s.c.in_transaction()) << c.name;
        EXPECT_EQ(TwoConnections::count(s.other), before) << c.name;
        c.use(s);  // the check was used up
    }
    // An empty check cancels the one waiting; a begin that fails leaves the check waiting.
    TwoConnections s;
    int runs = 0;
    s.c.check_at_next_use([&](Connection&) { ++runs; });
    s.c.check_at_next_use(nullptr);
    TwoConnections::count(s.c);
    EXPECT_EQ(runs, 0);
    Transaction outer(s.c, Transaction::Begin::Deferred);
    s.c.check_at_next_use([&](Connection&) { ++runs; });
    EXPECT_THROW(Transaction(s.c, Transaction::Begin::Deferred), Error);
    EXPECT_EQ(runs, 0);
    outer.commit();
    TwoConnections::count(s.c);
    EXPECT_EQ(runs, 1);
}

// A connection counts the write transactions it committed, however begun, and not reads or
// rollbacks; its data version moves with another connection's commit and not with its own.
TEST(Transactions, CommitsAndTheDataVersion) {
    TwoConnections s;
    const uint64_t commits = s.c.commits();
    const int64_t version = s.c.data_version(), seen_by_other = s.other.data_version();
    TwoConnections::count(s.c);
    {
        Transaction tx(s.c, Transaction::Begin::Immediate);
        s.insert(1);
        tx.rollback();
    }
    in_transaction(s.c, Transaction::Begin::Deferred, [](Connection& c) { TwoConnections::count(c); });
    EXPECT_EQ(s.c.commits(), commits);
    in_transaction(s.c, Transaction::Begin::Immediate, [&](Connection&) { s.insert(2); });
    s.insert(3);
    s.c.exec("PRAGMA user_version=7");
    EXPECT_EQ(s.c.commits(), commits + 3);
    EXPECT_EQ(s.c.data_version(), version);
    EXPECT_NE(s.other.data_version(), seen_by_other);
    EXPECT_EQ(s.other.commits(), 0u);
    {
        Statement st = s.other.prepare("INSERT INTO notes (n) VALUES (4)");
        st.step();
    }
    EXPECT_NE(s.c.data_version(), version);
}

// A write-ahead log removed or replaced under open connections: their commits, in a transaction or
// alone, are refused and roll back; a database made anew at the same name, and the next opening
// after every connection closed, commit as before.
TEST(Transactions, ACommitIsRefusedWhenTheWriteAheadLogMoved) {
    namespace fs = std::filesystem;
    const auto refused = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const WriteAheadLogMoved&) {
            return true;
        }
        return false;
    };
    for (const bool replace : {false, true}) {
        TwoConnections s;
        s.insert(1);
        EXPECT_EQ(TwoConnections::count(s.other), 1);
        const fs::path log = s.dir / (std::string(kDatabaseFile) + "-wal");
        ASSERT_TRUE(fs::exists(log));
        if (replace) {
            fs::copy_file(log, s.dir / "copy");
            fs::rename(s.dir / "copy", log);
        } else {
            fs::remove(log);
        }
        EXPECT_TRUE(refused([&] { s.insert(2); })) << replace;
        EXPECT_TRUE(refused([&] {
            Transaction tx(s.other, Transaction::Begin::Immediate);
            s.other.exec("INSERT INTO notes (n) VALUES (3)");
            tx.commit();
        })) << replace;
        EXPECT_FALSE(s.other.in_transaction());
        EXPECT_EQ(TwoConnections::count(s.c), 1) << replace;
    }
    // After the last connection closed (and took its log with it), the next one's log is its own.
    const vantrel::testing::TempDir folder{"vantrel-store"};
    const fs::path file = testing::SchemaDatabase::with_empty_database(folder.path);
    const fs::path log = folder.path / (std::string(kDatabaseFile) + "-wal");
    std::optional<Connection> c(open_working_connection(file));
    create_schema(*c);
    c->exec("CREATE TABLE notes (n INTEGER NOT NULL)");
    c.reset();
    EXPECT_FALSE(fs::exists(log));
    c.emplace(open_working_connection(file));
    EXPECT_FALSE(refused([&] { c->exec("INSERT INTO notes (n) VALUES (1)"); }));
    // A database made anew at the name while a connection to the old one stays open.
    const fs::path aside = folder.path / "aside";
    fs::create_directory(aside);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::rename(folder.path / (std::string(kDatabaseFile) + suffix), aside / (std::string(kDatabaseFile) + suffix));
    Connection fresh = open_working_connection(testing::SchemaDatabase::with_empty_database(folder.path));
    create_schema(fresh);
    EXPECT_FALSE(refused([&] { fresh.exec("CREATE TABLE notes (n INTEGER NOT NULL); INSERT INTO notes (n) VALUES (1)"); }));
}

}  // namespace
}  // namespace vantrel::store
