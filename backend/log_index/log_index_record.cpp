// The log index kept in the logbook's file between openings: what a first build takes from every
// view (its entries, texts and search column), written after a build and read back on opening,
// so that opening a logbook reads one compact record instead of decoding every view. It also
// keeps the cells, the news holders and the sorted orders; the running counts are put together
// from the entries as a first build does. The record names the state of the store it was made at; the index then
// catches up from there by the change feed like any other index. Beside it, the opening page: the
// table's first page at the index's latest state, answered from on opening only at that state.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <thread>

#include <sqlite3.h>

#include "cty/embedded.h"
#include "base/error.h"
#include "base/varint.h"
#include "log_index/index_state.h"
#include "log_index/read_parallel.h"
#include "store/meta.h"
#include "store/service_records.h"

namespace vantrel::log_index {

namespace {

// Changed whenever what an entry holds, or how it is worked out from a view, changes: a record
// of another layout is not read but replaced by a build. Layout 4: the entries in runs, each
// run's size written before them, and the running statistics after them. Layout 5: then the
// cells, each entry's cell, the news holders and the sorted orders, as the index held them.
// Layout 6: the check folded from the checks of its stretches.
constexpr uint64_t kSnapshotLayout = 6;
// Entries a run: an opening reads the runs side by side, each on a thread, where one pass over
// the whole record took half a second a million contacts longer.
constexpr size_t kEntryRun = 2048;
// Pieces of the record, each one row: an opening reads them side by side.
constexpr size_t kPiece = 4 << 20;

class Writer {
public:
    void u64(uint64_t v) { put_varint(out_, v); }
    void i64(int64_t v) { u64(zigzag(v)); }
    void flag(bool v) { u64(v ? 1 : 0); }
    void text(std::string_view t) {
        u64(t.size());
        out_.append(t);
    }
    void optional_text(const std::optional<std::string>& t) {
        flag(t.has_value());
        if (t) text(*t);
    }
    void id(const Uuid& u) { out_.append(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size()); }
    void optional_id(const std::optional<Uuid>& u) {
        flag(u.has_value());
        if (u) id(*u);
    }
    // Numbers of four bytes each as the machine holds them, after their count: the orders and
    // the news lists go out and come back in at the speed of memory.
    void words(std::span<const uint32_t> v) {
        u64(v.size());
        out_.append(reinterpret_cast<const char*>(v.data()), v.size_bytes());
    }
    void real(double d) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(bits >> (8 * i)));
    }
    std::string& out() { return out_; }

private:
    std::string out_;
};

// Reads what Writer wrote; anything short or out of range stops the reading (the record is then
// not used).
struct Unreadable {};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    size_t left() const { return in_.size() - at_; }
    // Most numbers of a record fit in their first byte: those are read in line, the rest by a
    // call; a call for every number took a good part of reading the entries back.
    [[gnu::always_inline]] uint64_t u64() {
        if (at_ < in_.size()) [[likely]] {
            const auto byte = static_cast<unsigned char>(in_[at_]);
            if (!(byte & 0x80)) [[likely]] {
                ++at_;
                return byte;
            }
        }
        return long_u64();
    }
    [[gnu::always_inline]] int64_t i64() { return unzigzag(u64()); }
    [[gnu::always_inline]] bool flag() {
        const uint64_t v = u64();
        if (v > 1) throw Unreadable{};
        return v == 1;
    }
    [[gnu::always_inline]] uint32_t small(uint64_t bound) {
        const uint64_t v = u64();
        if (v >= bound) throw Unreadable{};
        return static_cast<uint32_t>(v);
    }
    [[gnu::always_inline]] std::string_view text() { return bytes(u64()); }
    // The next `n` bytes.
    [[gnu::always_inline]] std::string_view bytes(uint64_t n) {
        if (n > in_.size() - at_) throw Unreadable{};
        const std::string_view t = in_.substr(at_, n);
        at_ += n;
        return t;
    }
    std::vector<uint32_t> words() { return word_bytes().words(); }
    // Numbers as words() reads them, left in place until words() of the result copies them out.
    struct Words {
        std::string_view bytes;
        size_t size() const { return bytes.size() / 4; }
        std::vector<uint32_t> words() const {
            std::vector<uint32_t> v(size());
            if (!v.empty()) std::memcpy(v.data(), bytes.data(), bytes.size());
            return v;
        }
    };
    Words word_bytes() {
        const uint64_t n = u64();
        if (n > (in_.size() - at_) / 4) throw Unreadable{};
        return {bytes(n * 4)};
    }
    std::optional<std::string> optional_text() {
        if (!flag()) return std::nullopt;
        return std::string(text());
    }
    [[gnu::always_inline]] Uuid id() {
        if (in_.size() - at_ < 16) throw Unreadable{};
        Uuid u;
        std::memcpy(u.bytes.data(), in_.data() + at_, 16);
        at_ += 16;
        return u;
    }
    std::optional<Uuid> optional_id() {
        if (!flag()) return std::nullopt;
        return id();
    }
    double real() {
        if (in_.size() - at_ < 8) throw Unreadable{};
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        at_ += 8;
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    bool done() const { return at_ == in_.size(); }
    size_t at() const { return at_; }
    // The bytes read from `from` on.
    std::string_view since(size_t from) const { return in_.substr(from, at_ - from); }

private:
    std::string_view in_;
    size_t at_ = 0;
    [[gnu::noinline]] uint64_t long_u64() {
        uint64_t v;
        if (!read_varint(in_, at_, v)) throw Unreadable{};
        return v;
    }
};

// A check over the record's bytes, eight at a time, kept at its end: a record changed after it
// was written (a damaged file) is not read, even where it would still decode.
uint64_t check_of(std::string_view bytes) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 32);
}

void write_stamp(Writer& w, const LogIndexStamp& s) {
    w.optional_id(s.version);
    w.i64(s.cursor);
    w.text(s.lineage);
    w.optional_id(s.receipts_version);
    w.optional_text(s.receipts);
    w.text(s.proofs);
    w.text(s.home);
}

LogIndexStamp read_stamp(Reader& r) {
    LogIndexStamp s;
    s.version = r.optional_id();
    s.cursor = r.i64();
    s.lineage = std::string(r.text());
    s.receipts_version = r.optional_id();
    s.receipts = r.optional_text();
    s.proofs = std::string(r.text());
    s.home = std::string(r.text());
    return s;
}

// Everything but the cursor: what a catch-up from the record cannot follow.
bool same_but_cursor(const LogIndexStamp& a, const LogIndexStamp& b) {
    return a.version == b.version && a.receipts_version == b.receipts_version && a.receipts == b.receipts &&
           a.proofs == b.proofs && a.home == b.home;
}

void write_centre(Writer& w, const std::optional<statistics::Centre>& c) {
    w.flag(c.has_value());
    if (!c) return;
    w.real(c->latitude);
    w.real(c->longitude);
}

std::optional<statistics::Centre> read_centre(Reader& r) {
    if (!r.flag()) return std::nullopt;
    statistics::Centre c;
    c.latitude = r.real();
    c.longitude = r.real();
    return c;
}

void write_contribution(Writer& w, const statistics::Contribution& c) {
    w.i64(c.order);
    w.text(c.call);
    w.u64(c.squares.size());
    for (const std::string& s : c.squares) w.text(s);
    w.flag(c.year.has_value());
    if (c.year) w.i64(*c.year);
    w.text(c.band);
    w.text(c.mode);
    w.u64(c.group);
    w.optional_text(c.entity);
    w.u64((c.vhf ? 1u : 0u) | (c.card ? 2u : 0u) | (c.lotw ? 4u : 0u) | (c.eqsl ? 8u : 0u) | (c.qsl_sent ? 16u : 0u) |
          (c.own_grid ? 32u : 0u));
    write_centre(w, c.own);
    write_centre(w, c.their);
    w.text(c.odx_call);
    w.text(c.odx_grid);
    w.text(c.start);
}

