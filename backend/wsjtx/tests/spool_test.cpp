#include "wsjtx/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/language.h"
#include "testing/temp_dir.h"
#include "wsjtx/tests/spool_copy.h"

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

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where a spool file's records end (each a magic, a kind, a length, a check and the payload);
// its room lies past them.
size_t records_in(std::string_view bytes) {
    size_t at = 0;
    while (bytes.size() - at >= 17 && bytes.compare(at, 4, "VSP1") == 0 && bytes[at + 4] != 0) {
        uint32_t length = 0;
        for (size_t i = 5; i < 9; ++i) length = (length << 8) | static_cast<uint8_t>(bytes[at + i]);
        at += 17 + length;
    }
    return at;
}
size_t records_end(const std::filesystem::path& file) { return records_in(file_bytes(file)); }

// Entries come back after a reopen in their order with all they carry; a stored one does not; a
// record cut short by a kill mid-write is cut off, and the next entry follows the last whole one.
// The file cut short is as a build that appends leaves it: records alone, no room after them.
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
    const size_t whole = records_end(file);
    std::filesystem::resize_file(file, whole);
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
        const std::string bytes = file_bytes(other.path / kSpoolFile);
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes.substr(0, records_end(other.path / kSpoolFile) / 2);
    }
    {
        WsjtxSpool spool(dir.path);
        EXPECT_EQ(calls(spool.take_waiting()), (std::vector<std::string>{"DL100", "DL102", "DL103"}));
        EXPECT_TRUE(spool.take_notes().empty());
        EXPECT_EQ(records_end(file), whole);
        spool.keep(entry(5));
    }
    // Bytes that are no record at all after the last whole one.
    std::filesystem::resize_file(file, records_end(file));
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
        EXPECT_EQ(testing::spooled_on_disk(dir.path).size(), 5u) << "kept until it settles";
        spool.settle();
    }
    EXPECT_TRUE(testing::spooled_on_disk(dir.path).empty()) << "emptied once nothing waits";
    // A flipped byte inside a record ends the file before it.
    {
        WsjtxSpool spool(dir.path);
        spool.keep(entry(6));
        spool.keep(entry(7));
    }
    {
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(records_end(file) - 3));
        f.put('#');
    }
    EXPECT_EQ(calls(WsjtxSpool(dir.path).take_waiting()), std::vector<std::string>{"DL106"});
}

// A stored entry's mark reaches the file only after the log's own file is flushed: the next
// entry's flush, or the system writing the file back, must never put on disk a mark of a
// contact whose commit a power cut could still take. What the disk may hold is read from a copy.
TEST(WsjtxSpool, AStoredMarkWaitsForTheLogsFlush) {
    const vantrel::testing::TempDir dir, copy;
    const auto on_disk = [&] {
        std::filesystem::copy_file(dir.path / kSpoolFile, copy.path / kSpoolFile,
                                   std::filesystem::copy_options::overwrite_existing);
        return calls(WsjtxSpool(copy.path).take_waiting());
    };
    WsjtxSpool spool(dir.path);
    spool.keep(entry(1));
    const SpoolEntry second = entry(2);
    spool.keep(second);
    spool.stored(second.id);
    spool.keep(entry(3));
    EXPECT_EQ(spool.waiting(), 2u);
    EXPECT_EQ(on_disk(), (std::vector<std::string>{"DL101", "DL102", "DL103"}));
    // Entries still wait: the log is flushed and the mark written, the entries kept.
    spool.settle();
    EXPECT_EQ(on_disk(), (std::vector<std::string>{"DL101", "DL103"}));
    const SpoolEntry fourth = entry(4);
    spool.keep(fourth);
    spool.stored(fourth.id);
    EXPECT_EQ(on_disk(), (std::vector<std::string>{"DL101", "DL103", "DL104"}));
}

