/*
 * Checks that a logbook file reaches the current schema, or is refused, from the various states it
 * can be found in. Files are made by `create_schema` or built from SQL fixtures, opened through a
 * probe or a working connection, and brought forward by `migrate` or `migrate_from`. Results are
 * read largely through a separate `sqlite3` process, which sees committed data alone, so the
 * command must be installed where the tests run. RecordingHooks takes the place of the projection
 * rebuild, so that a test can count its runs, look at its transaction and make it fail.
 */
#include "store/schema.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "crypto/memory_storage.h"
#include "store/meta.h"
#include "store/projection_hooks.h"
#include "store/store.h"
#include "testing/outcome.h"
#include "testing/source_path.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;

// Gives the shared helper a fixed prefix and adds the database path. The tests declare it before
// their connections, so it is destroyed after them and the folder outlives the open files.
struct TempDir : vantrel::testing::TempDir {
    TempDir() : vantrel::testing::TempDir("vantrel-schema") {}
    fs::path db() const { return path / kDatabaseFile; }
};

// Found from the path of this source file, so the tests do not depend on the directory they are
// started in.
fs::path fixture(const char* name) { return vantrel::testing::source_path(__FILE__).parent_path() / "fixtures" / name; }

// Runs the sqlite3 command-line shell, the independent party of these tests.
std::string cli(const fs::path& db, const std::string& args) {
    // Error output is merged into the result, so that the exception below can carry the shell's
    // own message. `args` goes to the command shell as it stands: each caller brings its own
    // quotes, single ones where the SQL has none inside, double ones where it has string literals.
    const std::string command = "sqlite3 '" + db.string() + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    // A nonzero status throws, so a query that fails cannot pass for an empty answer.
    if (status != 0) throw std::runtime_error("sqlite3 failed: " + out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // With the final newlines gone, a query for one value can be compared with plain text such as
    // `14`.
    return out;
}

// The script goes to the shell's standard input, and the shell creates the database file. The
// connection openers under test could not do that, since they refuse a path with no file.
void build_from_fixture(const fs::path& db, const char* name) { cli(db, "< '" + fixture(name).string() + "'"); }

// Reads in binary mode, because the refusal tests compare the whole file byte for byte.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using vantrel::testing::outcome;

// Gives the column names of `views` in table order, one from each line of the answer.
std::vector<std::string> view_columns(const fs::path& db) {
    std::vector<std::string> out;
    std::string text = cli(db, "\"SELECT name FROM pragma_table_info('views')\"");
    size_t start = 0;
    // The last line has no newline after it, so the end of the text closes it. For `id\njson`, 7
    // characters long, the second pass takes `json` and sets start to 8, which ends the loop. An
    // empty answer would give one empty string, not an empty list.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The fields add up over several migrations: a test that migrates twice with one object reads the
// total number of calls and the last context.
class RecordingHooks : public ProjectionHooks {
public:
    int calls = 0;
    bool inside_transaction = false;
    std::optional<Context> context;
    // May be switched between migrations, so that a test can fail one run and let the next
    // succeed.
    bool fail = false;
    void rebuild_projection(Connection& connection, const Context& c) override {
        ++calls;
        context = c;
        inside_transaction = connection.in_transaction();
        // The rebuild writes inside the step's transaction.
        connection.exec("INSERT INTO state_buckets(tbl,bucket,hash) VALUES ('views','000',NULL)");
        // Thrown after the insert, so that there is a written row for the rollback to undo.
        if (fail) throw Error("rebuild failed");
    }
};

// A well-formed context. Once it is stored in a file, migrating that file from an older version
// has a projection to rebuild; without one the hook is not called.
const Context kContext{Uuid::parse("11111111-2222-4333-8444-555555555555"), std::string(64, 'a')};

TEST(Schema, NewDatabaseHasEveryTableAtVersion11InWal) {
    TempDir dir;
    // The openers do not create files, so an empty one is put in place first. SQLite takes a file
    // of zero bytes as a database with no tables.
    std::ofstream(dir.db()).close();
    Connection c = open_working_connection(dir.db());
    create_schema(c);
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(read_user_version(c), 14);

    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
    EXPECT_EQ(cli(dir.db(), "'PRAGMA journal_mode'"), "wal");
    EXPECT_EQ(cli(dir.db(),
                  "\"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                  "WHERE type='table' ORDER BY rowid)\""),
              "meta grants revocations events packs views invites peers claims peer_claims peer_links proofs "
              "links peer_sync presets settings routes nodes state_buckets");
    // SQLite makes indexes of its own for primary keys and unique constraints and stores no SQL
    // for them. The condition on `sql` leaves those out, so the list holds the declared indexes,
    // in the order they were made.
    EXPECT_EQ(
        cli(dir.db(),
            "\"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
            "WHERE type='index' AND sql IS NOT NULL ORDER BY rowid)\""),
        "nodes_position nodes_event nodes_entity nodes_root nodes_order views_changed nodes_stubs nodes_purges views_digest");
    // Ties the `Table` enum to the schema: each of its values must give the name of a table that
    // exists, so the two have to be changed together.
    for (size_t i = 0; i < kTableCount; ++i) {
        const std::string name(table_name(static_cast<Table>(i)));
        EXPECT_EQ(cli(dir.db(), "\"SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name + "'\""), "1")
            << name;
    }

    // Every working connection carries the settings batch.
    Statement st = c.prepare("PRAGMA synchronous");
    // Asked on this connection and not through the shell, because these settings belong to a
    // connection; the shell would report its own.
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 2);  // FULL
    Statement sd = c.prepare("PRAGMA secure_delete");
    ASSERT_TRUE(sd.step());
    EXPECT_EQ(sd.integer(0), 1);
    Statement cs = c.prepare("PRAGMA cache_size");
    ASSERT_TRUE(cs.step());
    // A negative cache size counts KiB instead of pages, so this is 32 MiB.
    EXPECT_EQ(cs.integer(0), -32768);
}

// Two rules are tried. A contact may have one node without parents: d1 and d2 share an entity and
// both go in, because d2 has a parent, but d3 is a second root and fails. A device may use a
// sequence number once: d4 has a parent, so the position it shares with d2 is what stops it.
TEST(Schema, OneRootNodePerContact) {
    TempDir dir;
    std::ofstream(dir.db()).close();
    Connection c = open_working_connection(dir.db());
    create_schema(c);
    // The placeholder for `parents` has no quotes around it, because the callers pass a whole blob
    // literal such as `x'd1'`.
    const char* insert =
        "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,"
        "refused,ord) VALUES ('%s','dev',%d,NULL,'contact','%s',%s,'put',1,0,1,0,%d)";
    // Goes up on each attempt, failed ones included, so that a repeated `ord` cannot be the cause
    // of a refusal.
    int ord = 0;
    auto node = [&](const char* digest, int seq, const char* event, const char* parents) {
        char sql[512];
        snprintf(sql, sizeof sql, insert, digest, seq, event, parents, ++ord);
        c.exec(sql);
    };
    // A creation has no parents: an empty list of digests.
    node("d1", 1, "e1", "x''");
    node("d2", 2, "e2", "x'd1'");  // a child of the root is fine
    EXPECT_EQ(outcome([&] { node("d3", 3, "e3", "x''"); }), "UNIQUE constraint failed: nodes.entity_id");
    // The same device cannot have two nodes at one position.
    EXPECT_EQ(outcome([&] { node("d4", 2, "e4", "x'd1'"); }), "UNIQUE constraint failed: nodes.device_id, nodes.sequence");
}

// The second creation stops at `meta`, and the connection must come back with no transaction open,
// or the next one to begin on it would fail.
TEST(Schema, CreatingOverAnExistingSchemaFailsAndLeavesNoTransaction) {
    TempDir dir;
    std::ofstream(dir.db()).close();
    Connection c = open_working_connection(dir.db());
    create_schema(c);
    EXPECT_EQ(outcome([&] { create_schema(c); }), "table meta already exists");
    EXPECT_FALSE(c.in_transaction());
}

TEST(Schema, Version6MigratesStepByStepWithoutRebuildWhenNoContext) {
    TempDir dir;
    build_from_fixture(dir.db(), "v6.sql");
    Connection c = open_working_connection(dir.db());
    RecordingHooks hooks;
    // The return value is the version the file had before, not the one it reached.
    EXPECT_EQ(migrate(c, hooks), 6);
    // No context is stored in this file, so the last step makes its tables and columns and skips
    // the rebuild.
    EXPECT_EQ(hooks.calls, 0);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
    EXPECT_EQ(view_columns(dir.db()), (std::vector<std::string>{"id", "json", "digest", "state", "changed"}));
    for (const char* table : {"presets", "settings", "routes", "nodes", "state_buckets"})
        EXPECT_EQ(cli(dir.db(), std::string("\"SELECT count(*) FROM sqlite_master WHERE name='") + table + "'\""), "1") << table;
    // Rows survive.
    {
        // The row's JSON is held as a blob, so it is read as text through `stored_text`. The
        // columns added by the migration hold an empty digest and zeros for the old row.
        Statement st = c.prepare("SELECT stored_text(json), typeof(json), digest, state, changed FROM views");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "{\"kept\":true}");
        EXPECT_EQ(st.text(1), "blob");
        EXPECT_EQ(st.stored_digest(2), "");
        EXPECT_EQ(st.integer(3), 0);
        EXPECT_EQ(st.integer(4), 0);
        EXPECT_FALSE(st.step());
    }
    EXPECT_EQ(get_meta_text(c, "relay"), std::optional<std::string>("relay.example.org:4433"));
    // Migrating again finds nothing to do.
    EXPECT_EQ(migrate(c, hooks), 14);
    EXPECT_EQ(hooks.calls, 0);
}

// The file keeps its current version number and lacks three indexes, so the version alone would
// say that nothing is left to do. `migrate` has to look for the indexes themselves; it still
// returns 14, since no version step was taken.
TEST(Schema, Version12FileWithoutTheLookupIndexesGainsThemAndKeepsItsRows) {
    TempDir dir;
    std::ofstream(dir.db()).close();
    {
        // The block closes this connection, so the migration works on a newly opened file.
        Connection c = open_working_connection(dir.db());
        create_schema(c);
        c.exec("DROP INDEX nodes_stubs; DROP INDEX nodes_purges; DROP INDEX views_digest;");
        c.exec(
            "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,"
            "valid,refused,ord) VALUES ('d1','dev',1,NULL,'e','x1',x'','purge',0,1,1,0,1)");
    }
    Connection c = open_working_connection(dir.db());
    RecordingHooks hooks;
    EXPECT_EQ(migrate(c, hooks), 14);
    EXPECT_EQ(hooks.calls, 0);
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(cli(dir.db(),
                  "\"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                  "WHERE name IN ('nodes_stubs','nodes_purges','views_digest') ORDER BY name)\""),
              "nodes_purges nodes_stubs views_digest");
    EXPECT_EQ(cli(dir.db(), "'SELECT digest, kind, stub FROM nodes'"), "d1|purge|1");
    // The questions about stubs and erasures read the small indexes, not the whole log.
    EXPECT_NE(
        cli(dir.db(), "'EXPLAIN QUERY PLAN SELECT device_id, sequence, digest FROM nodes WHERE stub=1'").find("nodes_stubs"),
        std::string::npos);
    EXPECT_NE(cli(dir.db(),
                  "\"EXPLAIN QUERY PLAN SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest "
                  "WHERE n.kind='purge' AND n.stub=0 AND n.valid=1 AND n.refused=0\"")
                  .find("nodes_purges"),
              std::string::npos);
    // A covering index holds both columns, so the query is answered from the index and does not
    // read the rows with their JSON.
    EXPECT_NE(cli(dir.db(), "'EXPLAIN QUERY PLAN SELECT id, digest FROM views ORDER BY id'").find("COVERING INDEX views_digest"),
              std::string::npos);
    EXPECT_EQ(migrate(c, hooks), 14);
}

