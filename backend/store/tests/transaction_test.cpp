#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/error.h"
#include "store/schema.h"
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

}  // namespace
}  // namespace vantrel::store