statistics::Contribution read_contribution(Reader& r) {
    statistics::Contribution c;
    c.order = r.i64();
    c.call = std::string(r.text());
    for (uint64_t n = r.u64(); n > 0; --n) c.squares.emplace_back(r.text());
    if (r.flag()) c.year = r.i64();
    c.band = std::string(r.text());
    c.mode = std::string(r.text());
    c.group = static_cast<uint8_t>(r.small(256));
    c.entity = r.optional_text();
    const uint32_t flags = r.small(64);
    c.vhf = flags & 1;
    c.card = flags & 2;
    c.lotw = flags & 4;
    c.eqsl = flags & 8;
    c.qsl_sent = flags & 16;
    c.own_grid = flags & 32;
    c.own = read_centre(r);
    c.their = read_centre(r);
    c.odx_call = std::string(r.text());
    c.odx_grid = std::string(r.text());
    c.start = std::string(r.text());
    return c;
}

// Reads past a contribution as read_contribution reads it, with the same checks, keeping
// nothing: an opening checks every live entry's share without building its texts.
[[gnu::always_inline]] inline void skip_contribution(Reader& r) {
    r.i64();
    r.text();
    for (uint64_t n = r.u64(); n > 0; --n) r.text();
    if (r.flag()) r.i64();
    r.text();
    r.text();
    r.small(256);
    if (r.flag()) r.text();
    r.small(64);
    for (int centre = 0; centre < 2; ++centre)
        if (r.flag()) {
            r.real();
            r.real();
        }
    r.text();
    r.text();
    r.text();
}

void ensure_table(store::Connection& c) {
    c.exec("CREATE TABLE IF NOT EXISTS log_index_cache (piece INTEGER PRIMARY KEY, data BLOB NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS log_index_marks (lineage TEXT PRIMARY KEY, at INTEGER NOT NULL)");
}

// The lineages this file wrote a record at. A record is read back only at one of them: one made
// in another copy of the logbook, which went its own way, names a lineage this file never had,
// however equal its version and cursor are.
constexpr int64_t kKeptMarks = 16;

bool marked(store::Connection& c, const std::string& lineage) {
    if (lineage.empty()) return false;
    try {
        store::Statement st = c.prepare("SELECT 1 FROM log_index_marks WHERE lineage = ?");
        st.bind_text(1, lineage);
        return st.step();
    } catch (const std::exception&) {
        return false;  // no table: no record of this file was ever written
    }
}

// The opening page has a layout of its own: it is rewritten at every change, the record only
// after builds. Layout 3: its ties are in id order (those of 2 were in the order they were logged).
constexpr uint64_t kOpeningLayout = 3;

void write_counts(Writer& w, const std::map<std::string, uint64_t>& counts) {
    w.u64(counts.size());
    for (const auto& [name, n] : counts) {
        w.text(name);
        w.u64(n);
    }
}

std::map<std::string, uint64_t> read_counts(Reader& r) {
    std::map<std::string, uint64_t> counts;
    for (uint64_t n = r.u64(); n > 0; --n) {
        std::string name(r.text());
        if (!counts.emplace(std::move(name), r.u64()).second) throw Unreadable{};
    }
    return counts;
}

// `check` of what `out` holds, appended to it.
void append_check(std::string& out, uint64_t (*check)(std::string_view) = check_of) {
    const uint64_t value = check(out);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The bytes before the check at the end, when `check` of them holds.
std::optional<std::string_view> checked(std::string_view record, uint64_t (*check)(std::string_view) = check_of) {
    if (record.size() < 8) return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(record[record.size() - 8 + i])) << (8 * i);
    record.remove_suffix(8);
    if (value != check(record)) return std::nullopt;
    return record;
}

// The record's check: the check of each stretch of it, folded in order. The stretches are
// checked side by side, where one pass over a large record took a tenth of an opening.
constexpr size_t kCheckStretch = 1 << 20;

size_t stretches_of(size_t bytes) { return (bytes + kCheckStretch - 1) / kCheckStretch; }

// The checks of the stretches folded, for a record of `bytes` bytes before its check.
uint64_t folded_check(const std::vector<uint64_t>& checks, size_t bytes) {
    uint64_t h = 0x2545f4914f6cdd1dull ^ bytes;
    for (uint64_t check : checks) {
        h = (h ^ check) * 0xff51afd7ed558ccdull;
        h ^= h >> 31;
    }
    return h;
}

// The checks of stretches [first, last) of `bytes` into `checks`. A stretch's check is one chain
// of multiplies, each waiting for the last: whole stretches are taken four at a time, their four
// chains followed side by side, which a processor runs in about the time of one.
void checks_of(std::string_view bytes, size_t first, size_t last, std::vector<uint64_t>& checks) {
    size_t k = first;
    for (; k + 4 <= last && (k + 4) * kCheckStretch <= bytes.size(); k += 4) {
        const char* at = bytes.data() + k * kCheckStretch;
        uint64_t h[4];
        for (uint64_t& x : h) x = 0x9e3779b97f4a7c15ull ^ kCheckStretch;
        static_assert(kCheckStretch % 8 == 0);
        for (size_t i = 0; i < kCheckStretch; i += 8)
            for (size_t j = 0; j < 4; ++j) {
                uint64_t word = 0;
                std::memcpy(&word, at + j * kCheckStretch + i, 8);
                h[j] = (h[j] ^ word) * 0xff51afd7ed558ccdull;
                h[j] ^= h[j] >> 29;
            }
        for (size_t j = 0; j < 4; ++j) checks[k + j] = h[j] ^ (h[j] >> 32);
    }
    for (; k < last; ++k) checks[k] = check_of(bytes.substr(k * kCheckStretch, kCheckStretch));
}

uint64_t record_check_of(std::string_view bytes) {
    const size_t stretches = stretches_of(bytes.size());
    std::vector<uint64_t> checks(stretches);
    run_ranges((stretches + 3) / 4, read_workers(stretches, 8),
               [&](size_t, size_t begin, size_t end) { checks_of(bytes, begin * 4, std::min(stretches, end * 4), checks); });
    return folded_check(checks, bytes.size());
}

// Threads for work done while the texts are numbered and the statistics read back, each on a
// thread of its own: together within the limit.
size_t workers_beside(size_t n, size_t min_per_worker) {
    return std::min<size_t>(read_workers(n, min_per_worker), kReadWorkersMax - 2);
}

// Large fresh room taken in the system's large pages where it offers them: faulted in 4 KiB at a
// time, the record and the entries' room cost the kernel a third of an opening.
constexpr size_t kLargePage = 2 << 20;

void advise_large_pages(void* room, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t from = (reinterpret_cast<uintptr_t>(room) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(room) + bytes) & ~(kLargePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)room;
    (void)bytes;
#endif
}

// Rooms for the entries' blocks as an opening lays them out, each large and taken in large pages:
// a room a run of entries, grown as its blocks came, cost a fault every 4 KiB and zeroed each
// block's bytes before they were written.
constexpr size_t kBlockRoom = 4 * kLargePage;

// Each decoding thread's on lines of its own (kWorkerLines).
class alignas(kWorkerLines) BlockRooms {
public:
    using Room = LargeRoom;
    explicit BlockRooms(std::vector<Room>& rooms) : rooms_(rooms) {}
    // Room for `bytes`, 4-aligned, held by the index's rooms from then on.
    std::byte* take(size_t bytes) {
        if (room_size_ - used_ < bytes) {
            const size_t size = std::max(kBlockRoom, (bytes + kLargePage - 1) & ~(kLargePage - 1));
            Room room(static_cast<std::byte*>(::operator new (size, std::align_val_t{kLargePage})));
            advise_large_pages(room.get(), size);
            rooms_.push_back(std::move(room));
            used_ = 0;
            room_size_ = size;
        }
        std::byte* at = rooms_.back().get() + used_;
        used_ += bytes;
        return at;
    }

private:
    std::vector<Room>& rooms_;
    size_t used_ = 0, room_size_ = 0;
};

// The pages of fresh room faulted in on several threads at once (or `here`, on this one alone):
// faulted in one by one as the entries were made in it, they were a fifth of an opening. Where the
// system cannot, the entries fault them in as before.
void populate(void* room, size_t bytes, bool here = false) {
#ifdef MADV_POPULATE_WRITE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || bytes == 0) return;
    const auto page = static_cast<uintptr_t>(page_size);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(room) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(room) + bytes) & ~(page - 1);
    if (to <= from) return;
    if (here) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        return;
    }
    constexpr size_t kStretch = 4 << 20;
    const size_t stretches = (to - from + kStretch - 1) / kStretch;
    run_ranges(stretches, workers_beside(stretches, 2), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            madvise(reinterpret_cast<void*>(from + i * kStretch), std::min<size_t>(kStretch, to - from - i * kStretch),
                    MADV_POPULATE_WRITE);
    });
