#include "wsjtx/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/hash.h"
#include "base/file_write.h"
#include "base/language.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace vantrel::wsjtx {
namespace {

constexpr uint32_t kRecordMagic = 0x56535031;  // "VSP1"
constexpr uint8_t kEndRecord = 0, kEntryRecord = 1, kStoredRecord = 2, kPartnerRecord = 3;
constexpr size_t kHeaderBytes = 4 + 1 + 4 + 8;
// The room grows by at least this much, and at most by kMaxRoomStep past what it needs.
constexpr uint64_t kRoomStep = uint64_t{16} << 10;
constexpr uint64_t kMaxRoomStep = uint64_t{1} << 20;
// What a write cut short in place leaves: the old room's zeros from a sector's start on.
constexpr uint64_t kSector = 512;
// An entry's payload before its texts: id, time of arrival, the client's length.
constexpr size_t kEntryFixedBytes = 16 + 8 + 4;
// A file this much larger than its waiting entries is written afresh.
constexpr uint64_t kRewriteSlack = uint64_t{1} << 20;

bool sync_log(const std::filesystem::path& folder) { return store::flush_write_ahead_file(folder / store::kDatabaseFile); }

void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
uint64_t get_be(std::string_view bytes, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

uint64_t check_of(uint8_t kind, std::string_view payload) {
    std::string bytes(1, static_cast<char>(kind));
    bytes.append(payload);
    const crypto::Sha256 digest = crypto::sha256(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | digest[i];
    return v;
}

std::string record(uint8_t kind, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderBytes + payload.size());
    put_u32(out, kRecordMagic);
    out.push_back(static_cast<char>(kind));
    put_u32(out, static_cast<uint32_t>(payload.size()));
    put_u64(out, check_of(kind, payload));
    out.append(payload);
    return out;
}

std::string entry_payload(const SpoolEntry& e) {
    std::string out(reinterpret_cast<const char*>(e.id.bytes.data()), 16);
    put_u64(out, static_cast<uint64_t>(e.received_at));
    put_u32(out, static_cast<uint32_t>(e.client.size()));
    out += e.client;
    out += e.adif;
    return out;
}

Uuid id_at(std::string_view payload) {
    Uuid id;
    std::memcpy(id.bytes.data(), payload.data(), 16);
    return id;
}

// The record that starts at `at`, when a whole one with a good check does: its payload's length.
std::optional<size_t> whole_record(std::string_view bytes, size_t at) {
    if (bytes.size() - at < kHeaderBytes || get_be(bytes, at, 4) != kRecordMagic) return std::nullopt;
    const uint64_t length = get_be(bytes, at + 5, 4);
    if (length > bytes.size() - at - kHeaderBytes) return std::nullopt;
    const auto kind = static_cast<uint8_t>(bytes[at + 4]);
    const std::string_view payload(bytes.data() + at + kHeaderBytes, static_cast<size_t>(length));
    if (get_be(bytes, at + 9, 8) != check_of(kind, payload)) return std::nullopt;
    return static_cast<size_t>(length);
}

// A record begun at `at` and cut short by the end of the bytes: a write a kill broke off. A
// length no record can have (past what the spool holds at most) is damage, not a cut write.
bool torn_at(std::string_view bytes, size_t at) {
    const size_t left = bytes.size() - at;
    if (left < 4) return true;
    if (get_be(bytes, at, 4) != kRecordMagic) return false;
    if (left >= 9 && get_be(bytes, at + 5, 4) > kMaxSpoolBytes) return false;
    return left < kHeaderBytes || get_be(bytes, at + 5, 4) > left - kHeaderBytes;
}

// The end of the records in a file that keeps its room: an end record, then zeros to the file's
// end. Its length is the most any record may have, so a reader that knows no end record takes
// it for a write a kill cut short and ends the file there, as long as the room after it is
// shorter than that.
std::string end_record() {
    std::string out;
    put_u32(out, kRecordMagic);
    out.push_back(static_cast<char>(kEndRecord));
    put_u32(out, static_cast<uint32_t>(kMaxSpoolBytes));
    put_u64(out, 0);
    return out;
}

bool zeros_from(std::string_view bytes, size_t at) { return bytes.find_first_not_of('\0', at) == std::string_view::npos; }

// The room left after the last record: an end record and zeros, or zeros alone.
bool room_at(std::string_view bytes, size_t at) {
    if (zeros_from(bytes, at)) return true;
    const std::string end = end_record();
    return bytes.size() - at >= end.size() && bytes.compare(at, end.size(), end) == 0 && zeros_from(bytes, at + end.size());
}

// A record begun at `at` in a file's room and cut short there by a kill or a power cut: whole in
// its length, with only room after it, its bytes from a sector's start to its end still the
// room's zeros (its header's last bytes may still be the end record's).
bool torn_in_room(std::string_view bytes, size_t at) {
    if (bytes.size() - at < kHeaderBytes || get_be(bytes, at, 4) != kRecordMagic) return false;
    const uint64_t length = get_be(bytes, at + 5, 4);
    if (length > bytes.size() - at - kHeaderBytes) return false;
    const size_t end = at + kHeaderBytes + static_cast<size_t>(length);
    if (!room_at(bytes, end) || length == 0) return false;
    const std::string_view record = bytes.substr(0, end);
    const size_t last = record.find_last_not_of('\0');
    if (last < at + kHeaderBytes) return true;
    const uint64_t zeros_at = (last + 1 + kSector - 1) / kSector * kSector;
    return zeros_at < end;
}

std::string partner_record(const Uuid& id, std::string_view datagram) {
    std::string payload(reinterpret_cast<const char*>(id.bytes.data()), 16);
    payload.append(datagram);
    return record(kPartnerRecord, payload);
}

// The regular file of `folder` a link at `file` leads to, or none.
std::optional<std::filesystem::path> linked_file(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path home = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec) || ec) return std::nullopt;
    const std::filesystem::path relative = target.lexically_relative(home);
    if (relative.empty() || relative.begin()->string() == ".." || relative.is_absolute()) return std::nullopt;
    return target;
}