// Once grown the file keeps its room: entries, marks and settling are written in place and change
// no size (a flush that changes one waits for the file system's journal), while what a kill
// leaves at each step (a copy of the file) reads back as the next start should take it. After a
// burst the room goes back to its kept size.
TEST(WsjtxSpool, KeepsItsRoomAndWritesInPlace) {
    const vantrel::testing::TempDir dir;
    const std::filesystem::path file = dir.path / kSpoolFile;
    WsjtxSpool spool(dir.path);
    const SpoolEntry first = entry(0);
    spool.keep(first);
    const auto room = std::filesystem::file_size(file);
    EXPECT_EQ(calls(testing::spooled_on_disk(dir.path)), std::vector<std::string>{"DL100"});
    spool.stored(first.id);
    spool.settle();
    EXPECT_TRUE(testing::spooled_on_disk(dir.path).empty());
    const SpoolEntry waits = entry(1);
    spool.keep(waits);
    for (int i = 2; i < 6; ++i) {
        const SpoolEntry e = entry(i);
        spool.keep(e);
        const std::string call = "DL10" + std::to_string(i);
        EXPECT_EQ(calls(testing::spooled_on_disk(dir.path)), (std::vector<std::string>{"DL101", call}));
        spool.stored(e.id);
        EXPECT_EQ(calls(testing::spooled_on_disk(dir.path)), (std::vector<std::string>{"DL101", call})) << "until it settles";
        spool.settle();
        EXPECT_EQ(calls(testing::spooled_on_disk(dir.path)), std::vector<std::string>{"DL101"});
        EXPECT_EQ(std::filesystem::file_size(file), room) << call;
    }
    spool.stored(waits.id);
    spool.settle();
    EXPECT_TRUE(testing::spooled_on_disk(dir.path).empty());
    EXPECT_EQ(std::filesystem::file_size(file), room);
    // A burst while the log takes none grows the room; settled, it is cut back.
    std::vector<Uuid> burst;
    for (int i = 0; i < 150; ++i) {
        const SpoolEntry e = entry(i, 1000);
        burst.push_back(e.id);
        spool.keep(e);
    }
    EXPECT_GT(std::filesystem::file_size(file), kSpoolKeptRoom);
    EXPECT_EQ(testing::spooled_on_disk(dir.path).size(), 150u);
    for (const Uuid& id : burst) spool.stored(id);
    const std::string burst_bytes = file_bytes(file);
    spool.settle();
    EXPECT_TRUE(testing::spooled_on_disk(dir.path).empty());
    EXPECT_EQ(std::filesystem::file_size(file), kSpoolKeptRoom);
    // Settling zeroes the room from its end down: a kill part way leaves the first records whole
    // (stored ones, which the duplicate check knows) and the rest zeros, with no damage named.
    {
        const vantrel::testing::TempDir killed;
        std::string bytes = burst_bytes.substr(0, kSpoolKeptRoom);
        std::fill(bytes.begin() + 5 * 4096, bytes.end(), '\0');
        std::ofstream(killed.path / kSpoolFile, std::ios::binary) << bytes;
        WsjtxSpool read(killed.path);
        const std::vector<SpoolEntry> back = read.take_waiting();
        ASSERT_EQ(back.size(), 5 * 4096 / (records_in(burst_bytes) / burst.size()));
        for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].id, burst[i]);
        EXPECT_TRUE(read.take_notes().empty());
    }
    spool.keep(entry(7));
    EXPECT_EQ(std::filesystem::file_size(file), kSpoolKeptRoom);
    EXPECT_EQ(calls(testing::spooled_on_disk(dir.path)), std::vector<std::string>{"DL107"});
}

// A write into the room cut short by a kill or a power cut (what it wrote up to some point, the
// room's old bytes after it) ends the file before it without a word, as a torn tail does; the
// room alone, with or without its end record, is no damage either. The next entry follows the
// last whole one, in place.
TEST(WsjtxSpool, AWriteCutShortInTheRoomEndsTheFile) {
    const vantrel::testing::TempDir made;
    const std::filesystem::path made_file = made.path / kSpoolFile;
    std::string before, after;
    size_t from = 0, to = 0;
    {
        WsjtxSpool spool(made.path);
        spool.keep(entry(1));
        before = file_bytes(made_file);
        from = records_end(made_file);
        spool.keep(entry(2, 2000));
        after = file_bytes(made_file);
        to = records_end(made_file);
    }
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(to, (from / 512 + 2) * 512);
    const struct {
        const char* name;
        size_t cut;  // the new bytes up to here, the old ones after
        bool zero_end_record;
        std::vector<std::string> back;
    } cases[] = {
        {"its magic and kind", from + 5, false, {"DL101"}},
        {"its header", from + 17, false, {"DL101"}},
        {"up to a sector's start", (from / 512 + 1) * 512, false, {"DL101"}},
        {"up to a later sector's start", (from / 512 + 2) * 512, false, {"DL101"}},
        {"the record, not the end record after it", to, false, {"DL101", "DL102"}},
        {"nothing, the end record zeroed", from, true, {"DL101"}},
    };
    for (const auto& c : cases) {
        const vantrel::testing::TempDir dir;
        const std::filesystem::path file = dir.path / kSpoolFile;
        std::string bytes = after.substr(0, c.cut) + before.substr(c.cut);
        if (c.zero_end_record) bytes.replace(from, 17, 17, '\0');
        std::ofstream(file, std::ios::binary) << bytes;
        {
            WsjtxSpool spool(dir.path);
            EXPECT_EQ(calls(spool.take_waiting()), c.back) << c.name;
            EXPECT_TRUE(spool.take_notes().empty()) << c.name;
            spool.keep(entry(3));
        }
        EXPECT_EQ(std::filesystem::file_size(file), before.size()) << c.name;
        WsjtxSpool again(dir.path);
        std::vector<std::string> expected = c.back;
        expected.push_back("DL103");
        EXPECT_EQ(calls(again.take_waiting()), expected) << c.name;
        EXPECT_TRUE(again.take_notes().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.path / kDamagedSpoolFile)) << c.name;
    }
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