#else
    (void)room;
    (void)bytes;
    (void)here;
#endif
}

// The record's bytes, read straight into one buffer (a string would first fill it with zeros),
// and the checks of its stretches when they were taken as it was read.
struct RecordBytes {
    std::shared_ptr<char[]> data;  // shared with what reads a part of it before the whole is in
    size_t size = 0;
    std::optional<std::vector<uint64_t>> checks;
    std::string_view view() const { return {data.get(), size}; }
};

// The bytes before the record's check, when the check holds: from the stretches' checks taken
// while reading, or else over the whole record now.
std::optional<std::string_view> checked_record(const RecordBytes& record) {
    if (!record.checks) return checked(record.view(), record_check_of);
    if (record.size < 8) return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(record.data[record.size - 8 + i])) << (8 * i);
    if (value != folded_check(*record.checks, record.size - 8)) return std::nullopt;
    return record.view().substr(0, record.size - 8);
}

// Copies one piece's bytes into `into`, which holds exactly its length; false when the piece is
// not there or is of another length than counted.
bool read_piece(sqlite3* db, int64_t piece, char* into, size_t size) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "log_index_cache", "data", piece, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    const bool read = static_cast<size_t>(sqlite3_blob_bytes(blob)) == size &&
                      (size == 0 || sqlite3_blob_read(blob, into, static_cast<int>(size), 0) == SQLITE_OK);
    sqlite3_blob_close(blob);
    return read;
}

// The record's pieces put together. A large record is read by a few connections of their own,
// each taking the next piece as it ends its last: read one after the other through one
// connection, it was a quarter of an opening. A piece another writer changed meanwhile fails the
// record's check, and the index is then built anew. A large record's first piece is read first,
// and given to `first_piece` (with the record's size) before the others are read: what it holds
// lets the opening make ready for the entries meanwhile, and names where the record's tail begins
// (0: nowhere): the pieces from there on are read before the others, and once they are in, the
// record's bytes so far are given to `tail_read` (their check still to come).
std::optional<RecordBytes> read_record(store::Connection& c, const std::function<void()>& check_stop,
                                       const std::function<size_t(std::string_view, size_t)>& first_piece = {},
                                       const std::function<void(std::shared_ptr<char[]>, size_t)>& tail_read = {}) {
    std::vector<size_t> sizes;
    {
        store::Statement st = c.prepare("SELECT piece, length(data) FROM log_index_cache ORDER BY piece");
        while (st.step()) {
            if (st.integer(0) != static_cast<int64_t>(sizes.size()) || st.integer(1) < 0) return std::nullopt;
            sizes.push_back(static_cast<size_t>(st.integer(1)));
        }
    }
    std::vector<size_t> at(sizes.size() + 1, 0);
    for (size_t i = 0; i < sizes.size(); ++i) at[i + 1] = at[i] + sizes[i];
    RecordBytes record;
    record.size = at.back();
    if (record.size == 0) return std::nullopt;
    record.data = std::shared_ptr<char[]>(new char[record.size]);
    advise_large_pages(record.data.get(), record.size);
    const char* name = sqlite3_db_filename(c.raw(), "main");
    const size_t readers = name && *name ? read_workers(sizes.size(), 2) : 1;
    if (readers <= 1) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            check_stop();
            if (!read_piece(c.raw(), static_cast<int64_t>(i), record.data.get() + at[i], sizes[i])) return std::nullopt;
        }
        return record;
    }
    const std::filesystem::path file(name);
    std::error_code unsized;
    const uintmax_t size = std::filesystem::file_size(file, unsized);
    const uintmax_t mapped = unsized ? 0 : size;
    std::atomic<bool> failed{false};
    // Each stretch of the check that lies within one piece is checked by its reader as the piece
    // comes in, while its bytes are still near at hand, rather than read from memory again after;
    // those across pieces after.
    const size_t checked_bytes = record.size >= 8 ? record.size - 8 : 0;
    const std::string_view bytes = record.view().substr(0, checked_bytes);
    std::vector<uint64_t> checks(stretches_of(checked_bytes));
    std::vector<uint8_t> taken(checks.size());
    // Each piece's room is faulted in by its reader just before the piece is copied into it (the
    // copy then takes no fault a page, and finds the room near at hand).
    auto take_piece = [&](sqlite3* db, size_t i) {
        populate(record.data.get() + at[i], sizes[i], true);
        if (!read_piece(db, static_cast<int64_t>(i), record.data.get() + at[i], sizes[i])) return false;
        const size_t first = (at[i] + kCheckStretch - 1) / kCheckStretch;
        size_t last = first;
        while (last < checks.size() && std::min(checked_bytes, (last + 1) * kCheckStretch) <= at[i + 1]) taken[last++] = 1;
        checks_of(bytes, first, last, checks);
        return true;
    };
    if (!take_piece(c.raw(), 0)) return std::nullopt;
    const size_t tail_from = first_piece ? first_piece(std::string_view(record.data.get(), sizes[0]), record.size) : 0;
    // The pieces the tail lies in first, then the others in order.
    std::vector<size_t> order;
    std::vector<uint8_t> in_tail(sizes.size(), 0);
    for (size_t i = 1; i < sizes.size(); ++i)
        if (tail_from > 0 && at[i + 1] > tail_from) order.push_back(i), in_tail[i] = 1;
    std::atomic<size_t> tail_left{order.size()};
    for (size_t i = 1; i < sizes.size(); ++i)
        if (!in_tail[i]) order.push_back(i);
    if (tail_from > 0 && tail_left == 0 && tail_read) tail_read(record.data, record.size);
    std::atomic<size_t> next_piece{0};
    run_ranges(readers, readers, [&](size_t, size_t, size_t) {
        try {
            store::Connection own = store::Connection::open(file, store::Connection::Mode::ReadOnly);
            // Its pages read in place, where read one by one into the connection's cache they took
            // twice as long.
            own.exec("PRAGMA mmap_size=" + std::to_string(mapped));
            for (size_t k = next_piece++; k < order.size() && !failed.load(std::memory_order_relaxed); k = next_piece++) {
                const size_t i = order[k];
                if (!take_piece(own.raw(), i)) {
                    failed = true;
                    break;
                }
                if (in_tail[i] && --tail_left == 0 && tail_read) tail_read(record.data, record.size);
            }
        } catch (const std::exception&) {
            failed = true;
        }
    });
    check_stop();
    if (failed) return std::nullopt;
    for (size_t k = 0; k < checks.size(); ++k)
        if (!taken[k]) checks[k] = check_of(bytes.substr(k * kCheckStretch, kCheckStretch));
    record.checks = std::move(checks);
    return record;
}

// The record in place of the one kept, in pieces.
void write_pieces(store::Connection& c, std::string_view record) {
    c.exec("DELETE FROM log_index_cache");
    store::Statement st = c.prepare("INSERT INTO log_index_cache (piece, data) VALUES (?, ?)");
    for (size_t at = 0, piece = 0; at < record.size() || piece == 0; at += kPiece, ++piece) {
        st.reset();
        st.bind_int64(1, static_cast<int64_t>(piece));
        st.bind_blob(2, record.substr(at, kPiece));
        st.step();
    }
}

}  // namespace

