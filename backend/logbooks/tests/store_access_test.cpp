// The logbook's open database: connections handed back by the stores that used them serve the
// next request, but only while the file is the same one, at the current version, with its
// identity; never one left inside a transaction; never after the files were let go.
#include "logbooks/store_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logbooks/data_folder.h"
#include "logbooks/tests/fixtures.h"
#include "store/meta.h"
#include "store/schema.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

using namespace testing;

struct Opened {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    StateHandle state;
    Opened() {
        set_up_logbook(dir.path, storage);
        state = new_desktop_state(dir.path, storage);
    }
    sqlite3* used_once() { return open_logbook_store(*state).connection().raw(); }
    // Marks the connection the next opening is served: a setting that lives with the connection.
    void mark_kept() {
        store::Store s = open_logbook_store(*state);
        s.connection().exec("PRAGMA cache_size=-1234");
    }
};

// Whether the store's connection is the one marked (a closed connection's address may be
// reused by the next one, so addresses alone cannot tell).
bool is_marked(store::Store& s) {
    store::Statement st = s.connection().prepare("PRAGMA cache_size");
    return st.step() && st.integer(0) == -1234;
}

TEST(OpenLogbookStore, AConnectionHandedBackServesTheNextOpening) {
    Opened o;
    sqlite3* first = o.used_once();
    EXPECT_EQ(o.used_once(), first);
    {
        // Two at once: the second opens its own, and both come back.
        store::Store a = open_logbook_store(*o.state);
        store::Store b = open_logbook_store(*o.state);
        EXPECT_EQ(a.connection().raw(), first);
        EXPECT_NE(b.connection().raw(), first);
        // Moved stores hand the connection back once, from where it ended up.
        store::Store moved = std::move(b);
        store::Store assigned = open_logbook_store(*o.state);
        assigned = std::move(moved);
    }
    store::Store again = open_logbook_store(*o.state);
    EXPECT_EQ(store::read_user_version(again.connection()), store::kSchemaVersion);
}

TEST(OpenLogbookStore, AKeptConnectionIsNotLentWhenItNoLongerFits) {
    struct Case {
        std::string name;
        std::function<void(Opened&)> change;
        std::string expected;  // the opening's outcome
        bool same = false;     // served by the kept connection
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](Opened&) {}, "ok", true},
        {"a newer version wrote the file",
         [](Opened& o) {
             store::Store s = open_logbook_store(*o.state);
             s.connection().exec("PRAGMA user_version=" + std::to_string(store::kSchemaVersion + 1));
         },
         std::string(store::kNewerVersionMessage)},
        {"the identity is gone",
         [](Opened& o) {
             store::Store s = open_logbook_store(*o.state);
             s.connection().exec("DELETE FROM meta WHERE id='identity'");
         },
         std::string(store::kIncompleteProfileMessage)},
        {"the logbook was made anew",
         [](Opened& o) {
             for (const char* name : {"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3-shm"})
                 fs::remove(o.dir.path / name);
             set_up_logbook(o.dir.path, o.storage);
         },
         "ok"},
        {"the file is gone",
         [](Opened& o) {
             for (const char* name : {"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3-shm"})
                 fs::remove(o.dir.path / name);
         },
         std::string(store::kNotInitializedMessage)},
        {"the files were let go", [](Opened& o) { release_database(*o.state); }, "ok"},
    };
    for (const Case& c : cases) {
        Opened o;
        o.mark_kept();
        c.change(o);
        std::optional<bool> same;
        const std::string outcome = vantrel::testing::outcome([&] {
            store::Store s = open_logbook_store(*o.state);
            same = is_marked(s);
            (void)store::load_identity(s.connection());
        });
        EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << c.name << ": " << outcome;
        if (same) {
            EXPECT_EQ(*same, c.same) << c.name;
        }
    }
}

TEST(OpenLogbookStore, AConnectionLeftInATransactionIsNotLent) {
    Opened o;
    {
        store::Store s = open_logbook_store(*o.state);
        s.connection().exec("PRAGMA cache_size=-1234");
        s.connection().exec("BEGIN");
    }
    store::Store next = open_logbook_store(*o.state);
    EXPECT_FALSE(is_marked(next));
    EXPECT_FALSE(next.connection().in_transaction());
}

// Another process's writes do not go through the kept connection: the first use of the store
// finds them (its check reads in the use's own transaction), fails with what an opening would
// say, and the connection is not lent again; a write that leaves the file fit changes nothing.
TEST(OpenLogbookStore, AChangeByAnotherConnectionIsFoundAtTheFirstUse) {
    struct Case {
        std::string name;
        std::string sql;       // run on a connection of its own
        std::string expected;  // the first use's outcome, and the next opening's
        bool same = false;     // the next opening served by the kept connection
    };
    const std::vector<Case> cases = {
        {"a row of another process's", "INSERT INTO meta(id, json) VALUES ('elsewhere', '1')", "ok", true},
        {"a newer version", "PRAGMA user_version=" + std::to_string(store::kSchemaVersion + 1),
         std::string(store::kNewerVersionMessage)},
        {"the identity taken away", "DELETE FROM meta WHERE id='identity'", std::string(store::kIncompleteProfileMessage)},
    };
    for (const Case& c : cases) {
        Opened o;
        o.mark_kept();
        {
            store::Connection other = store::Connection::open(o.dir.path / kStoreFile, store::Connection::Mode::ReadWrite);
            other.exec(c.sql);
        }
        for (const bool in_transaction : {true, false}) {
            const std::string outcome = vantrel::testing::outcome([&] {
                store::Store s = open_logbook_store(*o.state);
                if (in_transaction) {
                    store::Transaction tx(s.connection(), store::Transaction::Begin::Deferred);
                    (void)store::load_identity(s.connection());
                    tx.commit();
                }
                EXPECT_EQ(is_marked(s), c.same) << c.name;
            });
            EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << c.name << ": " << outcome;
        }
    }
}

// A store dropped unused hands its connection back as it was lent; one whose request saved is
// checked as it comes back, so the next request reads without reading the identity again.
TEST(OpenLogbookStore, AConnectionComesBackAfterASaveAndAnUnusedLoan) {
    Opened o;
    o.mark_kept();
    { store::Store unused = open_logbook_store(*o.state); }
    {
        store::Store s = open_logbook_store(*o.state);
        store::put_meta(s.connection(), "saved", json::Value::string("yes"));
    }
    store::Store next = open_logbook_store(*o.state);
    EXPECT_TRUE(is_marked(next));
}

}  // namespace
}  // namespace vantrel::logbooks