std::filesystem::path free_name(const std::filesystem::path& base) {
    std::filesystem::path p = base;
    std::error_code ec;
    for (int i = 2; std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found; ++i) {
        p = base;
        p += "-" + std::to_string(i);
    }
    return p;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Uuid spool_contact_id(const Uuid& first, uint32_t k) {
    Uuid id = first;
    // The last four bytes count up; the version and variant bits lie before them.
    const uint32_t base =
        static_cast<uint32_t>(get_be(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), 16), 12, 4));
    const uint32_t v = base + k;
    for (size_t i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return id;
}

WsjtxSpool::WsjtxSpool(std::filesystem::path folder) : folder_(std::move(folder)) { retry_open(); }

void WsjtxSpool::retry_open() {
    int error_number = 0;
    std::lock_guard lock(mutex_);
    closed_because_ = open_file(error_number) ? 0 : (error_number ? error_number : EIO);
}

void WsjtxSpool::load(const std::filesystem::path& from, Source source) {
    const bool own = source == Source::Own;
    // Read through the regular-file reader, never past the bound.
    std::string bytes;
    uint64_t file_size = 0;
    try {
        const ReadableFile file(from);
        file_size = file.size();
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(file_size, kMaxSpoolFileBytes)));
        size_t have = 0;
        while (have < bytes.size()) {
            const size_t got = file.read_at(have, bytes.data() + have, bytes.size() - have);
            if (got == 0) break;
            have += got;
        }
        bytes.resize(have);
    } catch (const std::exception&) {
        return;
    }
    const bool too_large = file_size > kMaxSpoolFileBytes;
    // The file is what counts; entries already handed out are not handed out again. Another
    // file's entries join those of the spool.
    std::map<Uuid, std::string> known = own ? std::exchange(live_, {}) : live_;
    if (own) order_.clear();
    live_bytes_ = 0;
    size_t at = 0, end = bytes.size();
    std::map<Uuid, SpoolEntry> entries;
    std::vector<Uuid> order;
    std::string damaged;
    uint32_t damaged_records = 0;
    while (at < end) {
        // The room a file keeps after its last record.
        if (room_at(bytes, at)) {
            end = at;
            break;
        }
        std::optional<size_t> length = whole_record(bytes, at);
        bool usable = false;
        if (length) {
            const auto kind = static_cast<uint8_t>(bytes[at + 4]);
            const std::string_view payload(bytes.data() + at + kHeaderBytes, *length);
            if (kind == kEntryRecord && payload.size() >= kEntryFixedBytes &&
                get_be(payload, 24, 4) <= payload.size() - kEntryFixedBytes) {
                SpoolEntry e;
                e.id = id_at(payload);
                e.received_at = static_cast<int64_t>(get_be(payload, 16, 8));
                const auto client = static_cast<size_t>(get_be(payload, 24, 4));
                e.client.assign(payload.substr(kEntryFixedBytes, client));
                e.adif.assign(payload.substr(kEntryFixedBytes + client));
                if (!entries.count(e.id) && (own || !known.count(e.id))) {
                    order.push_back(e.id);
                    live_[e.id] = bytes.substr(at, kHeaderBytes + payload.size());
                    entries[e.id] = std::move(e);
                }
                usable = true;
            } else if (kind == kPartnerRecord && payload.size() >= 16) {
                // Beside its entry, once; one whose entry is gone is passed over.
                const auto entry = entries.find(id_at(payload));
                if (entry != entries.end() && entry->second.partner.empty()) {
                    entry->second.partner.assign(payload.substr(16));
                    live_[entry->first] += bytes.substr(at, kHeaderBytes + payload.size());
                }
                usable = true;
            } else if (kind == kStoredRecord && payload.size() == 16) {
                const Uuid id = id_at(payload);
                if (own || entries.count(id)) live_.erase(id);
                entries.erase(id);
                order.erase(std::remove(order.begin(), order.end(), id), order.end());
                usable = true;
            }
        }
        if (usable) {
            at += kHeaderBytes + *length;
            continue;
        }
        // On to the next whole record; the bytes before it are damage, kept aside. Without one,
        // the rest is the last record cut short by a kill, or damage as well.
        size_t next = at + 1;
        for (; (next = bytes.find("VSP1", next)) != std::string::npos; ++next)
            if (whole_record(bytes, next)) break;
        if (next == std::string::npos) {
            if (torn_at(bytes, at) || torn_in_room(bytes, at)) {
                end = at;
                break;
            }
            // The damage ends where the room begins.
            next = bytes.find(end_record(), at + 1);
            if (next == std::string::npos || !room_at(bytes, next)) next = bytes.find_last_not_of('\0') + 1;
        }
        damaged.append(bytes, at, next - at);
        ++damaged_records;
        at = next;
    }
    if (own) {
        size_ = end;
        room_ = bytes.size();
    }
    for (const Uuid& id : order) {
        order_.push_back(id);
        if (!known.count(id)) loaded_.push_back(std::move(entries[id]));
    }
    for (const Uuid& id : order_) live_bytes_ += live_[id].size();
    if (source == Source::Unwritable) {
        SpoolNote note;
        note.kind = SpoolNote::Kind::Unwritable;
        note.records = static_cast<uint32_t>(order.size());
        note.where = from;
        notes_.push_back(std::move(note));
    }
    // A file past the bound goes aside whole, its damage with it.
    if (!damaged.empty() && !too_large) {
        // The file a link led to is left as it is: its damage stays there, and is named there.
        const bool linked = source == Source::Linked;
        if (!linked) keep_damaged(damaged);
        SpoolNote note;
        note.records = damaged_records;
        note.where = linked ? from : folder_ / kDamagedSpoolFile;
        notes_.push_back(std::move(note));
    }
    if (!own) {
        // What another file held is in the spool from now on, where the spool can be written.
        if (source == Source::Linked && !order.empty()) rewrite();
        return;
    }
    if (too_large) {
        // The whole file goes aside; a new one holds the entries read.
        SpoolNote note;
        note.kind = SpoolNote::Kind::TooLarge;
        note.size = file_size;
        int error_number = 0;
        if (set_aside(std::move(note), error_number)) rewrite();
        return;
    }
    if (!damaged.empty()) {
        rewrite();
        return;
    }
    // A torn tail becomes room again, so that the next entry follows the last whole one and no
    // reader takes its bytes for a record; a room past what any burst leaves is cut back (a
    // reader that knows no end record takes only a short one for a cut write).
    if (end < bytes.size()) {
        const std::string mark = end_record();
        const size_t last = bytes.find_last_not_of('\0');
        if (bytes.size() - end < mark.size()) {
            if (::ftruncate(fd_, static_cast<off_t>(end)) == 0) room_ = end;
            ::fdatasync(fd_);
        } else if (bytes.compare(end, mark.size(), mark) != 0 || (last != std::string::npos && last >= end + mark.size())) {
            clear_room(end, last == std::string::npos ? end : last + 1);
            ::fdatasync(fd_);
        }
        if (room_ > end + kMaxRoomStep + kRoomStep && ::ftruncate(fd_, static_cast<off_t>(end + kRoomStep)) == 0)
            room_ = end + kRoomStep;
    }
    if (live_.empty() && size_ > 0 && sync_log(folder_)) empty_room();
}