void damage_record(store::Connection& c, const RecordDamage& damage) {
    std::optional<RecordBytes> record = read_record(c, [] {});
    const std::optional<std::string_view> checked_body = record ? checked_record(*record) : std::nullopt;
    if (!checked_body) throw Error("no sound record to damage");
    std::string body(*checked_body);
    // Read as an opening reads it, up to the parts the damage falls in.
    Reader r(body);
    r.u64();
    r.text();
    read_stamp(r);
    for (uint64_t n = r.u64(); n > 0; --n) r.text();
    r.u64();
    std::vector<uint64_t> sizes(r.u64());
    for (uint64_t& size : sizes) size = r.u64();
    const size_t entries_at = r.at();
    for (uint64_t size : sizes) r.bytes(size);
    const std::string_view entries = r.since(entries_at);
    const size_t tally_size = r.u64();
    const size_t tally_at = r.at();
    r.bytes(tally_size);
    for (int list = 0; list < 2; ++list)
        for (uint64_t n = r.u64(); n > 0; --n) r.id();
    r.flag();
    for (uint64_t n = r.u64(); n > 0; --n)
        for (int field = 0; field < 6; ++field) r.u64();
    r.words();
    for (uint64_t n = r.u64(); n > 0; --n) {
        r.u64();
        r.words();
    }
    size_t last_order_at = 0;
    while (!r.done()) {
        last_order_at = r.at();
        if (r.words().empty()) last_order_at = 0;
    }
    auto id_at = [&](const Uuid& id) {
        const std::string_view bytes(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
        const size_t found = entries.find(bytes);
        if (found == std::string_view::npos) throw Error("no such contact in the record");
        return entries_at + found;
    };
    switch (damage.kind) {
        case RecordDamage::Kind::ContactTwice:
            std::memcpy(body.data() + id_at(damage.twin), damage.id.bytes.data(), damage.id.bytes.size());
            break;
        case RecordDamage::Kind::Statistics:
            // Each byte says another follows: no number of them ends.
            std::memset(body.data() + tally_at, 0xff, tally_size);
            break;
        case RecordDamage::Kind::Orders: {
            if (last_order_at == 0) throw Error("no located contact in the record");
            Reader count(std::string_view(body).substr(last_order_at));
            count.u64();
            const uint32_t beyond = UINT32_MAX;
            std::memcpy(body.data() + last_order_at + count.at(), &beyond, sizeof beyond);
            break;
        }
    }
    append_check(body, record_check_of);
    store::Transaction tx(c, store::Transaction::Begin::Immediate);
    write_pieces(c, body);
    tx.commit();
}

std::string packed_contribution(const statistics::Contribution& c) {
    Writer w;
    write_contribution(w, c);
    return std::move(w.out());
}

void FreeLargeRoom::operator()(std::byte* room) const { ::operator delete (room, std::align_val_t{kLargePage}); }

size_t EntryBlock::room_for(size_t reference_keys, size_t own_references, size_t news_references, size_t tally) {
    const size_t bytes =
        sizeof(Head) + reference_keys * sizeof(uint32_t) + (own_references + news_references) * sizeof(TextPair) + tally;
    return (bytes + 3) & ~size_t{3};
}

void EntryBlock::lay_out(std::byte* at, std::span<const uint32_t> reference_keys, std::span<const TextPair> own_references,
                         std::span<const TextPair> news_references, std::string_view tally) {
    const auto count = [](size_t n) {
        if (n > UINT32_MAX) throw Error("a contact too large for the log index");
        return static_cast<uint32_t>(n);
    };
    const Head head{count(reference_keys.size()), count(own_references.size()), count(news_references.size()),
                    count(tally.size())};
    const size_t keys_at = sizeof(Head), own_at = keys_at + reference_keys.size_bytes(),
                 news_at = own_at + own_references.size_bytes(), tally_at = news_at + news_references.size_bytes();
    std::memcpy(at, &head, sizeof head);
    if (!reference_keys.empty()) std::memcpy(at + keys_at, reference_keys.data(), reference_keys.size_bytes());
    if (!own_references.empty()) std::memcpy(at + own_at, own_references.data(), own_references.size_bytes());
    if (!news_references.empty()) std::memcpy(at + news_at, news_references.data(), news_references.size_bytes());
    if (!tally.empty()) std::memcpy(at + tally_at, tally.data(), tally.size());
}

EntryBlock::EntryBlock(std::span<const uint32_t> reference_keys, std::span<const TextPair> own_references,
                       std::span<const TextPair> news_references, std::string_view tally) {
    const size_t size = room_for(reference_keys.size(), own_references.size(), news_references.size(), tally.size());
    std::unique_ptr<std::byte[]> bytes = std::make_unique_for_overwrite<std::byte[]>(size);
    lay_out(bytes.get(), reference_keys, own_references, news_references, tally);
    bytes_ = reinterpret_cast<uintptr_t>(bytes.release());
}

EntryBlock::~EntryBlock() {
    if (bytes_ && !(bytes_ & kInRoom)) delete[] reinterpret_cast<std::byte*>(bytes_);
}

EntryBlock EntryBlock::in_room(const std::byte* at) {
    EntryBlock block;
    block.bytes_ = reinterpret_cast<uintptr_t>(at) | kInRoom;
    return block;
}

std::span<const uint32_t> EntryBlock::reference_keys() const {
    if (!bytes_) return {};
    return {reinterpret_cast<const uint32_t*>(bytes() + sizeof(Head)), head()->keys};
}

std::span<const TextPair> EntryBlock::own_references() const {
    if (!bytes_) return {};
    const size_t at = sizeof(Head) + head()->keys * sizeof(uint32_t);
    return {reinterpret_cast<const TextPair*>(bytes() + at), head()->own};
}

std::span<const TextPair> EntryBlock::news_references() const {
    if (!bytes_) return {};
    const size_t at = sizeof(Head) + head()->keys * sizeof(uint32_t) + head()->own * sizeof(TextPair);
    return {reinterpret_cast<const TextPair*>(bytes() + at), head()->news};
}

std::string_view EntryBlock::tally_bytes() const {
    if (!bytes_) return {};
    const Head& h = *head();
    const size_t at = sizeof(Head) + h.keys * sizeof(uint32_t) + (h.own + h.news) * sizeof(TextPair);
    return {reinterpret_cast<const char*>(bytes() + at), h.tally};
}

statistics::Contribution EntryBlock::unpack() const {
    Reader r(tally_bytes());
    try {
        return read_contribution(r);
    } catch (const Unreadable&) {
        // Only its own encoding is ever held: a failure here is a fault of the index.
        throw Error("the log index holds a damaged contribution");
    }
}

std::string IndexState::snapshot_text() const {
    await_search();
    await_orders();
    await_tally();
    auto write_entry = [this](Writer& w, size_t item) {
        // Text numbers are written one above their value, so that kNoText is 0.
        auto number = [&](uint32_t t) { w.u64(t == kNoText ? 0 : uint64_t{t} + 1); };
        const LogEntry& e = entries_[item];
        w.id(e.id);
        w.i64(e.rowid);
        w.i64(e.changed);
        w.u64(static_cast<uint64_t>(e.page));
        w.u64((e.contact ? 1u : 0u) | (e.live ? 2u : 0u) | (e.plain ? 4u : 0u) | (e.contest ? 8u : 0u));
        w.u64(e.text_size);
        w.u64(e.channels);
        w.text(query_.text(static_cast<uint32_t>(item)));
        if (auto found = remembered_.find(static_cast<uint32_t>(item)); found != remembered_.end()) {
            w.flag(true);
            w.text(found->second);
        } else {
            w.flag(false);
        }
        if (!e.contact) return;
        w.text(e.start);
        w.text(e.grid);
        for (uint32_t t : {e.call, e.station, e.mode, e.band_sort, e.band_key, e.mode_key, e.activity, e.activity_name})
            number(t);
        if (!e.live) return;
        for (uint32_t t : {e.main_call, e.group, e.entity, e.station_grid, e.mode_upper}) number(t);
        w.u64(e.block.reference_keys().size());
        for (uint32_t t : e.block.reference_keys()) number(t);
        w.u64(e.block.own_references().size());
        for (const auto& [program, code] : e.block.own_references()) number(program), number(code);
        const EntryNewsKeys& n = e.news_keys;
        w.u64(e.block.news_references().size());
        for (const auto& [key, program] : e.block.news_references()) number(key), number(program);
        for (uint32_t t : {n.dxcc, n.dxcc_band, n.dxcc_mode, n.grid, n.grid_band, n.zone, n.state}) number(t);
        w.u64((n.band ? 1u : 0u) | (n.mode ? 2u : 0u) | (n.vhf ? 4u : 0u));
        w.out().append(e.block.tally_bytes());
    };
    Writer w;
    w.u64(kSnapshotLayout);
    w.text(cty::country_table_version());
    write_stamp(w, stamp_);
    w.u64(texts_.size());
    for (size_t i = 0; i < texts_.size(); ++i) w.text(texts_.text(static_cast<uint32_t>(i)));
    std::vector<std::string> runs;
    for (size_t from = 0; from < entries_.size(); from += kEntryRun) {
        Writer run;
        for (size_t item = from; item < std::min(entries_.size(), from + kEntryRun); ++item) write_entry(run, item);
        runs.push_back(std::move(run.out()));
    }
    w.u64(entries_.size());
    w.u64(runs.size());
    for (const std::string& run : runs) w.u64(run.size());
    for (const std::string& run : runs) w.out().append(run);
    w.text(tally_.packed());
    w.u64(proof_contacts_.size());
    for (const Uuid& id : proof_contacts_) w.id(id);
    w.u64(file_confirmed_.size());
    for (const Uuid& id : file_confirmed_) w.id(id);
    // What an opening would otherwise put together again from the entries, most of its time at a
    // large log: the cells, each entry's cell, the news holders and the sorted orders.
    auto number = [&](uint32_t t) { w.u64(t == kNoText ? 0 : uint64_t{t} + 1); };
    w.flag(std::endian::native == std::endian::little);
    w.u64(cells_.size());
    for (const Cell& cell : cells_) {
        w.u64(static_cast<uint64_t>(cell.page));
        w.u64((cell.contact ? 1u : 0u) | (cell.confirmed ? 2u : 0u) | (cell.news ? 4u : 0u));
        for (uint32_t t : {cell.band, cell.mode, cell.activity, cell.name}) number(t);
    }
    std::vector<uint32_t> words(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) words[i] = entries_[i].cell;
    w.words(words);
    std::vector<uint32_t> keys;
    keys.reserve(holders_.size());
    for (const auto& [key, holders] : holders_) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    w.u64(keys.size());
    for (uint32_t key : keys) {
        w.u64(key);
        w.words(holders_.at(key));
    }
    auto write_order = [&](const auto& order) {
        words.clear();
        order.each([&](uint32_t item) { words.push_back(item); });
        w.words(words);
    };
    for (const Order& o : orders_) write_order(o);
    write_order(grid_order_);
    append_check(w.out(), record_check_of);
    return std::move(w.out());
}

bool IndexState::load_snapshot(store::Connection& c, const LogIndexStamp& now) {
    // Room for every entry at once (growing one by one moved each entry many times over), made
    // and faulted in on a thread of its own while the rest of the record is read: after the
    // reading, on one thread, it was a fifth of an opening. A large record's first piece tells
    // how many entries it holds before the other pieces are read; the room is made then when
    // the store holds rows enough for them (the record's check, which would otherwise vouch for
    // the count, comes only after every piece), else once the record is read and checked.
    struct Rooming {
        std::thread thread;
        std::exception_ptr failed;
        uint64_t count = 0;
        ~Rooming() {
            if (thread.joinable()) thread.join();
        }
    } rooming;
    // The views changed since the record, which the catch-up after the reading takes in: their
    // room is made with the entries', which a catch-up making it would move every entry for.
    // (Counted again for a cursor other than the one a first piece, not yet checked, named.)
    std::optional<std::pair<int64_t, uint64_t>> past;
    auto views_past = [&](int64_t cursor) {
        if (!past || past->first != cursor) {
            store::Statement lag = c.prepare("SELECT count(*) FROM views WHERE changed > ?");
            lag.bind_int64(1, cursor);
            past = {cursor, lag.step() ? static_cast<uint64_t>(lag.integer(0)) : 0};
        }
        return past->second;
    };
    auto make_entries_room = [this, &rooming](uint64_t count, uint64_t spare) {
        rooming.count = count;
        rooming.thread = std::thread([this, count, spare, &rooming] {
            try {
                make_room(count + spare);
                advise_large_pages(entries_.data(), count * sizeof(LogEntry));
                populate(entries_.data(), count * sizeof(LogEntry));
                entries_.resize(count);
            } catch (...) {
                rooming.failed = std::current_exception();
            }
        });
    };
    // What the header names, when it is of this program and of a state the change feed follows.
    struct Head {
        LogIndexStamp saved;
        std::vector<std::string_view> texts;
        uint64_t count = 0;
    };
    auto read_head = [&](Reader& r, size_t record_size) -> std::optional<Head> {
        if (r.u64() != kSnapshotLayout || r.text() != cty::country_table_version()) return std::nullopt;
        Head head;
        head.saved = read_stamp(r);
        if (!same_but_cursor(head.saved, now) || head.saved.cursor > now.cursor || !marked(c, head.saved.lineage))
            return std::nullopt;
        const uint64_t texts = r.u64();
        // Each text takes at least its length's byte: a count the bytes left cannot hold is not
        // believed (a first piece, not yet checked, names no more than it holds).
        if (texts > r.left()) throw Unreadable{};
        // Numbered on a thread of their own below, beside the entries, which hold only their numbers.
        head.texts.resize(texts);
        for (std::string_view& t : head.texts) t = r.text();
        head.count = r.u64();
        // Each entry holds at least its 16-byte id: a count the record cannot hold is not believed.
        if (head.count > std::numeric_limits<uint32_t>::max() / 2 || head.count > record_size / 16) throw Unreadable{};
        return head;
    };
    // The statistics, which follow the entries' runs, unpacked from the record's tail as soon as
    // it is in (read before the runs), on a thread of their own: begun after the whole record,
    // they ended after the entries were put together, and a read of the statistics right after
    // opening waited for them. Taken only where the checked record holds them at the same place.
    size_t tail_at = 0;
    std::string early_home;
    std::future<std::optional<statistics::Tally>> early_tally;
    auto first_piece = [&](std::string_view piece, size_t record_size) -> size_t {
        try {
            Reader r(piece);
            const std::optional<Head> head = read_head(r, record_size);
            if (!head) return 0;
            try {
                const uint64_t runs = r.u64();
                if (runs == (head->count + kEntryRun - 1) / kEntryRun) {
                    uint64_t end = 0;
                    for (uint64_t run = 0; run < runs; ++run) {
                        const uint64_t size = r.u64();
                        if (size > record_size) throw Unreadable{};
                        end += size;
                        if (end > record_size) throw Unreadable{};
                    }
                    end += r.at();
                    if (end < record_size) {
                        tail_at = static_cast<size_t>(end);
                        early_home = head->saved.home;
                    }
                }
            } catch (const Unreadable&) {
                // Runs named past this piece: the statistics are unpacked after the record.
            }
            store::Statement rows = c.prepare("SELECT IFNULL(MAX(rowid), 0) FROM views");
            if (!rows.step() || head->count > static_cast<uint64_t>(rows.integer(0))) return tail_at;
            reset();
            make_entries_room(head->count, views_past(head->saved.cursor));
        } catch (const std::exception&) {
            // Left for the reading of the whole record, which says what fails.
        } catch (const Unreadable&) {
        }
        return tail_at;
    };
    auto tail_read = [&](std::shared_ptr<char[]> data, size_t size) {
        if (tail_at == 0 || tail_at >= size) return;
        early_tally =
            std::async(std::launch::async,
                       [data = std::move(data), size, at = tail_at, home = early_home]() -> std::optional<statistics::Tally> {
                           std::string_view packed;
                           try {
                               Reader r(std::string_view(data.get(), size).substr(at));
                               packed = r.text();
                           } catch (const Unreadable&) {
                               return std::nullopt;
                           }
                           return statistics::Tally::unpacked(packed, home);
                       });
    };
    // A failure once the room is being made leaves the index as empty as it was.
    auto refused = [&] {
        if (rooming.thread.joinable()) {
            rooming.thread.join();
            reset();
        }
        return false;
    };
    std::optional<RecordBytes> record;
    std::shared_ptr<RecordBytes> kept;  // the record's bytes, once the statistics share them
    try {
        store::Statement exists = c.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='log_index_cache'");
        if (!exists.step()) return false;
        record = read_record(
            c, [this] { check_stop(); }, first_piece, tail_read);
    } catch (const std::exception&) {
        return refused();
    }
    if (!record) return refused();
    const std::optional<std::string_view> body = checked_record(*record);
    if (!body) return refused();
    try {
        Reader r(*body);
        std::optional<Head> head = read_head(r, body->size());
        if (!head) return refused();
        const LogIndexStamp saved = std::move(head->saved);
        const uint64_t texts = head->texts.size();
        std::vector<std::string_view> text_views = std::move(head->texts);
        const uint64_t count = head->count;
        if (!rooming.thread.joinable()) {
            reset();
            make_entries_room(count, views_past(saved.cursor));
        } else if (rooming.count != count) {
            throw Unreadable{};
        }
        // The runs' sizes, then the runs: each is read on its own into its own entries.
        const uint64_t runs = r.u64();
        if (runs != (count + kEntryRun - 1) / kEntryRun) throw Unreadable{};
        std::vector<uint64_t> sizes(runs);
        for (uint64_t& size : sizes) size = r.u64();
        std::vector<std::string_view> run_bytes(runs);
        for (uint64_t run = 0; run < runs; ++run) run_bytes[run] = r.bytes(sizes[run]);
        // The statistics as they were counted: counting them again from every contact was most
        // of an opening's processor time.
        const size_t tally_field_at = r.at();
        const std::string_view tally_bytes = r.text();
        // The statistics unpacked early read these same bytes, now checked.
        std::future<std::optional<statistics::Tally>> early;
        if (early_tally.valid() && tally_field_at == tail_at) early = std::move(early_tally);
        // What follows the entries is read before them, the entries' bytes being counted.
        std::vector<Uuid> proofs, file_marks;
        for (uint64_t n = r.u64(); n > 0; --n) proofs.push_back(r.id());
        for (uint64_t n = r.u64(); n > 0; --n) file_marks.push_back(r.id());
        // The cells, each entry's cell, the news holders and the sorted orders, as they were held.
        if (r.flag() != (std::endian::native == std::endian::little)) throw Unreadable{};
        auto stored_number = [&] {
            const uint32_t t = r.small(texts + 1);
            return t == 0 ? kNoText : t - 1;
        };
        const uint64_t cell_count = r.u64();
        if (cell_count > body->size()) throw Unreadable{};
        std::vector<Cell> cells(cell_count);
        for (Cell& cell : cells) {
            cell.page = static_cast<Page>(r.small(3));
            const uint32_t flags = r.small(8);
            cell.contact = flags & 1;
            cell.confirmed = flags & 2;
            cell.news = flags & 4;
            for (uint32_t* t : {&cell.band, &cell.mode, &cell.activity, &cell.name}) *t = stored_number();
        }
        std::vector<uint32_t> entry_cells = r.words();
        if (entry_cells.size() != count) throw Unreadable{};
        // The news holders and the orders are copied out of the record by the parts that put
        // them in, side by side, rather than here on one thread.
        const uint64_t keys = r.u64();
        if (keys > texts) throw Unreadable{};
        std::vector<std::pair<uint32_t, Reader::Words>> held(keys);
        for (auto& [key, holders] : held) {
            key = r.small(texts);
            holders = r.word_bytes();
            if (holders.size() == 0) throw Unreadable{};
        }
        std::vector<Reader::Words> sorted(orders_.size() + 1);
        for (Reader::Words& order : sorted) order = r.word_bytes();
        if (!r.done()) throw Unreadable{};
        for (size_t i = 0; i < cells.size(); ++i)
            if (!cell_ids_.emplace(cells[i].key(), static_cast<uint32_t>(i)).second) throw Unreadable{};  // a cell twice
        cells_ = std::move(cells);
        // Behind the record by no more than a catch-up that leaves it as it is (kRecordLag), the
        // search texts and the orders but the one by time are put together behind the opening
        // as at the record's state: the changes followed meanwhile go to the texts they are made
        // from and into the orders once each is in. Counted before the receipts' thread takes the
        // connection.
        const bool at_record = saved.cursor == now.cursor;
        const bool put_behind = at_record || views_past(saved.cursor) <= kRecordLag;
        // The receipts, read from the store and parsed on a thread of their own beside the entries,
        // which read none of them: read before the entries, at a log with many receipts they held
        // them back by a twentieth of the opening. Nothing else here reads through the connection.
        bool received = false;
        std::thread receiving([&] {
            try {
                const std::optional<std::string> receipts =
                    saved.receipts_version ? store::get_json_text(c, store::Table::meta, store::meta_keys::qrz_receipts)
                                           : saved.receipts;
                receipts_ = receipts ? store::parse_qrz_receipts(*receipts) : std::map<Uuid, store::qrz::Receipt>{};
                received = true;
            } catch (...) {
                received = false;
            }
        });
        // The texts and the marks, likewise.
        bool numbered = false;
        std::thread numbering([&] {
            try {
                numbered = texts_.fill(text_views);
                proof_contacts_.insert(proofs.begin(), proofs.end());
                file_confirmed_.insert(file_marks.begin(), file_marks.end());
            } catch (...) {
                numbered = false;
            }
        });
        // The statistics, with their distances from home, on a thread of their own: beside the
        // numbering, they made its thread end after everything else at a million contacts. At or near
        // the state the record names nothing but the statistics' reads needs them, and the opening
        // does not wait for them either (their reads and every change do; the changes the catch-up
        // follows meanwhile are taken in after them, tally_pending_).
        bool counted = put_behind;
        std::thread counting;
        if (put_behind) {
            // The record's bytes are held by them too, and let go by whichever of the opening and
            // their thread ends last, so that freeing a large record does not hold the first reads
            // back.
            kept = std::make_shared<RecordBytes>(std::move(*record));
            tally_ready_ =
                std::async(std::launch::async, [this, kept, tally_bytes, home = saved.home, early = std::move(early)]() mutable {
                    std::optional<statistics::Tally> tally;
                    try {
                        wait_while_tally_held();
                        tally = early.valid() ? early.get() : statistics::Tally::unpacked(tally_bytes, home);
                    } catch (...) {
                        kept.reset();
                        throw;
                    }
                    kept.reset();
                    if (!tally) return false;
                    tally_ = std::move(*tally);
                    return true;
                }).share();
        } else {
            counting = std::thread([&] {
                try {
                    std::optional<statistics::Tally> tally =
                        early.valid() ? early.get() : statistics::Tally::unpacked(tally_bytes, saved.home);
                    if (!tally) return;
                    tally_ = std::move(*tally);
                    counted = true;
                } catch (...) {
                    counted = false;
                }
            });
        }
        struct Join {
            std::thread& thread;
            ~Join() {
                if (thread.joinable()) thread.join();
            }
        } join_receiving{receiving}, join_numbering{numbering}, join_counting{counting};
        rooming.thread.join();
        if (rooming.failed) std::rethrow_exception(rooming.failed);
        // Reading the entries back is about half of the opening's work, putting them together
        // the other half: the progress says so, as a build says how many views it has read.
        auto report = [&](uint64_t done) {
            if (progress_) (*progress_)(done, count);
        };
        report(0);
        std::vector<std::string_view> query_texts(count);
        // Which entries are live, one byte each: the news holders are checked against it, not
        // against entries scattered over a large log's memory.
        std::vector<uint8_t> live(count);
        // Each run's, and each run's named cells below, apart from the next run's: the runs
        // beside each other are read by different threads.
        std::vector<Apart<std::vector<std::pair<uint32_t, std::string_view>>>> remembered(runs);
        std::atomic<uint64_t> read{0};
        // Each entry takes its cell as it is read, while it is at hand (a pass of its own over the
        // entries after them was a tenth of the opening's work), each decoder counting into counts
        // of its own, and each run keeping its named cells' rowids in the entries' order; both
        // put together after.
        const size_t decoders = workers_beside(count, kEntryRun);
        std::vector<std::vector<uint64_t>> cell_counts(decoders, std::vector<uint64_t>(cells_.size(), 0));
        block_rooms_.resize(decoders);
        std::vector<BlockRooms> block_rooms;
        for (auto& rooms : block_rooms_) block_rooms.emplace_back(rooms);
        std::vector<Apart<std::vector<std::pair<uint32_t, int64_t>>>> cell_named(runs);
        auto take_cell = [&](uint32_t item, LogEntry& e, std::vector<uint64_t>& counted,
                             std::vector<std::pair<uint32_t, int64_t>>& named) {
            const uint32_t at = entry_cells[item];
            if (at >= cells_.size()) throw Unreadable{};
            const Cell& cell = cells_[at];
            const bool fits =
                cell.page == e.page && cell.contact == e.contact && cell.confirmed == (e.channels != 0) &&
                (e.contact ? cell.band == e.band_key && cell.mode == e.mode_key && cell.activity == e.activity &&
                                 cell.name == e.activity_name
                           : cell.band == kNoText && cell.mode == kNoText && cell.activity == kNoText && cell.name == kNoText);
            if (!fits) throw Unreadable{};
            e.cell = at;
            e.news = cell.news;
            counted[at] += 1;
            if (cell.name != kNoText) named.emplace_back(at, e.rowid);
        };
        auto read_run = [&](size_t run, size_t decoder, bool reports) {
            Reader r(run_bytes[run]);
            auto number = [&] {
                const uint32_t t = r.small(texts + 1);
                return t == 0 ? kNoText : t - 1;
            };
            std::vector<uint32_t> keys;
            std::vector<TextPair> own, news_refs;
            const uint32_t from = static_cast<uint32_t>(run * kEntryRun);
            const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(count, from + kEntryRun));
            BlockRooms& rooms = block_rooms[decoder];
            std::vector<uint64_t>& counted = cell_counts[decoder];
            std::vector<std::pair<uint32_t, int64_t>>& named = cell_named[run].value;
            check_stop();
            // One entry read into `e`; its cell taken after.
            auto read_entry = [&](uint32_t item, LogEntry& e) {
                e.id = r.id();
                e.rowid = r.i64();
                e.changed = r.i64();
                e.page = static_cast<Page>(r.small(3));
                const uint32_t flags = r.small(16);
                e.contact = flags & 1;
                e.live = flags & 2;
                e.plain = flags & 4;
                e.contest = flags & 8;
                e.text_size = r.small(uint64_t{UINT32_MAX} + 1);
                e.channels = static_cast<uint8_t>(r.small(32));
                query_texts[item] = r.text();
                if (r.flag()) remembered[run].value.emplace_back(item, r.text());
                if (e.live && !e.contact) throw Unreadable{};
                live[item] = e.live;
                if (!e.contact) return;
                e.start.assign(r.text());
                e.grid.assign(r.text());
                for (uint32_t* t :
                     {&e.call, &e.station, &e.mode, &e.band_sort, &e.band_key, &e.mode_key, &e.activity, &e.activity_name})
                    *t = number();
                if (!e.live) return;
                for (uint32_t* t : {&e.main_call, &e.group, &e.entity, &e.station_grid, &e.mode_upper}) *t = number();
                keys.clear();
                own.clear();
                news_refs.clear();
                for (uint64_t n = r.u64(); n > 0; --n) keys.push_back(number());
                for (uint64_t n = r.u64(); n > 0; --n) {
                    const uint32_t program = number();
                    own.push_back({program, number()});
                }
                EntryNewsKeys& k = e.news_keys;
                for (uint64_t n = r.u64(); n > 0; --n) {
                    const uint32_t key = number();
                    news_refs.push_back({key, number()});
                }
                for (uint32_t* t : {&k.dxcc, &k.dxcc_band, &k.dxcc_mode, &k.grid, &k.grid_band, &k.zone, &k.state}) *t = number();
                const uint32_t news = r.small(8);
                k.band = news & 1;
                k.mode = news & 2;
                k.vhf = news & 4;
                const size_t tally_at = r.at();
                skip_contribution(r);
                const std::string_view tally = r.since(tally_at);
                std::byte* at = rooms.take(EntryBlock::room_for(keys.size(), own.size(), news_refs.size(), tally.size()));
                EntryBlock::lay_out(at, keys, own, news_refs, tally);
                e.block = EntryBlock::in_room(at);
            };
            for (uint32_t item = from; item < to; ++item) {
                LogEntry& e = entries_[item];
                read_entry(item, e);
                take_cell(item, e, counted, named);
            }
            if (!r.done()) throw Unreadable{};
            const uint64_t done = read.fetch_add(to - from) + (to - from);
            if (reports) report(done / 2);
        };
        // Each thread takes the next run as it ends its last, so that one the machine holds back
        // keeps the others waiting a run at most (in equal shares, for the whole of its share).
        // Only the first thread reports, so that the progress never goes back.
        std::atomic<size_t> next_run{0};
        run_ranges(decoders, decoders, [&](size_t decoder, size_t, size_t) {
            for (size_t run = next_run++; run < runs; run = next_run++) read_run(run, decoder, decoder == 0);
        });

        // The rest as a first build puts it together.
        check_stop();
        report(count / 2);
        // The map's stations and the counts no table read looks at wait for the catch-up to end
        // (lay_out_stations_behind).
        stations_deferred_ = true;
        counts_deferred_ = true;
        // The entries by id, on all the threads at once: one thread took a tenth of an opening. At
        // the state the record names the catch-up looks nothing up by id, and they are filled
        // behind it (lay_out_stations_behind), so that the table's first reads do not wait for them.
        if (at_record) ids_deferred_ = true;
        else if (!by_id_.fill(count, workers_beside(count, 1 << 15))) throw Unreadable{};  // a contact twice
        // A read of the map waiting for the opening has its stations counted from here on, beside
        // the rest: they need only the entries and the texts, and at the state the record names
        // nothing changes them before the catch-up ends.
        if (at_record && map_wanted()) {
            numbering.join();
            if (!numbered) throw Unreadable{};
            count_stations_now();
        }
        // The parts that remain, each touching what no other touches, taken by a few threads
        // as each ends its last, the longest first. Whatever does not fit the entries read (a
        // cell of other facets, an item out of range or twice, a contact twice) stops the
        // reading. At the state the record names, the search texts and the orders but the one
        // by time are put together behind the opening (await_search): the first pages by time
        // do not read them, and they were half of this work.
        struct Behind {
            std::shared_ptr<RecordBytes> kept;  // what the search texts point into
            std::vector<std::string_view> query_texts;
            std::vector<Reader::Words> sorted;
            std::vector<uint32_t> entry_cells;
            std::deque<std::string> own_texts;  // the texts of the changes followed past the record
        };
        auto behind = std::make_shared<Behind>();
        const size_t by_time = static_cast<size_t>(RowsSort::Time);
        // One order's part: its items checked against the entries and put in.
        // `moved`: the items a catch-up past the record moved meanwhile (sorted, once each), which
        // the record holds at their old places: taken out, and put in where they now belong.
        auto order_part = [this, count](size_t o, const Reader::Words& stored, const std::vector<uint32_t>& cells_of,
                                        const std::vector<uint32_t>& moved) {
            const bool grid = o == orders_.size();
            std::vector<uint32_t> items = stored.words();
            std::vector<bool> seen(count);
            for (uint32_t item : items) {
                if (item >= count || seen[item]) throw Unreadable{};
                seen[item] = true;
            }
            const auto held = [&](uint32_t item) { return !grid || (entries_[item].contact && !entries_[item].grid.empty()); };
            std::vector<bool> was_moved;
            if (!moved.empty()) {
                was_moved.resize(count);
                for (uint32_t item : moved)
                    if (item < count) was_moved[item] = true;
                std::erase_if(items, [&](uint32_t item) { return was_moved[item]; });
            }
            // Each order holds every entry, the grid's those with a locator: looked at in the
            // entries' own order, which a large log's memory serves many times faster than the
            // order's. (The cells' part checks every entry's cell.)
            for (uint32_t item = 0; item < count; ++item)
                if ((was_moved.empty() || !was_moved[item]) && seen[item] != held(item)) throw Unreadable{};
            if (grid) grid_order_.assign(items);
            else orders_[o].assign(items, [&](uint32_t item) { return cells_of[item]; });
            std::vector<uint32_t>().swap(items);
            for (uint32_t item : moved) {
                if (item >= entries_.size()) throw Unreadable{};
                if (!held(item)) continue;
                if (grid) grid_order_.insert(item);
                else orders_[o].insert(item);
            }
        };
        std::vector<std::function<void()>> parts;
        // The cells take their counts and their named contacts' rowids.
        parts.emplace_back([&] {
            for (const std::vector<uint64_t>& counted : cell_counts)
                for (size_t at = 0; at < cells_.size(); ++at) cells_[at].count += counted[at];
            // In the entries' order, which is near the rowids' own: each put in at the end.
            for (const auto& run : cell_named)
                for (const auto& [at, rowid] : run.value) cells_[at].named.insert(cells_[at].named.end(), rowid);
        });
        // The orders take their items, counted by the cells the record gives them (which the
        // entries are found to hold, or the reading stops).
        for (size_t o = 0; o < sorted.size(); ++o)
            if (!put_behind || o == by_time) parts.emplace_back([&, o] { order_part(o, sorted[o], entry_cells, {}); });
        // The news holders go in, and the trash's remembered texts.
        parts.emplace_back([&] {
            holders_.reserve(held.size());
            for (const auto& [key, stored] : held) {
                std::vector<uint32_t> holders = stored.words();
                for (uint32_t item : holders)
                    if (item >= count || !live[item]) throw Unreadable{};
                if (!holders_.emplace(key, std::move(holders)).second) throw Unreadable{};
            }
            for (const auto& run : remembered)
                for (const auto& [item, text] : run.value) remembered_[item] = std::string(text);
        });
        if (!put_behind) parts.emplace_back([&] { query_.fill(query_texts); });
        std::atomic<size_t> next{0};
        const size_t takers = std::min<size_t>(parts.size(), workers_beside(count, kParseRange));
        run_ranges(takers, takers, [&](size_t, size_t, size_t) {
            for (size_t part = next++; part < parts.size(); part = next++) parts[part]();
        });
        // What is put together behind the opening takes what it reads, once the parts above are done with it.
        if (put_behind) {
            behind->kept = kept;
            behind->query_texts = std::move(query_texts);
            behind->sorted = std::move(sorted);
            behind->entry_cells = std::move(entry_cells);
            const size_t workers = workers_beside(count, kParseRange);
            early_query_ = std::shared_ptr<const std::vector<std::string_view>>(behind, &behind->query_texts);
            search_behind_ = [this, behind, workers] {
                query_.fill(behind->query_texts, workers);
                std::lock_guard lock(early_query_mutex_);
                early_query_.reset();
            };
            search_text_behind_ = [behind](uint32_t item, std::string_view text) {
                std::vector<std::string_view>& texts = behind->query_texts;
                if (item >= texts.size()) texts.resize(item + 1);
                texts[item] = behind->own_texts.emplace_back(text);
            };
            orders_pending_ = true;
            tally_pending_ = !at_record;
            // Each order is said ready as it is put in, so that a sort waits for its own alone.
            auto promised = std::make_shared<std::vector<std::promise<void>>>(behind->sorted.size());
            for (size_t o = 0; o < behind->sorted.size(); ++o)
                if (o != by_time) order_ready_[o] = (*promised)[o].get_future().share();
            orders_behind_ = [this, behind, promised, order_part, by_time, workers] {
                std::vector<uint32_t> moved = std::move(moved_behind_);
                moved_behind_.clear();
                std::sort(moved.begin(), moved.end());
                moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
                std::vector<size_t> later;
                for (size_t o = 0; o < behind->sorted.size(); ++o)
                    if (o != by_time) later.push_back(o);
                std::atomic<size_t> next{0};
                std::atomic<bool> unfit{false};
                const size_t takers = std::min<size_t>(later.size(), workers);
                run_ranges(takers, takers, [&](size_t, size_t, size_t) {
                    for (size_t part = next++; part < later.size(); part = next++) {
                        const size_t o = later[part];
                        std::promise<void>& ready = (*promised)[o];
                        try {
                            order_part(o, behind->sorted[o], behind->entry_cells, moved);
                            if (o < orders_.size()) orders_[o].settle();
                            else grid_order_.settle();
                            ready.set_value();
                        } catch (const Unreadable&) {
                            unfit = true;
                            ready.set_exception(std::make_exception_ptr(OrdersUnfit{}));
                        } catch (...) {
                            ready.set_exception(std::current_exception());
                            throw;
                        }
                    }
                });
                if (unfit) throw OrdersUnfit{};
            };
        }
        if (numbering.joinable()) numbering.join();
        receiving.join();
        if (counting.joinable()) counting.join();
        if (!numbered || !received || !counted) throw Unreadable{};  // a text twice, or statistics or receipts unreadable
        for (Order& o : orders_) o.settle();
        grid_order_.settle();
        home_ = saved.home;
        stamp_ = saved;
        built_ = true;
        from_record_ = true;
        builds_ = 1;
        report(count);
        return true;
    } catch (const Unreadable&) {
    } catch (const std::exception&) {
    }
    // Not of this program, or damaged: a build replaces it.
    if (rooming.thread.joinable()) rooming.thread.join();
    reset();
    return false;
}

