#pragma once
// The WSJT-X contacts received and not yet stored in the log, kept in a file of the logbook's
// folder ("wsjtx-spool") from the moment they arrive. WSJT-X counts a contact logged once it has
// sent the datagram, so each one is on disk before anything else is done with it, and what a
// stop, a kill or a crash leaves here is stored at the next start.
//
// The file is a sequence of records, each a magic, a kind, a length, a check of the kind and
// payload, and the payload: an entry (one Logged ADIF text with the id of its first contact and
// its time of arrival), or the mark that an entry is in the log. A record cut short or failing
// its check ends the file there: a kill in the middle of a write leaves the entries before it.
// The file keeps its room once grown: after the last record come an end record and zeros, and
// each record is written over them in place, so that its flush changes no size and writes no
// metadata (a busy disk delays those most). It is marked empty once nothing waits (cut back to
// kSpoolKeptRoom after a burst), and written afresh when marks outgrow the entries, each time
// after the log's own file is flushed: the log takes the entries' contacts without a disk flush
// of its own, the spool's standing for it.
//
// One process keeps a logbook's spool at a time (a lock on the file); the receiving and the
// storing thread share one spool object.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <map>
#include <vector>

#include "base/error.h"
#include "base/file_read.h"
#include "base/uuid.h"

namespace vantrel::wsjtx {

inline constexpr std::string_view kSpoolFile = "wsjtx-spool";
// The most entries, and bytes of their texts, kept waiting: far past an evening's contacts
// behind a log that takes none.
inline constexpr size_t kMaxSpoolEntries = 2000;
inline constexpr size_t kMaxSpoolBytes = size_t{16} << 20;
// The most of the file that is read: a spool written afresh whenever its marks outgrow its
// entries never comes near it.
inline constexpr uint64_t kMaxSpoolFileBytes = uint64_t{64} << 20;
inline constexpr std::string_view kDamagedSpoolFile = "wsjtx-spool.damaged";
// The most room an emptied spool keeps: an evening's contacts stored one by one need a few kB.
inline constexpr uint64_t kSpoolKeptRoom = uint64_t{64} << 10;

// What reading the spool found that the operator should know of.
struct SpoolNote {
    // Linked: the spool was a link to a regular file of the logbook's folder, read and set aside;
    // Unwritable: the file was read but cannot be written, so it cannot be cleared either.
    enum class Kind { Damaged, NotRegular, TooLarge, SetAsideFailed, Linked, Unwritable };
    Kind kind = Kind::Damaged;
    uint32_t records = 0;                  // Damaged: how many stretches of damaged bytes; Unwritable: entries read
    uint64_t size = 0;                     // TooLarge: the file's size
    FileKind file_kind = FileKind::Other;  // NotRegular
    std::filesystem::path where;           // where the bytes or the file were put
    int error_number = 0;                  // SetAsideFailed, Unwritable
    std::filesystem::path target;          // Linked: the file the link led to
};
// A system failure (errno) met while keeping the spool, in words in the interface's language.
std::string spool_system_text(int error_number);
// The note in the interface's language.
std::string spool_note_text(const SpoolNote& note);

struct SpoolEntry {
    Uuid id;                  // the id of the text's first contact; the next ones count up from it
    int64_t received_at = 0;  // Unix seconds
    std::string client;
    std::string adif;
    std::string partner;  // the QSO Logged datagram of its contact, as received; empty when none came
};

// Why an entry was not kept.
class SpoolRefused : public Error {
public:
    enum class Reason { Full, System, Held };
    SpoolRefused(Reason reason, int error_number, std::string message)
        : Error(std::move(message)), reason_(reason), errno_(error_number) {}
    Reason reason() const { return reason_; }
    int error_number() const { return errno_; }

private:
    Reason reason_;
    int errno_;
};

// The id of record `k` of a text whose first contact has `first`.
Uuid spool_contact_id(const Uuid& first, uint32_t k);

class WsjtxSpool {
public:
    // The spool of `folder`, with what waits in it read (a torn tail cut off). A file that cannot
    // be opened or is held by another process leaves the spool closed: it is opened again at the
    // next entry, which fails with the reason while it cannot be.
    explicit WsjtxSpool(std::filesystem::path folder);
    WsjtxSpool(const WsjtxSpool&) = delete;
    WsjtxSpool& operator=(const WsjtxSpool&) = delete;
    ~WsjtxSpool();