// What an opening reads at the current version in its one statement: the identity, and each
// task an opening may still have to do, alone.
TEST(Schema, TheOpeningsOneReadFindsTheIdentityAndEachTaskLeft) {
    // `change` is SQL run on an otherwise finished database; the two flags are what the opening
    // must then report.
    struct Case {
        const char* what;
        const char* change;
        bool identity;
        bool work_left;
    };
    // The first row is the baseline, and each later one disturbs a single thing. The last row
    // shows that a missing identity is reported as missing and does not count as work left.
    const Case cases[] = {
        {"nothing left", "", true, false},
        {"a compaction due", "INSERT INTO meta(id,json) VALUES ('compaction_due','true')", true, true},
        {"nodes of an earlier validity rule", "UPDATE meta SET json='0' WHERE id='validity_rule'", true, true},
        {"no validity rule", "DELETE FROM meta WHERE id='validity_rule'", true, true},
        {"buckets not looked at", "DELETE FROM meta WHERE id='three_character_buckets'", true, true},
        {"an index missing", "DROP INDEX views_digest", true, true},
        {"no identity", "DELETE FROM meta WHERE id='identity'", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new database, so that the changes do not add up.
        TempDir dir;
        std::ofstream(dir.db()).close();
        Connection connection = open_working_connection(dir.db());
        create_schema(connection);
        // These entries are added by hand to reach a state with nothing left to do. The validity
        // rule is not among them, because `create_schema` has already written it: the baseline
        // passes without it here, and deleting it makes work.
        connection.exec(
            "INSERT INTO meta(id,json) VALUES ('identity','{\"an\":\"identity\"}'), ('three_character_buckets','true')");
        connection.exec(c.change);
        const OpeningReads reads = read_opening(connection);
        EXPECT_EQ(reads.identity.has_value(), c.identity);
        EXPECT_EQ(reads.identity.value_or(""), c.identity ? R"({"an":"identity"})" : "");
        EXPECT_EQ(reads.work_left, c.work_left);
    }
}

TEST(Schema, Version9WithContextRebuildsInsideTheStep) {
    TempDir dir;
    build_from_fixture(dir.db(), "v9.sql");
    Connection c = open_working_connection(dir.db());
    // Stored before migrating, because a context in the file is what makes the step call the hook.
    put_context(c, kContext);
    RecordingHooks hooks;
    EXPECT_EQ(migrate(c, hooks), 9);
    EXPECT_EQ(hooks.calls, 1);
    EXPECT_TRUE(hooks.inside_transaction);
    EXPECT_EQ(hooks.context, kContext);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
    // This is the row the hook inserted. The shell can see it, so it was committed together with
    // the step.
    EXPECT_EQ(cli(dir.db(), "'SELECT count(*) FROM state_buckets'"), "1");
    EXPECT_EQ(cli(dir.db(), "'SELECT json FROM settings'"), "{\"kept\":true}");
}

// The `views` table of this fixture already has the columns that the last step adds. SQLite
// refuses to add a column that exists, so the step must look before it alters the table, and still
// make the tables that are missing.
TEST(Schema, Version9WithProjectionColumnsIsNotAlteredAgain) {
    TempDir dir;
    build_from_fixture(dir.db(), "v9_digest.sql");
    Connection c = open_working_connection(dir.db());
    RecordingHooks hooks;
    migrate(c, hooks);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
    EXPECT_EQ(view_columns(dir.db()), (std::vector<std::string>{"id", "json", "digest", "state", "changed"}));
    EXPECT_EQ(cli(dir.db(), "\"SELECT count(*) FROM sqlite_master WHERE name IN ('nodes','state_buckets')\""), "2");
}

TEST(Schema, FailedRebuildRollsTheLastStepBack) {
    TempDir dir;
    build_from_fixture(dir.db(), "v6.sql");
    Connection c = open_working_connection(dir.db());
    // Without a context the hook would not run, and its failure could not be provoked.
    put_context(c, kContext);
    RecordingHooks hooks;
    hooks.fail = true;
    EXPECT_EQ(outcome([&] { migrate(c, hooks); }), "rebuild failed");
    EXPECT_FALSE(c.in_transaction());
    // The three table steps stay; the last one left nothing behind.
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "9");
    EXPECT_EQ(cli(dir.db(), "\"SELECT count(*) FROM sqlite_master WHERE name IN ('presets','settings','routes')\""), "3");
    EXPECT_EQ(cli(dir.db(), "\"SELECT count(*) FROM sqlite_master WHERE name IN ('nodes','state_buckets')\""), "0");
    // The added columns are gone too, since SQLite rolls back changes to the schema along with the
    // data.
    EXPECT_EQ(view_columns(dir.db()), (std::vector<std::string>{"id", "json"}));
    // The next opening resumes from version 9.
    hooks.fail = false;
    EXPECT_EQ(migrate(c, hooks), 9);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
}

