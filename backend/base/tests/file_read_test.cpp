// Reading the files the program is given: regular files only, as large as at the open.
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "base/language.h"
#include "testing/temp_dir.h"

namespace vantrel {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each path is tried through the three ways of opening, since all of them must give the same
// NotRegularFile with its kind and path. The expected chain is English although no language is set
// here and the process starts in Polish: chain() does not follow the interface.
TEST(ReadableFile, RefusesDevicesPipesSocketsAndFoldersAtOnce) {
    TempDir dir("vantrel-file-read");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A listening socket's name in the folder.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    // sun_path is a fixed array inside the structure. The strict comparison leaves room for the
    // closing NUL that the copy below takes along with the name, so a long temporary folder fails
    // here rather than overrunning it.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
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
        // 0 is the constructor, 1 the read that throws, 2 the read that gives none for a missing
        // file. One that returns instead of throwing reaches ADD_FAILURE.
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

// The file is opened at 11 bytes, then grown and shrunk behind the open reader; the reads must
// follow the size noted at the open, or the real end where that comes sooner.
TEST(ReadableFile, ReadsAFileAsLargeAsItWasWhenOpened) {
    TempDir dir("vantrel-file-read");
    const std::filesystem::path path = dir / "growing.adi";
    write(path, "first part;");
    const ReadableFile file(path);
    EXPECT_EQ(file.size(), 11u);
    {
        // The inner scope closes the stream, so the added bytes are in the file before the reads
        // below.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(100000, 'x');
    }
    EXPECT_EQ(file.read_all(), "first part;");
    char piece[8] = {};
    // Eight bytes are asked for from offset 6 and the file now holds far more, but only 11 - 6 = 5
    // lie within the size at the open. Offset 11 is that size itself, so the next read gives 0.
    EXPECT_EQ(file.read_at(6, piece, sizeof piece), 5u);
    EXPECT_EQ(std::string(piece, 5), "part;");
    EXPECT_EQ(file.read_at(11, piece, sizeof piece), 0u);
    // A file that shrinks ends where it ends.
    std::filesystem::resize_file(path, 5);
    // Five bytes are left of the 11 noted at the open: read_all must return what it got, without
    // padding and without waiting for the rest.
    EXPECT_EQ(file.read_all(), "first");
}

TEST(ReadableFile, AMissingFileIsNoneOnlyWhereAsked) {
    TempDir dir("vantrel-file-read");
    write(dir / "a.adi", "abc");
    EXPECT_EQ(read_file_if_present(dir / "missing.adi"), std::nullopt);
    EXPECT_EQ(read_file_if_present(dir / "a.adi"), "abc");
    // The constructor has no way to say "none", so a missing file is a failure there.
    EXPECT_THROW(ReadableFile file(dir / "missing.adi"), Error);
}

// A NUL cuts a path short for the system: the path is refused, named with its NUL shown, before
// anything is opened.
TEST(ReadableFile, APathWithANulIsRefusedAndNamed) {
    TempDir dir("vantrel-file-read");
    write(dir / "a", "abc");
    // The NUL is added as a string of length one, because a literal would end at it. The part
    // before it names an existing file, so a reader that skipped the check would open "a" and
    // return "abc" instead of failing.
    const std::string cut = (dir / "a").string() + std::string(1, '\0') + "x";
    // what() is made in the interface's language, so the language is fixed before the text is
    // compared.
    set_interface_language(Language::English);
    for (int through = 0; through < 3; ++through) {
        try {
            if (through == 0) ReadableFile file(cut);
            else if (through == 1) read_file_with_context(cut);
            else read_file_if_present(cut);
            ADD_FAILURE() << "opened " << through;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + (dir / "a").string() +
                                                 "\\u0000x: the path holds a NUL character (\\u0000), which no file name has");
        }
    }
    set_interface_language(Language::Polish);
    try {
        check_path_has_no_nul(cut, true);
        ADD_FAILURE();
    } catch (const Error& e) {
        // rfind with position 0 can match only at the start, so this compares the beginning of the
        // message and leaves its ending free.
        EXPECT_EQ(
            std::string(e.what()).rfind("nie można zapisać " + (dir / "a").string() + "\\u0000x: ścieżka zawiera znak NUL", 0),
            0u);
    }
    EXPECT_NO_THROW(check_path_has_no_nul(dir / "a"));
}

// A bound fit for the kind of file: a larger one is refused before it is read; what the system
// says keeps its code, so that it can be told in the interface's language.
TEST(ReadableFile, ABoundedReadRefusesALargerFileAndTheSystemsReasonKeepsItsCode) {
    // The bound is inclusive: five bytes pass a limit of 5 and are refused at 4, with both numbers
    // kept in the exception.
    TempDir dir("vantrel-file-read");
    write(dir / "small", "12345");
    EXPECT_EQ(read_file_with_context(dir / "small", 5), "12345");
    try {
        read_file_with_context(dir / "small", 4);
        ADD_FAILURE();
    } catch (const FileTooLarge& e) {
        EXPECT_EQ(e.size(), 5u);
        EXPECT_EQ(e.limit(), 4u);
    }
    // The link exists but its target does not, so the open follows it and fails with ENOENT.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    try {
        ReadableFile file(dir / "dangling");
        ADD_FAILURE();
    } catch (const UnreadableFile& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.chain(), "cannot read " + (dir / "dangling").string() + ": No such file or directory");
        // One code yields both texts, chosen when system_failure_text is called and not when the
        // exception was thrown. Polish, the process default, is put back at the end for the tests
        // that follow.
        set_interface_language(Language::Polish);
        EXPECT_EQ(system_failure_text(e.code()), "nie ma takiego pliku (albo to dowiązanie do pliku, którego już nie ma)");
        set_interface_language(Language::English);
        EXPECT_EQ(system_failure_text(e.code()), "there is no such file (or it is a link to a file that is gone)");
        set_interface_language(Language::Polish);
    }
}

}  // namespace
}  // namespace vantrel