void IndexState::save_snapshot(store::Connection& c) const {
    const std::string record = snapshot_text();
    ensure_table(c);
    store::Transaction tx(c, store::Transaction::Begin::Immediate);
    write_pieces(c, record);
    if (!stamp_.lineage.empty()) {
        store::Statement mark = c.prepare(
            "INSERT OR REPLACE INTO log_index_marks (lineage, at) VALUES (?, (SELECT IFNULL(MAX(at), 0) + 1 FROM "
            "log_index_marks))");
        mark.bind_text(1, stamp_.lineage);
        mark.step();
        store::Statement prune = c.prepare("DELETE FROM log_index_marks WHERE at <= (SELECT MAX(at) FROM log_index_marks) - ?");
        prune.bind_int64(1, kKeptMarks);
        prune.step();
    }
    tx.commit();
}

void IndexState::save_opening_page(store::Connection& c) const {
    RowsRequest first;
    first.page = RowsPage::Active;
    first.sort = RowsSort::Time;
    first.descending = true;
    first.limit = kOpeningRows;
    const RowsPageParts parts = rows_parts(c, first);
    Writer w;
    w.u64(kOpeningLayout);
    w.text(cty::country_table_version());
    write_stamp(w, stamp_);
    w.u64(parts.total);
    w.u64(parts.rows.size());
    for (const RowsPageParts::Row& row : parts.rows) {
        w.id(row.id);
        w.i64(row.rowid);
        w.flag(row.plain);
        w.u64(row.marks);
        w.flag(row.news.has_value());
        if (row.news) {
            w.u64(row.news->size());
            for (const std::string& kind : *row.news) w.text(kind);
        }
        w.optional_text(row.remembered);
    }
    write_counts(w, parts.bands);
    write_counts(w, parts.modes);
    write_counts(w, parts.activities);
    w.u64(parts.labels.size());
    for (const auto& [activity, name] : parts.labels) {
        w.text(activity);
        w.text(name);
    }
    append_check(w.out());
    c.exec("CREATE TABLE IF NOT EXISTS log_index_opening (id INTEGER PRIMARY KEY CHECK (id = 0), data BLOB NOT NULL)");
    // Written after every change, so without a flush of its own: the page goes into the file with
    // the state it names, and a power cut that takes it leaves an older page, which that state
    // no longer matches.
    int64_t synchronous = 2;
    {
        store::Statement mode = c.prepare("PRAGMA synchronous");
        if (mode.step()) synchronous = mode.integer(0);
    }
    c.exec("PRAGMA synchronous=NORMAL");
    try {
        store::Statement st = c.prepare("INSERT OR REPLACE INTO log_index_opening (id, data) VALUES (0, ?)");
        st.bind_blob(1, w.out());
        st.step();
    } catch (...) {
        c.exec("PRAGMA synchronous=" + std::to_string(synchronous));
        throw;
    }
    c.exec("PRAGMA synchronous=" + std::to_string(synchronous));
}