void WsjtxSpool::clear_room(uint64_t from, uint64_t to) {
    std::string room = end_record();
    room.resize(static_cast<size_t>(std::max<uint64_t>(to > from ? to - from : 0, room.size())), '\0');
    if (::pwrite(fd_, room.data(), room.size(), static_cast<off_t>(from)) != static_cast<ssize_t>(room.size())) close_file();
}

void WsjtxSpool::empty_room() {
    // A room a burst left much larger than a usual evening needs goes back to that size.
    if (room_ > kSpoolKeptRoom && ::ftruncate(fd_, static_cast<off_t>(kSpoolKeptRoom)) == 0) room_ = kSpoolKeptRoom;
    // Zeroed from the last page down, a page a write: a kill part way leaves whole records first
    // and zeros after them, read as a write cut short, never as damage. Not flushed: records a
    // kill or a power cut leaves are the stored ones, flushed in the log, and the duplicate check
    // knows them.
    constexpr uint64_t kPage = 4096;
    const uint64_t to = std::min(size_ + kHeaderBytes, room_);
    const std::string zeros(kPage, '\0');
    for (uint64_t at = (to - 1) / kPage * kPage; at > 0 && fd_ >= 0; at -= kPage) {
        const size_t n = static_cast<size_t>(std::min(kPage, to - at));
        if (::pwrite(fd_, zeros.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) close_file();
    }
    if (fd_ >= 0) clear_room(0, std::min(kPage, to));
    size_ = 0;
}

void WsjtxSpool::keep_damaged(std::string_view bytes) {
    const std::filesystem::path file = folder_ / kDamagedSpoolFile;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && write_all(fd, bytes) == 0) ::fsync(fd);
    ::close(fd);
}