// A context that cannot be parsed is different from none at all. Going on without a rebuild would
// mark the file as current with an empty projection, so the step has to fail and leave version 9
// in place.
TEST(Schema, UnreadableContextFailsTheStepInsteadOfSkippingTheRebuild) {
    TempDir dir;
    build_from_fixture(dir.db(), "v9.sql");
    Connection c = open_working_connection(dir.db());
    // Written as raw text, because `put_context` takes a context that is already parsed and could
    // not store a malformed one.
    put_meta(c, "context", std::string_view(R"({"collection":"not a uuid","authority":"aa"})"));
    RecordingHooks hooks;
    const std::string message = outcome([&] { migrate(c, hooks); });
    // Looks for a part of the message, so the detail that the UUID parser adds is left open.
    EXPECT_NE(message.find("UUID parsing failed"), std::string::npos) << message;
    EXPECT_EQ(hooks.calls, 0);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "9");
}

// `migrate_from` is given the version its caller saw earlier, which may be out of date by the time
// a step runs. A step must therefore go by the version now in the file; trusting the 6 passed in
// would repeat finished steps.
TEST(Schema, StepsAlreadyCommittedByAnotherOpenerArePassedOver) {
    TempDir dir;
    build_from_fixture(dir.db(), "v6.sql");
    Connection first = open_working_connection(dir.db());
    put_context(first, kContext);
    // Both openers probed the file at version 6; the other one migrates first.
    Connection other = open_working_connection(dir.db());
    RecordingHooks hooks;
    migrate_from(other, 6, hooks);
    ASSERT_EQ(hooks.calls, 1);
    migrate_from(first, 6, hooks);
    EXPECT_EQ(hooks.calls, 1);                                // no second rebuild
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");  // and the version never went back
}