std::optional<OpeningPage> read_opening_page(store::Connection& c) {
    std::string record;
    try {
        // A file without the table (older, or never built) fails to prepare the statement.
        store::Statement st = c.prepare("SELECT data FROM log_index_opening WHERE id = 0");
        if (!st.step()) return std::nullopt;
        record = st.blob_view(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<std::string_view> body = checked(record);
    if (!body) return std::nullopt;
    try {
        Reader r(*body);
        if (r.u64() != kOpeningLayout || r.text() != cty::country_table_version()) return std::nullopt;
        OpeningPage page;
        page.stamp = read_stamp(r);
        RowsPageParts& parts = page.parts;
        parts.total = r.u64();
        const uint64_t rows = r.u64();
        if (rows > kOpeningRows || rows > parts.total) return std::nullopt;
        parts.rows.reserve(rows);
        for (uint64_t i = 0; i < rows; ++i) {
            RowsPageParts::Row& row = parts.rows.emplace_back();
            row.id = r.id();
            row.rowid = r.i64();
            row.plain = r.flag();
            row.marks = static_cast<uint8_t>(r.small(256));
            if (r.flag()) {
                row.news.emplace();
                for (uint64_t n = r.u64(); n > 0; --n) row.news->emplace_back(r.text());
            }
            row.remembered = r.optional_text();
        }
        parts.bands = read_counts(r);
        parts.modes = read_counts(r);
        parts.activities = read_counts(r);
        for (uint64_t n = r.u64(); n > 0; --n) {
            std::string activity(r.text());
            parts.labels[std::move(activity)] = std::string(r.text());
        }
        if (!r.done()) return std::nullopt;
        return page;
    } catch (const Unreadable&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace vantrel::log_index
