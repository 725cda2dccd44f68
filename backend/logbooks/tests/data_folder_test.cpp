/*
 * Tests how the program finds its data on disk: which ids name a logbook, which folder belongs to
 * an id, how the marker of the active logbook is written and read, and which environment variable
 * decides the data folder. Bad input is handled differently on the two sides, since reading a
 * marker falls back to "main" while a failed write throws. The last test covers thread names and
 * how a service thread reports its end.
 */
#include "logbooks/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixtures.h"
#include "base/error.h"
#include "logbooks/thread.h"
#include "testing/scoped_environment.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Ids become folder names, so there is one accepted spelling per logbook: lower case with dashes,
// or exactly "main". Other spellings of the same UUID are refused rather than converted.
TEST(LogbookId, AcceptsOnlyMainAndCanonicalUuids) {
    struct Case {
        const char* id;
        bool ok;
    } cases[] = {
        {"main", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"", false},
        {"Main", false},
        {"main ", false},
        {"../0f8fad5b-d9cb-469f-a165-70867728950e", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_logbook_id(c.id), c.ok) << c.id;
}

TEST(LogbookFolder, MainIsTheDataFolderOthersLiveUnderLogbooks) {
    EXPECT_EQ(logbook_folder("/data", "main"), fs::path("/data"));
    EXPECT_EQ(logbook_folder("/data", "0f8fad5b-d9cb-469f-a165-70867728950e"),
              fs::path("/data/logbooks/0f8fad5b-d9cb-469f-a165-70867728950e"));
}

// The text goes through "active.new", which must be gone afterwards. The second write shows that
// an existing marker is replaced.
TEST(ActiveMarker, IsWrittenWholeWithoutLineEnd) {
    TempDir dir;
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    write_active_marker(dir.path, id);
    EXPECT_EQ(read_text(dir.path / "logbooks" / "active"), id);
    EXPECT_FALSE(fs::exists(dir.path / "logbooks" / "active.new"));
    EXPECT_EQ(read_active_marker(dir.path), id);
    write_active_marker(dir.path, "main");
    EXPECT_EQ(read_text(dir.path / "logbooks" / "active"), "main");
}

// Surrounding white space is dropped before the id is checked. Whatever is then not a valid id
// gives "main", so text such as "logbooks/../x" never becomes part of a path.
TEST(ActiveMarker, ReadingFallsBackToMain) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::optional<std::string> text;
        std::string expected;
    } cases[] = {
        {std::nullopt, "main"}, {"  " + id + "\r\n", id}, {"0F8FAD5B-D9CB-469F-A165-70867728950E", "main"},
        {"", "main"},           {"\xff\xfe", "main"},     {"logbooks/../x", "main"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so the case without a marker really has none.
        TempDir dir;
        if (c.text) write_text(dir.path / "logbooks" / "active", *c.text);
        EXPECT_EQ(read_active_marker(dir.path), c.expected) << (c.text ? *c.text : "<none>");
    }
    TempDir dir;
    fs::create_directories(dir.path / "logbooks" / "active");  // a folder cannot be read as text
    EXPECT_EQ(read_active_marker(dir.path), "main");
}

TEST(ActiveMarker, FailedWriteKeepsThePreviousMarker) {
    TempDir dir;
    write_active_marker(dir.path, "main");
    // "active.new" cannot be created when a folder of that name is in the way.
    fs::create_directories(dir.path / "logbooks" / "active.new" / "x");
    EXPECT_THROW(write_active_marker(dir.path, "0f8fad5b-d9cb-469f-a165-70867728950e"), Error);
    EXPECT_EQ(read_text(dir.path / "logbooks" / "active"), "main");

    // Here the marker's parent folder cannot be created, because a file has its name.
    TempDir blocked;
    write_text(blocked.path / "logbooks", "a file where the folder should be");
    EXPECT_THROW(write_active_marker(blocked.path, "main"), Error);
}

// The steps build on each other, since a variable is only consulted once the ones before it are
// unset or unusable. VANTREL_DATA is taken as it is, while XDG_DATA_HOME gets "vantrel" appended
// and is ignored when relative.
TEST(DataFolder, ComesFromVantrelDataThenXdg) {
    vantrel::testing::ScopedEnvironment env;
    env.set("VANTREL_DATA", "/srv/logs");
    EXPECT_EQ(data_folder_from_environment(), fs::path("/srv/logs"));
    env.unset("VANTREL_DATA");
    env.set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(data_folder_from_environment(), fs::path("/xdg/vantrel"));
    env.set("XDG_DATA_HOME", "relative");
    env.set("HOME", "/home/op");
    EXPECT_EQ(data_folder_from_environment(), fs::path("/home/op/.local/share/vantrel"));
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(data_folder_from_environment(), fs::path("/home/op/.local/share/vantrel"));
}

TEST(ThreadName, IsCutTo15BytesForTheSystemAndKeptWhole) {
    EXPECT_EQ(os_thread_name("vantrel-logbook-background"), "vantrel-logbook");
    EXPECT_EQ(os_thread_name("vantrel-rig"), "vantrel-rig");
    // The cut falls between characters: 8 bytes of prefix and three 2-byte letters make 14, and a
    // fourth letter would end at byte 16.
    EXPECT_EQ(os_thread_name("vantrel-\xc5\x82\xc5\x82\xc5\x82\xc5\x82x"), "vantrel-\xc5\x82\xc5\x82\xc5\x82");

    std::atomic<bool> done{false};
    std::string seen;
    ServiceThread t = ServiceThread::spawn("vantrel-logbook-background", [&] {
        char name[32] = {};
        // Asks the system for the name from inside the thread. Linux allows 16 bytes including the
        // closing zero, so the 32-byte buffer is ample.
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
        done = true;
    });
    EXPECT_EQ(t.name(), "vantrel-logbook-background");
    EXPECT_TRUE(t.join());
    // seen is a plain string written by the thread, so it may only be read after the join.
    EXPECT_EQ(seen, "vantrel-logbook");

    ServiceThread failing = ServiceThread::spawn("vantrel-x", [] { throw Error("boom"); });
    EXPECT_FALSE(failing.join());  // ended abnormally, reported rather than ending the process
}

}  // namespace
}  // namespace vantrel::logbooks