// The same race with real threads. Each opener has its own connection, hooks and error slot, so
// the database file is the one thing they compete for.
TEST(Schema, TwoOpenersMigratingAtOnceRebuildOnce) {
    TempDir dir;
    build_from_fixture(dir.db(), "v6.sql");
    {
        // The block closes this connection before the threads start.
        Connection c = open_working_connection(dir.db());
        put_context(c, kContext);
    }
    RecordingHooks hooks[2];
    std::string errors[2];
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value, because the loop changes it while the thread may still be
        // starting. Errors are caught inside the thread, since an exception that leaves a thread's
        // function ends the whole process.
        openers.emplace_back([&, i] {
            try {
                Connection c = open_working_connection(dir.db());
                migrate_from(c, 6, hooks[i]);
            } catch (const Error& e) {
                errors[i] = e.what();
            }
        });
    }
    // Joining comes before the checks, so that both threads have finished writing their hooks and
    // errors.
    for (std::thread& t : openers) t.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    // Either thread may win, so the sum is checked and not who did the work.
    EXPECT_EQ(hooks[0].calls + hooks[1].calls, 1);
    EXPECT_EQ(cli(dir.db(), "'PRAGMA user_version'"), "14");
}

// Versions 6 to 14 pass. A higher one is refused as newer, and a lower one with a message that
// contains the number found, zero and negative values included.
TEST(Schema, VersionRules) {
    EXPECT_EQ(outcome([] { check_schema_version(kSchemaVersion + 1); }), "database created by a newer version");
    EXPECT_EQ(outcome([] { check_schema_version(INT64_MAX); }), "database created by a newer version");
    EXPECT_EQ(outcome([] { check_schema_version(0); }),
              "this profile predates QSO fields moving onto ADIF names (schema v0, expected v14); signatures "
              "cannot survive the rename, so create a new profile and pair the devices again");
    EXPECT_EQ(outcome([] { check_schema_version(-3); }),
              "this profile predates QSO fields moving onto ADIF names (schema v-3, expected v14); signatures "
              "cannot survive the rename, so create a new profile and pair the devices again");
    for (int64_t v : {6, 7, 8, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(outcome([&] { check_schema_version(v); }), "ok") << v;
}

TEST(Schema, Version5IsRefusedBeforeAnythingChanges) {
    TempDir dir;
    build_from_fixture(dir.db(), "v5.sql");
    const std::string before = file_bytes(dir.db());
    {
        // The block closes the probe before the file is read again, so that its closing is covered
        // by the comparison too.
        Connection probe = open_probe_connection(dir.db());
        EXPECT_EQ(outcome([&] { check_schema_version(read_user_version(probe)); }),
                  "this profile predates QSO fields moving onto ADIF names (schema v5, expected v14); signatures "
                  "cannot survive the rename, so create a new profile and pair the devices again");
    }
    EXPECT_EQ(file_bytes(dir.db()), before);
}

TEST(Schema, ANewerVersionIsRefusedAndTheFileStaysByteIdentical) {
    TempDir dir;
    build_from_fixture(dir.db(), "newer.sql");
    const std::string before = file_bytes(dir.db());
    {
        Connection probe = open_probe_connection(dir.db());
        const int64_t version = read_user_version(probe);
        EXPECT_EQ(version, 1000);
        EXPECT_EQ(outcome([&] { check_schema_version(version); }), "database created by a newer version");
    }
    EXPECT_EQ(file_bytes(dir.db()), before);
    EXPECT_FALSE(fs::exists(dir.path / kWalFile));
    EXPECT_FALSE(fs::exists(dir.path / kShmFile));
    // Opening the logbook reads the version on the connection it would work with: refused before
    // its settings are made, the file as it was.
    {
        RecordingHooks hooks;
        EXPECT_EQ(outcome([&] { open_store(dir.path, std::make_shared<crypto::MemoryStorage>(), hooks); }),
                  "database created by a newer version");
    }
    EXPECT_EQ(file_bytes(dir.db()), before);
    EXPECT_FALSE(fs::exists(dir.path / kWalFile));
    EXPECT_FALSE(fs::exists(dir.path / kShmFile));
    // The migration refuses it as well, before any step.
    Connection c = open_probe_connection(dir.db());
    RecordingHooks hooks;
    EXPECT_EQ(outcome([&] { migrate(c, hooks); }), "database created by a newer version");
}

// SQLite can create a missing file when it opens one. Both openers must report an error instead,
// and must leave no empty database behind.
TEST(Schema, ProbeNeverCreatesAFile) {
    TempDir dir;
    EXPECT_EQ(outcome([&] { open_probe_connection(dir.db()); }), "unable to open database file");
    EXPECT_EQ(outcome([&] { open_working_connection(dir.db()); }), "unable to open database file");
    EXPECT_FALSE(fs::exists(dir.db()));
}

// Opening succeeds because SQLite does not read the file header until the first query needs it, so
// the error appears when the version is read.
TEST(Schema, NotADatabase) {
    TempDir dir;
    std::ofstream(dir.db()) << "this is not a database, just some text that is long enough";
    Connection probe = open_probe_connection(dir.db());
    EXPECT_EQ(outcome([&] { read_user_version(probe); }), "file is not a database");
}

}  // namespace
}  // namespace vantrel::store