bool WsjtxSpool::set_aside(SpoolNote note, int& error_number) {
    const std::filesystem::path file = path();
    std::filesystem::path aside = file;
    aside += ".set-aside";
    aside = free_name(aside);
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        error_number = errno;
        note.kind = SpoolNote::Kind::SetAsideFailed;
        note.error_number = error_number;
        note.where = file;
        notes_.push_back(std::move(note));
        return false;
    }
    sync_folder(folder_);
    note.where = aside;
    notes_.push_back(std::move(note));
    return true;
}

WsjtxSpool::~WsjtxSpool() {
    write_marks();
    close_file();
}

bool WsjtxSpool::open_file(int& error_number) {
    if (fd_ >= 0) return true;
    const std::filesystem::path file = path();
    // Something at the path that is no regular file is never opened for writing: a link could
    // lead anywhere, a device or a pipe would be read without end or block.
    // A link to a regular file of the logbook's folder is read all the same: it is set aside
    // like any link, and what the file holds goes into the new spool.
    struct stat st {};
    std::optional<std::filesystem::path> linked;
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        SpoolNote note;
        note.kind = SpoolNote::Kind::NotRegular;
        note.file_kind = FileKind::Other;
        if (S_ISLNK(st.st_mode)) linked = linked_file(file, folder_);
        if (linked) {
            note.kind = SpoolNote::Kind::Linked;
            note.target = *linked;
        } else {
            try {
                ReadableFile(file.string());
            } catch (const NotRegularFile& e) {
                note.file_kind = e.kind();
            } catch (const std::exception&) {
            }
        }
        if (!set_aside(std::move(note), error_number)) return false;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_number = errno;
        // A spool that cannot be written (made read-only or immutable) is read all the same.
        if (error_number == EACCES || error_number == EPERM || error_number == EROFS) read_unwritable(error_number);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_number = EINVAL;
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_number = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // A file made just now is in its folder for good before an entry relies on it.
    sync_folder(folder_);
    // What a file opened late holds is read too, so that nothing in it is written over.
    load(file, Source::Own);
    if (linked) load(*linked, Source::Linked);
    return true;
}