// Five entries DL100..DL104 written by a spool; the offsets where each record starts, and where
// the last one ends.
std::vector<size_t> five_entries(const std::filesystem::path& folder) {
    std::vector<size_t> starts;
    WsjtxSpool spool(folder);
    for (int i = 0; i < 5; ++i) {
        starts.push_back(std::filesystem::exists(folder / kSpoolFile) ? records_end(folder / kSpoolFile) : 0);
        spool.keep(entry(i));
    }
    starts.push_back(records_end(folder / kSpoolFile));
    return starts;
}

void flip(const std::filesystem::path& file, size_t at) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x20));
}

// A damaged record costs that record alone: the reading goes on at the next whole record, the
// damaged bytes are kept beside the spool and named; the last record cut short is a torn tail,
// cut without a word.
TEST(WsjtxSpool, ADamagedRecordCostsItselfAlone) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&, const std::vector<size_t>&)> damage;
        std::vector<std::string> back;
        size_t damaged_bytes;  // kept aside; 0: no note
    } cases[] = {
        {"a check byte of record 2", [](auto& f, auto& at) { flip(f, at[1] + 12); }, {"DL100", "DL102", "DL103", "DL104"}, 1},
        {"an ADIF byte of record 3", [](auto& f, auto& at) { flip(f, at[3] - 3); }, {"DL100", "DL101", "DL103", "DL104"}, 1},
        {"the magic of record 1", [](auto& f, auto&) { flip(f, 0); }, {"DL101", "DL102", "DL103", "DL104"}, 1},
        {"an ADIF byte of the last record",
         [](auto& f, auto& at) { flip(f, at[5] - 3); },
         {"DL100", "DL101", "DL102", "DL103"},
         1},
        {"junk before record 1",
         [](auto& f, auto&) {
             const std::string bytes = file_bytes(f);
             std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string("123456789") << bytes;
         },
         {"DL100", "DL101", "DL102", "DL103", "DL104"},
         9},
        {"the length of record 2 run past the end",
         [](auto& f, auto& at) { flip(f, at[1] + 5); },
         {"DL100", "DL102", "DL103", "DL104"},
         1},
        // No record is that long: damage, not a write a kill cut short.
        {"the length of the last record past the bound",
         [](auto& f, auto& at) {
             std::fstream out(f, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(at[4] + 5));
             out.write("\x7f\xff\xff\xff", 4);
         },
         {"DL100", "DL101", "DL102", "DL103"},
         1},
        // As a build that appends leaves it.
        {"the last record cut short at the file's end",
         [](auto& f, auto& at) { std::filesystem::resize_file(f, at[5] - 10); },
         {"DL100", "DL101", "DL102", "DL103"},
         0},
        // Its header written in place, its payload still the room's zeros.
        {"the last record cut short in the room",
         [](auto& f, auto& at) {
             std::fstream out(f, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(at[4] + 17));
             out.write(std::string(at[5] - at[4] - 17, '\0').data(), static_cast<std::streamsize>(at[5] - at[4] - 17));
         },
         {"DL100", "DL101", "DL102", "DL103"},
         0},
    };
    for (const auto& c : cases) {
        const vantrel::testing::TempDir dir;
        const std::vector<size_t> starts = five_entries(dir.path);
        const std::filesystem::path file = dir.path / kSpoolFile;
        c.damage(file, starts);
        std::vector<SpoolNote> notes;
        {
            WsjtxSpool spool(dir.path);
            EXPECT_EQ(calls(spool.take_waiting()), c.back) << c.name;
            notes = spool.take_notes();
            spool.keep(entry(7));
        }
        const std::filesystem::path aside = dir.path / kDamagedSpoolFile;
        if (c.damaged_bytes == 0) {
            EXPECT_TRUE(notes.empty()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(aside)) << c.name;
        } else {
            ASSERT_EQ(notes.size(), 1u) << c.name;
            EXPECT_EQ(notes[0].kind, SpoolNote::Kind::Damaged);
            EXPECT_EQ(notes[0].records, 1u) << c.name;
            EXPECT_EQ(notes[0].where, aside);
            // The damaged bytes are kept: a record's worth, or the junk itself.
            const uint64_t kept = std::filesystem::file_size(aside);
            if (c.damaged_bytes == 9) EXPECT_EQ(file_bytes(aside), "123456789");
            else EXPECT_EQ(kept, starts[1] - starts[0]) << c.name;
            EXPECT_NE(spool_note_text(notes[0]).find(aside.string()), std::string::npos);
        }
        // The file was written afresh: what follows reads back whole, with no damage named again.
        WsjtxSpool again(dir.path);
        std::vector<std::string> expected = c.back;
        expected.push_back("DL107");
        EXPECT_EQ(calls(again.take_waiting()), expected) << c.name;
        EXPECT_TRUE(again.take_notes().empty()) << c.name;
    }
}

