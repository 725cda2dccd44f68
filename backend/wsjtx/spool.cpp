#include "wsjtx/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "crypto/hash.h"
#include "json/file_write.h"

namespace vantrel::wsjtx {
namespace {

constexpr uint32_t kRecordMagic = 0x56535031;  // "VSP1"
constexpr uint8_t kEntryRecord = 1, kStoredRecord = 2;
constexpr size_t kHeaderBytes = 4 + 1 + 4 + 8;
// An entry's payload before its texts: id, time of arrival, the client's length.
constexpr size_t kEntryFixedBytes = 16 + 8 + 4;
// A file this much larger than its waiting entries is written afresh.
constexpr uint64_t kRewriteSlack = uint64_t{1} << 20;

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

std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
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

WsjtxSpool::WsjtxSpool(std::filesystem::path folder) : folder_(std::move(folder)) {
    int error_number = 0;
    std::lock_guard lock(mutex_);
    open_file(error_number);
}

void WsjtxSpool::load() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return;
    const std::string bytes = read_all(fd_);
    // The file is what counts; entries already handed out are not handed out again.
    std::map<Uuid, std::string> known = std::exchange(live_, {});
    order_.clear();
    live_bytes_ = 0;
    // Whole records up to the first that is cut short or fails its check.
    size_t at = 0;
    std::map<Uuid, SpoolEntry> entries;
    std::vector<Uuid> order;
    while (bytes.size() - at >= kHeaderBytes) {
        if (get_be(bytes, at, 4) != kRecordMagic) break;
        const auto kind = static_cast<uint8_t>(bytes[at + 4]);
        const uint64_t length = get_be(bytes, at + 5, 4);
        if (length > bytes.size() - at - kHeaderBytes) break;
        const std::string_view payload(bytes.data() + at + kHeaderBytes, static_cast<size_t>(length));
        if (get_be(bytes, at + 9, 8) != check_of(kind, payload)) break;
        if (kind == kEntryRecord && payload.size() >= kEntryFixedBytes) {
            SpoolEntry e;
            e.id = id_at(payload);
            e.received_at = static_cast<int64_t>(get_be(payload, 16, 8));
            const uint64_t client = get_be(payload, 24, 4);
            if (client > payload.size() - kEntryFixedBytes) break;
            e.client.assign(payload.substr(kEntryFixedBytes, static_cast<size_t>(client)));
            e.adif.assign(payload.substr(kEntryFixedBytes + static_cast<size_t>(client)));
            if (!entries.count(e.id)) {
                order.push_back(e.id);
                live_[e.id] = bytes.substr(at, kHeaderBytes + payload.size());
                entries[e.id] = std::move(e);
            }
        } else if (kind == kStoredRecord && payload.size() == 16) {
            const Uuid id = id_at(payload);
            live_.erase(id);
            entries.erase(id);
            order.erase(std::remove(order.begin(), order.end(), id), order.end());
        } else {
            break;
        }
        at += kHeaderBytes + payload.size();
    }
    size_ = at;
    for (const Uuid& id : order) {
        live_bytes_ += live_[id].size();
        order_.push_back(id);
        if (!known.count(id)) loaded_.push_back(std::move(entries[id]));
    }
    // The torn tail goes, so that the next entry follows the last whole one.
    if (at < bytes.size() && ::ftruncate(fd_, static_cast<off_t>(at)) == 0) ::fsync(fd_);
    if (live_.empty() && size_ > 0 && ::ftruncate(fd_, 0) == 0) size_ = 0;
}

WsjtxSpool::~WsjtxSpool() { close_file(); }

bool WsjtxSpool::open_file(int& error_number) {
    if (fd_ >= 0) return true;
    const std::filesystem::path file = path();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_number = errno;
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
    load();
    return true;
}

void WsjtxSpool::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::vector<SpoolEntry> WsjtxSpool::take_waiting() {
    std::lock_guard lock(mutex_);
    return std::exchange(loaded_, {});
}

size_t WsjtxSpool::waiting() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

int WsjtxSpool::append(std::string_view bytes, bool flush) {
    if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
    if (const int e = write_all(fd_, bytes); e != 0) {
        // Nothing of a record that did not go whole stays behind it.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) close_file();
        return e;
    }
    if (flush && ::fdatasync(fd_) != 0) {
        const int e = errno;
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) close_file();
        return e;
    }
    size_ += bytes.size();
    return 0;
}

void WsjtxSpool::keep(const SpoolEntry& entry) {
    std::lock_guard lock(mutex_);
    const std::string bytes = record(kEntryRecord, entry_payload(entry));
    if (live_.size() >= kMaxSpoolEntries || live_bytes_ + bytes.size() > kMaxSpoolBytes)
        throw SpoolRefused(SpoolRefused::Reason::Full, 0, "the spool is full");
    int error_number = 0;
    if (!open_file(error_number)) {
        throw SpoolRefused(error_number == EWOULDBLOCK ? SpoolRefused::Reason::Held : SpoolRefused::Reason::System, error_number,
                           std::strerror(error_number));
    }
    if (const int e = append(bytes, true); e != 0) throw SpoolRefused(SpoolRefused::Reason::System, e, std::strerror(e));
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
    if (fd_ < 0) return;
    if (live_.empty()) {
        if (::ftruncate(fd_, 0) == 0) size_ = 0;
        return;
    }
    std::string payload(reinterpret_cast<const char*>(id.bytes.data()), 16);
    // The mark is not flushed: an entry whose mark is lost comes back once and is known by its ids.
    if (append(record(kStoredRecord, payload), false) != 0) return;
    if (size_ > 2 * live_bytes_ + kRewriteSlack) rewrite();
}

void WsjtxSpool::rewrite() {
    const std::filesystem::path file = path();
    std::filesystem::path fresh = file;
    fresh += ".new";
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    size_ = bytes.size();
}

}  // namespace vantrel::wsjtx