void WsjtxSpool::read_unwritable(int error_number) {
    if (unwritable_read_) return;
    const std::filesystem::path file = path();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // Another process that keeps it is the one to store what it holds.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    unwritable_read_ = true;
    load(file, Source::Unwritable);
    if (!notes_.empty() && notes_.back().kind == SpoolNote::Kind::Unwritable) notes_.back().error_number = error_number;
    ::close(fd);
}

void WsjtxSpool::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // What the file held is read again when it opens, the stored entries with it.
    unmarked_.clear();
    closed_because_ = EIO;
}

std::vector<SpoolEntry> WsjtxSpool::take_waiting() {
    std::lock_guard lock(mutex_);
    return std::exchange(loaded_, {});
}

std::vector<SpoolNote> WsjtxSpool::take_notes() {
    std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
}

std::string spool_system_text(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT: return bilingual("brak miejsca na dysku", "the disk is full");
        case EROFS: return bilingual("dysk jest tylko do odczytu", "the disk is read-only");
        case EACCES:
        case EPERM:
            return bilingual("brak uprawnień do zapisu w folderze dziennika", "no permission to write in the logbook's folder");
        case EISDIR: return bilingual("w miejscu pliku jest folder", "a folder stands where the file should be");
        case ESPIPE:
        case ENXIO:
        case EINVAL: return bilingual("to nie jest zwykły plik", "it is not a regular file");
        case EWOULDBLOCK: return bilingual("plik trzyma inny program", "another program holds the file");
        default: break;
    }
    // The usual ones of a path (none there, a part that is no folder, a disk error) have words
    // there already; the system's own text is left only for the rare rest.
    return system_failure_text(error_number);
}