// What is at the spool's path and is no regular file is never read (nor waited on) and is put
// aside, named; a file past the bound gives the whole entries within it and goes aside whole.
TEST(WsjtxSpool, ReadsOnlyARegularFileAndOnlyWithinTheBound) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        FileKind kind;
    } odd[] = {
        {"a link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, FileKind::Device},
        {"a pipe", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, FileKind::Pipe},
        {"a folder", [](auto& p) { std::filesystem::create_directory(p); }, FileKind::Folder},
    };
    for (const auto& c : odd) {
        const vantrel::testing::TempDir dir;
        const std::filesystem::path file = dir.path / kSpoolFile;
        c.make(file);
        const auto began = std::chrono::steady_clock::now();
        WsjtxSpool spool(dir.path);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << c.name;
        EXPECT_TRUE(spool.take_waiting().empty()) << c.name;
        const std::vector<SpoolNote> notes = spool.take_notes();
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].kind, SpoolNote::Kind::NotRegular);
        EXPECT_EQ(notes[0].file_kind, c.kind) << c.name;
        EXPECT_NE(std::filesystem::symlink_status(notes[0].where).type(), std::filesystem::file_type::not_found) << c.name;
        // A new spool keeps what comes.
        spool.keep(entry(1));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.name;
        EXPECT_EQ(spool.waiting(), 1u);
    }
    // Five entries and a 4 GiB sparse tail.
    const vantrel::testing::TempDir dir;
    five_entries(dir.path);
    const std::filesystem::path file = dir.path / kSpoolFile;
    std::filesystem::resize_file(file, uint64_t{4} << 30);
    {
        WsjtxSpool spool(dir.path);
        EXPECT_EQ(calls(spool.take_waiting()), (std::vector<std::string>{"DL100", "DL101", "DL102", "DL103", "DL104"}));
        const std::vector<SpoolNote> notes = spool.take_notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, SpoolNote::Kind::TooLarge);
        EXPECT_EQ(notes[0].size, uint64_t{4} << 30);
        EXPECT_EQ(std::filesystem::file_size(notes[0].where), uint64_t{4} << 30) << "kept aside whole";
        EXPECT_LT(std::filesystem::file_size(file), 1000u);
        EXPECT_FALSE(std::filesystem::exists(dir.path / kDamagedSpoolFile));
        spool.keep(entry(5));
    }
    WsjtxSpool again(dir.path);
    EXPECT_EQ(calls(again.take_waiting()), (std::vector<std::string>{"DL100", "DL101", "DL102", "DL103", "DL104", "DL105"}));
    EXPECT_TRUE(again.take_notes().empty());
}

