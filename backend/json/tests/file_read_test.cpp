// Reading the files the program is given: regular files only, as large as at the open.
#include "json/file_read.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace vantrel {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be opened at once.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Opening is tried on five paths that exist but aren't regular files; the error must carry the
// kind, the path and a full sentence.
TEST(ReadableFile, RefusesDevicesPipesSocketsAndFoldersAtOnce) {
    TempDir dir("vantrel-file-read");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A listening socket's name in the folder.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    // Strictly less, since the copy below takes size() + 1 bytes to bring the terminating zero
    // along.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding is what creates the socket's name in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::filesystem::path path;
        FileKind kind;
        const char* cause;
    };
    const Case cases[] = {
        {"/dev/zero", FileKind::Device, "it is a device, not a regular file"},
        {"/dev/urandom", FileKind::Device, "it is a device, not a regular file"},
        {dir / "fifo", FileKind::Pipe, "it is a pipe, not a regular file"},
        {dir / "sock", FileKind::Socket, "it is a socket, not a regular file"},
        {dir.path, FileKind::Folder, "it is a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        const Clock::time_point start = Clock::now();
        // The three ways to read a file must refuse alike, even the one that returns nothing for a
        // missing file. The time limit below covers the three tries together.
        for (int through = 0; through < 3; ++through) {
            try {
                if (through == 0) ReadableFile file(c.path);
                else if (through == 1) read_file_with_context(c.path);
                else read_file_if_present(c.path);
                ADD_FAILURE() << c.path << " was opened";
            } catch (const NotRegularFile& e) {
                EXPECT_EQ(e.kind(), c.kind) << c.path;
                EXPECT_EQ(e.path(), c.path.string());
                EXPECT_EQ(e.chain(), "cannot read " + c.path.string() + ": " + c.cause);
            }
        }
        // Refused at the open: a pipe without a writer never holds it, a device is never read.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.path;
    }
    ::close(sock);
}

// The size is fixed at the open: later growth is ignored, while shrinking shortens what is read.
TEST(ReadableFile, ReadsAFileAsLargeAsItWasWhenOpened) {
    TempDir dir("vantrel-file-read");
    const std::filesystem::path path = dir / "growing.adi";
    write(path, "first part;");
    const ReadableFile file(path);
    EXPECT_EQ(file.size(), 11u);
    {
        // The inner block closes the stream, so the added bytes are in the file before the next
        // read.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(100000, 'x');
    }
    EXPECT_EQ(file.read_all(), "first part;");
    char piece[8] = {};
    // Eight bytes are asked for at offset 6, but 11 - 6 = 5 remain of the opened size, although
    // the file itself now goes on. At offset 11 nothing remains.
    EXPECT_EQ(file.read_at(6, piece, sizeof piece), 5u);
    EXPECT_EQ(std::string(piece, 5), "part;");
    EXPECT_EQ(file.read_at(11, piece, sizeof piece), 0u);
    // A file that shrinks ends where it ends.
    std::filesystem::resize_file(path, 5);
    // Also shows that read_all starts from the beginning again on a second call.
    EXPECT_EQ(file.read_all(), "first");
}

// Absence is an empty optional from read_file_if_present and an Error from the constructor.
TEST(ReadableFile, AMissingFileIsNoneOnlyWhereAsked) {
    TempDir dir("vantrel-file-read");
    write(dir / "a.adi", "abc");
    EXPECT_EQ(read_file_if_present(dir / "missing.adi"), std::nullopt);
    EXPECT_EQ(read_file_if_present(dir / "a.adi"), "abc");
    EXPECT_THROW(ReadableFile file(dir / "missing.adi"), Error);
}

}  // namespace
}  // namespace vantrel
