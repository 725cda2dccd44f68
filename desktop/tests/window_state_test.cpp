/*
 * Exercises saving and reloading a window's placement as JSON, and the choice of the data folder.
 * The fixture gives its tests a path under the temporary folder; they put a file there by hand or
 * through write_window_state, then look at what read_window_state returns. An empty result means
 * that the file or the window's record could not be used. The data folder test touches no files.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "window_state.h"

using namespace vantrel::desktop;
namespace fs = std::filesystem;

namespace {

class WindowStateFile : public ::testing::Test {
protected:
    // Clears what an aborted run left under the same name. The data folder itself is not made
    // here, because CreatesTheDataFolderWhenMissing relies on its absence.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vantrel-ws-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        path = (dir / "data" / kWindowStateFile).string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    fs::path dir;
    std::string path;
};

TEST_F(WindowStateFile, RoundTripsEveryFieldAndKeepsOtherWindows) {
    // A record for another window, in place before the save, shows that saving merges into the
    // file instead of overwriting it.
    write(R"({"other":{"width":10,"height":10}})");
    WindowState s;
    s.width = 1400;
    s.height = 900;
    s.x = -20;
    s.y = 35;
    s.prev_x = 5;
    s.prev_y = 6;
    s.maximized = true;
    s.decorated = false;
    write_window_state(path, s);
    const auto back = read_window_state(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1400);
    EXPECT_EQ(back->height, 900);
    EXPECT_EQ(back->x, -20);
    EXPECT_EQ(back->y, 35);
    EXPECT_EQ(back->prev_x, 5);
    EXPECT_EQ(back->prev_y, 6);
    EXPECT_TRUE(back->maximized);
    EXPECT_FALSE(back->decorated);
    EXPECT_TRUE(back->visible);
    EXPECT_FALSE(back->fullscreen);
    EXPECT_TRUE(read_window_state(path, "other"));
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(WindowStateFile, CreatesTheDataFolderWhenMissing) {
    write_window_state(path, WindowState{});
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(WindowStateFile, DamagedRecordsOpenTheWindowAsConfigured) {
    EXPECT_FALSE(read_window_state(path));  // no file
    // Width and height must both be numbers, above zero and within a bound; a record under another
    // window's name does not count.
    const char* damaged[] = {
        "",
        "{",
        "[]",
        "null",
        R"({"main":[]})",
        R"({"main":{}})",
        R"({"main":{"width":1280}})",
        R"({"main":{"width":0,"height":850}})",
        R"({"main":{"width":-5,"height":850}})",
        R"({"main":{"width":99999999,"height":850}})",
        R"({"main":{"width":"1280","height":850}})",
        R"({"other":{"width":1280,"height":850}})",
    };
    for (const char* text : damaged) {
        write(text);
        EXPECT_FALSE(read_window_state(path)) << text;
    }
    // With a usable size, a bad optional field costs only itself: "yes" is no boolean and 1e30
    // fits no int, so both fall back to their defaults.
    write(R"({"main":{"width":1000,"height":700,"maximized":"yes","x":1e30}})");
    const auto partial = read_window_state(path);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->maximized);
    EXPECT_EQ(partial->x, 0);
}

TEST_F(WindowStateFile, ADevicePipeOrOversizeFileOpensTheWindowAsConfiguredAndIsReplacedOnSave) {
    // Making a character device with mknod needs privilege on Linux, so the device case depends on
    // the user running the test.
    fs::create_directories(fs::path(path).parent_path());
    // Each would hold the start (a pipe) or fill the memory (a device) if it were read whole.
    const auto device = [&] { ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0); };
    const auto pipe = [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    // The JSON is valid and trailing spaces are allowed, so only the length can make the reader
    // refuse it.
    const auto oversize = [&] { std::ofstream(path) << R"({"main":{"width":1000,"height":700}})" << std::string(70'000, ' '); };
    for (const auto& make : {std::function<void()>(device), std::function<void()>(pipe), std::function<void()>(oversize)}) {
        // The previous round left a regular file here, and mknod and mkfifo fail on a path that
        // exists.
        fs::remove(path);
        make();
        EXPECT_FALSE(read_window_state(path));
        WindowState s;
        s.width = 1000;
        s.height = 700;
        write_window_state(path, s);
        // symlink_status looks at the entry itself: the save must have put a new file in place of
        // the pipe or device, not written into it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        ASSERT_TRUE(read_window_state(path));
        EXPECT_EQ(read_window_state(path)->width, 1000);
    }
}

// A value that is set comes back untouched, surrounding spaces included; a null one falls back to
// the second argument with /vantrel appended.
TEST(DataFolder, EnvironmentWinsAsItIsOtherwiseTheUsersDataFolder) {
    EXPECT_EQ(choose_data_folder("/srv/logs", "/home/u/.local/share"), "/srv/logs");
    EXPECT_EQ(choose_data_folder(" relative ", "/home/u/.local/share"), " relative ");
    EXPECT_EQ(choose_data_folder("", "/home/u/.local/share"), "");
    EXPECT_EQ(choose_data_folder(nullptr, "/home/u/.local/share"), "/home/u/.local/share/vantrel");
}

}  // namespace