// Sets or clears the file's immutable flag; false where the file system or the user cannot.
bool set_immutable(const std::filesystem::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A spool that cannot be written (immutable, or read-only to its user) is read all the same: its
// entries are handed out once, the note says it cannot be cleared, and a new entry is refused.
TEST(WsjtxSpool, ReadsASpoolThatCannotBeWritten) {
    const vantrel::testing::TempDir dir;
    five_entries(dir.path);
    const std::filesystem::path file = dir.path / kSpoolFile;
    const bool immutable = ::geteuid() == 0;
    if (immutable) {
        if (!set_immutable(file, true)) GTEST_SKIP() << "the file system keeps no immutable flag";
    } else {
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    }
    const std::string before = file_bytes(file);
    {
        WsjtxSpool spool(dir.path);
        const std::vector<SpoolEntry> back = spool.take_waiting();
        EXPECT_EQ(calls(back), (std::vector<std::string>{"DL100", "DL101", "DL102", "DL103", "DL104"}));
        const std::vector<SpoolNote> notes = spool.take_notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, SpoolNote::Kind::Unwritable);
        EXPECT_EQ(notes[0].records, 5u);
        EXPECT_EQ(notes[0].where, file);
        set_interface_language(Language::English);
        EXPECT_NE(spool_note_text(notes[0]).find("its 5 contact(s) were read and will be stored in the log, but it cannot be "
                                                 "cleared"),
                  std::string::npos)
            << spool_note_text(notes[0]);
        set_interface_language(Language::Polish);
        EXPECT_NE(spool_note_text(notes[0]).find("nie można jej opróżnić"), std::string::npos);
        set_interface_language(Language::English);
        EXPECT_NE(spool.closed_because(), 0);
        EXPECT_THROW(spool.keep(entry(7)), SpoolRefused);
        spool.stored(back.at(0).id);
        EXPECT_EQ(spool.waiting(), 4u);
        EXPECT_TRUE(spool.take_waiting().empty()) << "handed out once";
        EXPECT_TRUE(spool.take_notes().empty()) << "named once";
    }
    EXPECT_EQ(file_bytes(file), before) << "nothing written to it";
    if (immutable) ASSERT_TRUE(set_immutable(file, false));
    else std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Writable again: the same entries, as nothing could mark them stored.
    WsjtxSpool again(dir.path);
    EXPECT_EQ(again.take_waiting().size(), 5u);
}

// A spool that is a link to a regular file of the logbook's folder is read: the link goes aside,
// the file is left as it is, and its entries are in the new spool. A link out of the folder is
// set aside unread.
TEST(WsjtxSpool, ReadsALinkToAFileOfTheFolder) {
    const vantrel::testing::TempDir dir, elsewhere;
    five_entries(elsewhere.path);
    const std::string bytes = file_bytes(elsewhere.path / kSpoolFile);
    std::filesystem::create_directory(dir.path / "kept");
    std::ofstream(dir.path / "kept" / "spool-copy", std::ios::binary) << bytes;
    const std::filesystem::path file = dir.path / kSpoolFile;
    std::filesystem::create_symlink("kept/spool-copy", file);
    {
        WsjtxSpool spool(dir.path);
        EXPECT_EQ(calls(spool.take_waiting()), (std::vector<std::string>{"DL100", "DL101", "DL102", "DL103", "DL104"}));
        const std::vector<SpoolNote> notes = spool.take_notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, SpoolNote::Kind::Linked);
        EXPECT_EQ(notes[0].target, std::filesystem::canonical(dir.path / "kept" / "spool-copy"));
        EXPECT_TRUE(std::filesystem::is_symlink(notes[0].where));
        set_interface_language(Language::English);
        EXPECT_NE(spool_note_text(notes[0]).find("was a link to the file " + notes[0].target.string() +
                                                 "; the contacts in that file were read"),
                  std::string::npos)
            << spool_note_text(notes[0]);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        spool.keep(entry(5));
    }
    EXPECT_EQ(file_bytes(dir.path / "kept" / "spool-copy"), bytes) << "the file the link led to is left alone";
    {
        WsjtxSpool again(dir.path);
        EXPECT_EQ(calls(again.take_waiting()), (std::vector<std::string>{"DL100", "DL101", "DL102", "DL103", "DL104", "DL105"}));
        EXPECT_TRUE(again.take_notes().empty());
    }
    // A link to a file of the folder that holds no spool (the log's database, say): its bytes are
    // named as damage where they are, and nothing is copied.
    const vantrel::testing::TempDir db;
    std::ofstream(db.path / "vantrel.sqlite3", std::ios::binary) << std::string(100000, 'q');
    std::filesystem::create_symlink("vantrel.sqlite3", db.path / kSpoolFile);
    {
        WsjtxSpool spool(db.path);
        EXPECT_TRUE(spool.take_waiting().empty());
        const std::vector<SpoolNote> notes = spool.take_notes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].kind, SpoolNote::Kind::Linked);
        EXPECT_EQ(notes[1].kind, SpoolNote::Kind::Damaged);
        EXPECT_EQ(notes[1].where, std::filesystem::canonical(db.path / "vantrel.sqlite3"));
        EXPECT_FALSE(std::filesystem::exists(db.path / kDamagedSpoolFile));
        EXPECT_EQ(std::filesystem::file_size(db.path / "vantrel.sqlite3"), 100000u);
    }
    // Out of the folder: set aside, unread.
    const vantrel::testing::TempDir other;
    std::filesystem::create_symlink(elsewhere.path / kSpoolFile, other.path / kSpoolFile);
    WsjtxSpool outside(other.path);
    EXPECT_TRUE(outside.take_waiting().empty());
    const std::vector<SpoolNote> notes = outside.take_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, SpoolNote::Kind::NotRegular);
    EXPECT_EQ(file_bytes(elsewhere.path / kSpoolFile), bytes);
}

