// A new file made afresh at a name and a file at a fixed place replaced whole: whatever stands at
// the temporary name is removed, never opened, followed or waited on.
#include "base/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_whole(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What may stand at the temporary name: each is removed and a new regular file takes its place;
// a file a link points to stays as it was.
TEST(FreshFile, WhateverStandsAtTheNameIsRemovedNeverOpened) {
    const vantrel::testing::TempDir dir("vantrel-file-write");
    const fs::path outside = dir.path / "outside.txt";
    const fs::path name = dir.path / "state.json.new";
    const struct {
        const char* kind;
        void (*make)(const fs::path& name, const fs::path& outside);
    } cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"a file left behind", [](const fs::path& n, const fs::path&) { write_whole(n, "left from an earlier run"); }},
        {"a pipe", [](const fs::path& n, const fs::path&) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
        {"a link to a file", [](const fs::path& n, const fs::path& o) { fs::create_symlink(o, n); }},
        {"a link to nothing", [](const fs::path& n, const fs::path&) { fs::create_symlink("/nonexistent/x", n); }},
    };
    for (const auto& c : cases) {
        write_whole(outside, "outside");
        c.make(name, outside);
        const int fd = create_fresh_file(name, O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << c.kind << ": " << errno;
        ASSERT_EQ(write_all(fd, "new"), 0);
        ::close(fd);
        const fs::file_status status = fs::symlink_status(name);
        EXPECT_TRUE(fs::is_regular_file(status)) << c.kind;
        EXPECT_EQ(read_whole(name), "new") << c.kind;
        EXPECT_EQ(read_whole(outside), "outside") << c.kind;
        fs::remove(name);
    }
    // A folder is refused and left where it is.
    fs::create_directory(name);
    EXPECT_EQ(create_fresh_file(name, O_WRONLY, 0600), -1);
    EXPECT_TRUE(fs::is_directory(name));
}

TEST(FreshFile, ReplaceWholeReplacesTheNameItself) {
    const vantrel::testing::TempDir dir("vantrel-file-write");
    const fs::path target = dir.path / "state.json", temporary = dir.path / "state.json.new";
    EXPECT_EQ(replace_file_whole(target, temporary, "one", 0644), 0);
    EXPECT_EQ(read_whole(target), "one");
    // A pipe at the temporary name and a link at the target: neither is followed.
    const fs::path outside = dir.path / "outside.txt";
    write_whole(outside, "outside");
    fs::remove(target);
    fs::create_symlink(outside, target);
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    EXPECT_EQ(replace_file_whole(target, temporary, "two", 0644), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_whole(target), "two");
    EXPECT_EQ(read_whole(outside), "outside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    // A failed replace leaves the target whole and no temporary behind.
    fs::create_directory(dir.path / "folder");
    EXPECT_EQ(replace_file_whole(dir.path / "folder", temporary, "three", 0644), EISDIR);
    EXPECT_EQ(read_whole(target), "two");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

}  // namespace
}  // namespace vantrel
