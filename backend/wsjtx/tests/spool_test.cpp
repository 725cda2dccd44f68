#include "wsjtx/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace vantrel::wsjtx {
namespace {

SpoolEntry entry(int i, size_t text_bytes = 40) {
    SpoolEntry e;
    e.id = Uuid::random_v4();
    e.received_at = 1'700'000'000 + i;
    e.client = "WSJT-X";
    e.adif = "<CALL:5>DL" + std::to_string(100 + i) + std::string(text_bytes, ' ') + "<EOR>";
    return e;
}

std::vector<std::string> calls(std::vector<SpoolEntry> entries) {
    std::vector<std::string> out;
    for (const SpoolEntry& e : entries) out.push_back(e.adif.substr(8, 5));
    return out;
}

// Entries come back after a reopen in their order with all they carry; a stored one does not; a
// record cut short by a kill mid-write is cut off, and the next entry follows the last whole one.
TEST(WsjtxSpool, KeepsEntriesAcrossOpeningsAndCutsATornTail) {
    const vantrel::testing::TempDir dir;
    std::vector<SpoolEntry> kept;
    {
        WsjtxSpool spool(dir.path);
        EXPECT_TRUE(spool.take_waiting().empty());
        for (int i = 0; i < 4; ++i) {
            kept.push_back(entry(i));
            spool.keep(kept.back());
        }
        spool.stored(kept[1].id);
        EXPECT_EQ(spool.waiting(), 3u);
    }
    const std::filesystem::path file = dir.path / kSpoolFile;
    const auto whole = std::filesystem::file_size(file);
    {
        WsjtxSpool spool(dir.path);
        const std::vector<SpoolEntry> back = spool.take_waiting();
        EXPECT_EQ(calls(back), (std::vector<std::string>{"DL100", "DL102", "DL103"}));
        ASSERT_EQ(back.size(), 3u);
        EXPECT_EQ(back[2].id, kept[3].id);
        EXPECT_EQ(back[2].received_at, kept[3].received_at);
        EXPECT_EQ(back[2].client, "WSJT-X");
        EXPECT_EQ(back[2].adif, kept[3].adif);
        EXPECT_TRUE(spool.take_waiting().empty()) << "handed out once";
    }
    // Half of a fifth entry, as a kill in the middle of its write leaves it.
    {
        const vantrel::testing::TempDir other;
        {
            WsjtxSpool spool(other.path);
            spool.keep(entry(9));
        }
        std::ifstream in(other.path / kSpoolFile, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes.substr(0, bytes.size() / 2);
    }
    {
        WsjtxSpool spool(dir.path);
        EXPECT_EQ(calls(spool.take_waiting()), (std::vector<std::string>{"DL100", "DL102", "DL103"}));
        EXPECT_EQ(std::filesystem::file_size(file), whole);
        spool.keep(entry(5));
    }
    // Bytes that are no record at all after the last whole one.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(3, '\x56');
    {
        WsjtxSpool spool(dir.path);
        EXPECT_EQ(calls(spool.take_waiting()), (std::vector<std::string>{"DL100", "DL102", "DL103", "DL105"}));
        spool.keep(entry(5));
    }
    {
        WsjtxSpool spool(dir.path);
        const std::vector<SpoolEntry> back = spool.take_waiting();
        EXPECT_EQ(calls(back), (std::vector<std::string>{"DL100", "DL102", "DL103", "DL105", "DL105"}));
        for (const SpoolEntry& e : back) spool.stored(e.id);
        EXPECT_EQ(spool.waiting(), 0u);
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0u) << "emptied once nothing waits";
    // A flipped byte inside a record ends the file before it.
    {
        WsjtxSpool spool(dir.path);
        spool.keep(entry(6));
        spool.keep(entry(7));
    }
    {
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) - 3));
        f.put('#');
    }
    EXPECT_EQ(calls(WsjtxSpool(dir.path).take_waiting()), std::vector<std::string>{"DL106"});
}

// Past its bounds the spool refuses by name and keeps what it has; one process keeps it at a time.
TEST(WsjtxSpool, BoundsAndOneKeeper) {
    const vantrel::testing::TempDir dir;
    WsjtxSpool spool(dir.path);
    std::vector<Uuid> ids;
    for (size_t i = 0; i < kMaxSpoolEntries; ++i) {
        SpoolEntry e = entry(static_cast<int>(i), 8);
        ids.push_back(e.id);
        spool.keep(e);
    }
    try {
        spool.keep(entry(1));
        FAIL();
    } catch (const SpoolRefused& e) {
        EXPECT_EQ(e.reason(), SpoolRefused::Reason::Full);
    }
    spool.stored(ids[0]);
    spool.keep(entry(2));
    // Bytes bound: a few texts as long as datagrams come.
    const vantrel::testing::TempDir big;
    WsjtxSpool large(big.path);
    size_t taken = 0;
    try {
        for (;; ++taken) large.keep(entry(0, 65000));
    } catch (const SpoolRefused& e) {
        EXPECT_EQ(e.reason(), SpoolRefused::Reason::Full);
    }
    EXPECT_EQ(taken, kMaxSpoolBytes / 65060);
    // Another keeper of the same folder is told it is held.
    WsjtxSpool second(dir.path);
    try {
        second.keep(entry(3));
        FAIL();
    } catch (const SpoolRefused& e) {
        EXPECT_EQ(e.reason(), SpoolRefused::Reason::Held);
    }
    // A folder that cannot take the file: the system's reason.
    WsjtxSpool nowhere(dir.path / "missing");
    try {
        nowhere.keep(entry(4));
        FAIL();
    } catch (const SpoolRefused& e) {
        EXPECT_EQ(e.reason(), SpoolRefused::Reason::System);
        EXPECT_EQ(e.error_number(), ENOENT);
    }
}

}  // namespace
}  // namespace vantrel::wsjtx