// An entry's QSO Logged message is kept beside it, with it or after it, read back with it, and
// goes with it when it is stored.
TEST(WsjtxSpool, KeepsTheQsoLoggedMessageBesideItsEntry) {
    const vantrel::testing::TempDir dir;
    SpoolEntry first = entry(1), second = entry(2), third = entry(3);
    first.partner = std::string("\xad\xbc\xcb\xda first", 10);
    {
        WsjtxSpool spool(dir.path);
        spool.keep(first);
        spool.keep(second);
        spool.keep(third);
        EXPECT_TRUE(spool.keep_partner(second.id, "second's"));
        EXPECT_FALSE(spool.keep_partner(Uuid::random_v4(), "nobody's"));
        spool.stored(third.id);
        EXPECT_FALSE(spool.keep_partner(third.id, "stored already"));
    }
    {
        WsjtxSpool spool(dir.path);
        const std::vector<SpoolEntry> back = spool.take_waiting();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].partner, first.partner);
        EXPECT_EQ(back[1].partner, "second's");
        EXPECT_TRUE(spool.take_notes().empty());
        spool.stored(first.id);
    }
    WsjtxSpool spool(dir.path);
    const std::vector<SpoolEntry> back = spool.take_waiting();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].partner, "second's");
}

// The system's failures come in words in both languages, never the system's own English.
TEST(WsjtxSpool, NamesSystemFailuresInWords) {
    for (const Language language : {Language::English, Language::Polish}) {
        set_interface_language(language);
        for (const int code : {ESPIPE, EISDIR, ENOSPC, EROFS, EACCES, ENOENT, ENOTDIR, EIO, EWOULDBLOCK})
            EXPECT_NE(spool_system_text(code), std::strerror(code)) << code;
    }
    set_interface_language(Language::English);
    EXPECT_EQ(spool_system_text(ESPIPE), "it is not a regular file");
    set_interface_language(Language::Polish);
    EXPECT_EQ(spool_system_text(EISDIR), "w miejscu pliku jest folder");
}

// The rewrite's temporary file is made afresh: a link put at its name is never followed to the
// file at its end, which stays as it was, and the spool keeps what waits.
TEST(WsjtxSpool, RewriteNeverFollowsALinkAtItsTemporaryName) {
    const vantrel::testing::TempDir dir;
    const vantrel::testing::TempDir elsewhere;
    const std::filesystem::path outside = elsewhere.path / "outside.txt";
    std::ofstream(outside, std::ios::binary) << "not the spool's";
    std::filesystem::path temporary = dir.path / kSpoolFile;
    temporary += ".new";
    std::filesystem::create_symlink(outside, temporary);
    const SpoolEntry waiting = entry(1);
    {
        WsjtxSpool spool(dir.path);
        spool.keep(waiting);
        // Stored entries past the slack make the spool rewrite itself without them.
        bool rewritten = false;
        for (int i = 0; i < 40 && !rewritten; ++i) {
            const SpoolEntry big = entry(10 + i, 64 * 1024);
            const auto before = std::filesystem::file_size(dir.path / kSpoolFile);
            spool.keep(big);
            spool.stored(big.id);
            spool.settle();
            rewritten = std::filesystem::file_size(dir.path / kSpoolFile) < before;
        }
        EXPECT_TRUE(rewritten);
    }
    std::ifstream in(outside, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "not the spool's");
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(temporary)));
    const std::vector<SpoolEntry> back = WsjtxSpool(dir.path).take_waiting();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, waiting.id);
}

}  // namespace
}  // namespace vantrel::wsjtx
