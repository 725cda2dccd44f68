// A logbook whose graph was derived by an earlier validity rule, under which a device in good
// standing lost every change after one it built on a removed device's change, gets its contacts
// back when it is first opened read-write: its erasure built on such a change counts, and so does
// its correction; later openings derive nothing again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "projection/port.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/store.h"
#include "testing/source_path.h"
#include "testing/temp_dir.h"

namespace vantrel::projection {
namespace {

namespace fs = std::filesystem;

// The runner's database of member C in the case of a removed member D: D, not told of its
// removal, moved DL1ERASE to the trash and corrected DL1EDIT; C erased DL1ERASE from its trash,
// corrected DL1EDIT on top of D's correction, saved DL2NEW, heard of the removal and saved
// DL3NEW. The earlier rule left every change of C from the erasure on without effect.
void load_fixture(const fs::path& database) {
    std::ifstream in(vantrel::testing::source_path(__FILE__).parent_path() / "fixtures" / "earlier_validity_rule.sql");
    const std::string sql((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(sql.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::set<std::string> shown_calls(store::Connection& c) {
    std::set<std::string> out;
    store::Statement st = c.prepare("SELECT json_extract(stored_text(json), '$.variants[0].change.qso.call') FROM views");
    while (st.step())
        if (!st.is_null(0)) out.insert(st.text(0));
    return out;
}

std::string value(store::Connection& c, const std::string& sql) {
    store::Statement st = c.prepare(sql);
    if (!st.step() || st.is_null(0)) return "NULL";
    return st.text(0);
}

TEST(ValidityRule, ALogDerivedByTheEarlierRuleRegainsItsContactsAtItsFirstOpening) {
    vantrel::testing::TempDir dir("vantrel-validity-rule");
    load_fixture(dir.path / store::kDatabaseFile);
    {
        store::Connection before = store::Connection::open(dir.path / store::kDatabaseFile, store::Connection::Mode::ReadOnly);
        EXPECT_EQ(shown_calls(before), (std::set<std::string>{"DL1ERASE", "DL1EDIT"}));
        EXPECT_EQ(value(before, "SELECT json FROM meta WHERE id='validity_rule'"), "NULL");
    }

    auto storage = std::make_shared<crypto::MemoryStorage>();
    Projection projection;
    std::string version;
    {
        store::Store store = store::open_store(dir.path, storage, projection);
        store::Connection& c = store.connection();
        // C's erasure of DL1ERASE counts: it took the content wherever it went.
        EXPECT_EQ(shown_calls(c), (std::set<std::string>{"DL1EDIT", "DL2NEW", "DL3NEW"}));
        EXPECT_EQ(value(c, "SELECT json FROM meta WHERE id='validity_rule'"), std::to_string(store::kValidityRule));
        // Every change of C counts, its correction made on top of D's among them.
        const std::string c_device = store::load_identity(c).device.id.str();
        EXPECT_EQ(
            value(c, "SELECT CAST(count(*) AS TEXT) FROM nodes WHERE stored_uuid(device_id)='" + c_device + "' AND valid=0"),
            "0");
        // DL1EDIT as C corrected it: its one head is C's correction, which took the place of A's
        // creation beneath D's correction.
        EXPECT_EQ(
            value(c, "SELECT CAST(json_array_length(stored_text(v.json), '$.variants') = 1 AND stored_uuid(n.device_id) = '" +
                         c_device +
                         "' AND stored_uuid(n.device_id) = json_extract(stored_text(v.json), '$.variants[0].author') AND NOT "
                         "n.creation AS TEXT) "
                         "FROM views v JOIN nodes n ON stored_digest(n.digest) = json_extract(stored_text(v.json), "
                         "'$.variants[0].head') "
                         "WHERE json_extract(stored_text(v.json), '$.variants[0].change.qso.call') = 'DL1EDIT'"),
            "1");
        version = value(c, "SELECT json FROM meta WHERE id='views_version'");
    }
    // Derived once: the next opening leaves the views as they are.
    store::Store again = store::open_store(dir.path, storage, projection);
    EXPECT_EQ(value(again.connection(), "SELECT json FROM meta WHERE id='views_version'"), version);
    EXPECT_EQ(shown_calls(again.connection()).size(), 3u);
}

}  // namespace
}  // namespace vantrel::projection