std::string spool_note_text(const SpoolNote& note) {
    const std::string where = note.where.string();
    switch (note.kind) {
        case SpoolNote::Kind::Damaged: {
            const std::string n = std::to_string(note.records);
            return bilingual("uszkodzone zapisy w przechowalni łączności WSJT-X (" + n + ") odłożono do " + where +
                                 "; pozostałe łączności zapisano",
                             n + " damaged record(s) of the WSJT-X contacts' spool were put aside in " + where +
                                 "; the other contacts were stored");
        }
        case SpoolNote::Kind::NotRegular:
            return bilingual("przechowalnia łączności WSJT-X nie była zwykłym plikiem (" + file_kind_reason(note.file_kind) +
                                 "); odłożono ją jako " + where + " i założono nową",
                             "the WSJT-X contacts' spool was not a regular file (" + file_kind_reason(note.file_kind) +
                                 "); it was put aside as " + where + " and a new one begun");
        case SpoolNote::Kind::TooLarge: {
            const std::string size = std::to_string(note.size), bound = std::to_string(kMaxSpoolFileBytes);
            return bilingual("przechowalnia łączności WSJT-X ma " + size + " bajtów, więcej niż " + bound +
                                 "; odczytano łączności z pierwszych " + bound + " bajtów, a plik odłożono jako " + where,
                             "the WSJT-X contacts' spool is " + size + " bytes, more than " + bound +
                                 "; the contacts in its first " + bound + " bytes were read and the file was put aside as " +
                                 where);
        }
        case SpoolNote::Kind::Linked: {
            const std::string target = note.target.string();
            return bilingual("przechowalnia łączności WSJT-X była dowiązaniem do pliku " + target +
                                 "; łączności z tego pliku odczytano i zostaną zapisane, a dowiązanie odłożono jako " + where +
                                 " i założono nową przechowalnię",
                             "the WSJT-X contacts' spool was a link to the file " + target +
                                 "; the contacts in that file were read and will be stored, and the link was put aside "
                                 "as " +
                                 where + " and a new spool begun");
        }
        case SpoolNote::Kind::Unwritable: {
            // The file itself refuses, whatever its folder allows.
            const std::string n = std::to_string(note.records);
            const std::string why =
                note.error_number == EPERM || note.error_number == EACCES
                    ? bilingual("plik jest tylko do odczytu albo niezmienny", "the file is read-only or immutable")
                    : spool_system_text(note.error_number);
            return bilingual("przechowalni łączności WSJT-X " + where + " nie można zapisywać (" + why +
                                 "): odczytano z niej łączności (" + n +
                                 ") i zostaną zapisane w dzienniku, ale nie można jej opróżnić, a nowych łączności "
                                 "nie można w niej przechować",
                             "the WSJT-X contacts' spool " + where + " cannot be written (" + why + "): its " + n +
                                 " contact(s) were read and will be stored in the log, but it cannot be cleared, and "
                                 "new contacts cannot be kept in it");
        }
        case SpoolNote::Kind::SetAsideFailed: break;
    }
    return bilingual(
        "nie można odłożyć przechowalni łączności WSJT-X " + where + " (" + spool_system_text(note.error_number) + ")",
        "the WSJT-X contacts' spool " + where + " cannot be put aside (" + spool_system_text(note.error_number) + ")");
}

size_t WsjtxSpool::waiting() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

int WsjtxSpool::append(std::string_view bytes, bool flush) {
    // Written into the room in place: a flush that changes no size and allocates no block
    // writes the data alone, with no metadata (nor a journal commit) for a busy disk to delay.
    // The room grows by written zeros, never holes, whose blocks the next flush would allocate.
    std::string out(bytes);
    out += end_record();
    const uint64_t need = size_ + out.size();
    if (need > room_) {
        const uint64_t room = (need + std::clamp(room_, kRoomStep, kMaxRoomStep) + kRoomStep - 1) / kRoomStep * kRoomStep;
        out.resize(static_cast<size_t>(room - size_), '\0');
    }
    int e = 0;
    if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
    if ((e = write_all(fd_, out)) == 0 && flush && ::fdatasync(fd_) != 0) e = errno;
    if (e != 0) {
        // Nothing of a record that did not go whole stays behind it.
        if (::ftruncate(fd_, static_cast<off_t>(std::max(room_, size_))) != 0) close_file();
        else if (fd_ >= 0 && room_ > size_) clear_room(size_, std::min(room_, size_ + out.size()));
        return e;
    }
    size_ += bytes.size();
    room_ = std::max(room_, size_ + out.size() - bytes.size());
    return 0;
}