    // What waited in the file when it was opened, oldest first, each once (a file opened only
    // at a later entry gives its waiting ones then).
    std::vector<SpoolEntry> take_waiting();
    // Appends the entry and flushes it to disk; throws SpoolRefused past the bounds or when the
    // file cannot be written (nothing of the entry is then left in it).
    void keep(const SpoolEntry& entry);
    // The entry's contacts are in the log: it leaves the spool. Its mark is written (not
    // flushed) only after the log's own file is flushed, at `settle` or on closing; a mark
    // lost is left for the next start, whose duplicate check knows the entry's contacts. Its
    // bytes stay in the file until `settle`.
    void stored(const Uuid& id);
    // Once nothing waits, or the stored entries outgrow the waiting ones: flushes the log's
    // write-ahead file, then marks the file empty (its room kept) or writes it afresh; else
    // flushes it and writes the stored entries' marks. The contacts of a kept entry are
    // committed without a flush of their own, since the spool holds them on disk until this one.
    void settle();
    // Keeps the QSO Logged datagram of a waiting entry beside it, flushed to disk; false when the
    // entry is not waiting or the datagram cannot be kept.
    bool keep_partner(const Uuid& id, std::string_view datagram);
    size_t waiting() const;
    // What reading the file found, each once.
    std::vector<SpoolNote> take_notes();
    // Why the file is not open (errno; EWOULDBLOCK: another process keeps it), or 0 while it is.
    int closed_because() const { return closed_because_.load(); }
    // Opens the file if it is not open yet (what it holds is then waiting to be taken).
    void retry_open();
    std::filesystem::path path() const { return folder_ / kSpoolFile; }

private:
    // Under the lock: opens, locks and reads the file when it is not open yet.
    bool open_file(int& error_number);
    // Where the bytes read come from: the spool itself, the regular file a link at its path led
    // to (its entries are written into the new spool), or the spool that cannot be written
    // (read as it stands, nothing written to it).
    enum class Source { Own, Linked, Unwritable };
    void load(const std::filesystem::path& from, Source source);
    // Reads a spool that cannot be opened for writing, once.
    void read_unwritable(int error_number);
    // Moves what is at the spool's path aside; false (with the reason noted) when it cannot be.
    bool set_aside(SpoolNote note, int& error_number);
    void keep_damaged(std::string_view bytes);
    void close_file();
    void rewrite();
    // Writes `record` and the end record after it into the room, growing it when it is short.
    int append(std::string_view record, bool flush);
    // Writes the end record and zeros over [from, to) (at least the end record's bytes).
    void clear_room(uint64_t from, uint64_t to);
    // Marks the file empty, its room kept up to kSpoolKeptRoom.
    void empty_room();
    // Writes the marks of the stored entries once the log's own file is flushed.
    void write_marks();

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    uint64_t size_ = 0;                 // bytes of whole records in the file
    uint64_t room_ = 0;                 // the file's size: the records, then an end record and zeros
    std::map<Uuid, std::string> live_;  // entry id -> its record, as written
    std::vector<Uuid> order_;           // live ids, oldest first (for a rewrite)
    size_t live_bytes_ = 0;
    std::vector<Uuid> unmarked_;  // stored entries whose marks wait for the log's flush
    std::vector<SpoolEntry> loaded_;
    std::vector<SpoolNote> notes_;
    std::atomic<int> closed_because_{0};
    bool unwritable_read_ = false;
};

}  // namespace vantrel::wsjtx