void WsjtxSpool::keep(const SpoolEntry& entry) {
    std::lock_guard lock(mutex_);
    // Its QSO Logged message goes to disk with it, in the one flush.
    std::string bytes = record(kEntryRecord, entry_payload(entry));
    if (!entry.partner.empty()) bytes += partner_record(entry.id, entry.partner);
    if (live_.size() >= kMaxSpoolEntries || live_bytes_ + bytes.size() > kMaxSpoolBytes)
        throw SpoolRefused(SpoolRefused::Reason::Full, 0, "the spool is full");
    int error_number = 0;
    const bool open = open_file(error_number);
    closed_because_ = open ? 0 : error_number;
    if (!open) {
        throw SpoolRefused(error_number == EWOULDBLOCK ? SpoolRefused::Reason::Held : SpoolRefused::Reason::System, error_number,
                           spool_system_text(error_number));
    }
    if (const int e = append(bytes, true); e != 0) throw SpoolRefused(SpoolRefused::Reason::System, e, spool_system_text(e));
    live_[entry.id] = bytes;
    order_.push_back(entry.id);
    live_bytes_ += bytes.size();
}

void WsjtxSpool::stored(const Uuid& id) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    if (found == live_.end()) return;
    live_bytes_ -= found->second.size();
    live_.erase(found);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    // The contact's commit is not flushed yet: its mark waits for the log's own file, or the
    // next entry's flush (or the system's own writing back) could put the mark on disk first,
    // and a power cut then lose the contact from both.
    if (fd_ >= 0) unmarked_.push_back(id);
}

void WsjtxSpool::write_marks() {
    if (fd_ < 0 || unmarked_.empty() || !sync_log(folder_)) return;
    // Not flushed: an entry whose mark is lost comes back once and is known by its ids.
    std::string marks;
    for (const Uuid& id : unmarked_)
        marks += record(kStoredRecord, std::string_view(reinterpret_cast<const char*>(id.bytes.data()), 16));
    append(marks, false);
    unmarked_.clear();
}

void WsjtxSpool::settle() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || size_ == 0) return;
    const bool empty = live_.empty();
    if (!empty && size_ <= 2 * live_bytes_ + kRewriteSlack) return write_marks();
    // The stored entries stand for contacts whose commit was not flushed: they leave the disk
    // only once the log's own file is there.
    if (!sync_log(folder_)) return;
    unmarked_.clear();
    if (!empty) return rewrite();
    empty_room();
}

bool WsjtxSpool::keep_partner(const Uuid& id, std::string_view datagram) {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(id);
    if (found == live_.end() || fd_ < 0) return false;
    const std::string bytes = partner_record(id, datagram);
    if (live_bytes_ + bytes.size() > kMaxSpoolBytes || append(bytes, true) != 0) return false;
    found->second += bytes;
    live_bytes_ += bytes.size();
    return true;
}

void WsjtxSpool::rewrite() {
    // What leaves with the marked entries is on disk in the log first (as far as it can be).
    sync_log(folder_);
    const std::filesystem::path file = path();
    std::filesystem::path fresh = file;
    fresh += ".new";
    // Made afresh: a link at the name is never followed to a file elsewhere, nor a pipe waited on.
    const int fd = create_fresh_file(fresh, O_RDWR, 0600);
    if (fd < 0) return;
    std::string bytes;
    for (const Uuid& id : order_) bytes += live_[id];
    if (write_all(fd, bytes) != 0 || ::fsync(fd) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(fresh.c_str(), file.c_str()) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return;
    }
    sync_folder(folder_);
    close_file();
    fd_ = fd;
    closed_because_ = 0;
    size_ = room_ = bytes.size();
}

}  // namespace vantrel::wsjtx
