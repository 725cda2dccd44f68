#pragma once
// The writers of this device's own contact changes: new contacts in a batch, one put, delete
// or restore against explicitly selected heads, and a batch of corrections and moves to the
// trash. Each builds signed events on the device's chain and hands them to the projection in
// one BEGIN IMMEDIATE transaction that commits only once the projection has placed them all;
// on any failure nothing of the call stays.
//
// The projection is reached through the store's ProjectionPort, so the same writers run
// against the real graph or a stand-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "store/collection.h"
#include "store/device_keys.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::projection {

// The most events a log holds, counted as rows of `nodes`.
inline constexpr uint64_t kLogCapacity = 2'000'000;
// Progress is reported at every this many signed items (and once at the end).
inline constexpr size_t kSignProgressStep = 256;
// A batch of more new contacts than kPipelineFirstChunk is signed beside its saving, in chunks
// growing from that size to kPipelineChunk.
inline constexpr size_t kPipelineFirstChunk = 512;
inline constexpr size_t kPipelineChunk = 4096;

inline constexpr std::string_view kCapacityMessage = "the log cannot hold that many events";

// Fails with kCapacityMessage when `adding` more rows of `nodes` would take the log past
// kLogCapacity; local writers and received bundles share it.
void check_capacity(store::Connection& connection, uint64_t adding);
inline constexpr std::string_view kPurgeElsewhereMessage = "erasing goes through Store::purge";
inline constexpr std::string_view kStaleHeadsMessage = "stale or incomplete heads: read QSO and explicitly select current heads";
inline constexpr std::string_view kDeletedNeedsRestoreMessage = "deleted QSO requires restore";
inline constexpr std::string_view kDeleteAbsentMessage = "cannot delete absent QSO";
inline constexpr std::string_view kRestoreNeedsTombstoneMessage = "restore requires a tombstone";
inline constexpr std::string_view kCorrectAbsentMessage = "cannot correct an absent QSO";
inline constexpr std::string_view kOneAtATimeMessage = "a QSO in the trash or in conflict is corrected one at a time";
inline constexpr std::string_view kBatchKindsMessage = "only corrections and moves to the trash go in a batch";
inline constexpr std::string_view kMissingPreviousMessage = "missing previous event; retry complete sync";
// A put for a contact that was erased here: the graph would never show it.
inline constexpr std::string_view kErasedQsoMessage = "an erased QSO cannot be changed";
// Two corrections of one contact in one batch would give it two heads of this device's making.
inline constexpr std::string_view kCorrectedTwiceMessage = "a batch corrects each QSO at most once";

// One item of save_corrections: the contact, the heads its author read, and the change.
struct Correction {
    std::vector<std::string> heads;
    Uuid id;
    store::Change change;
};

// Stores every contact as a new contact ("qso.created", fresh ids) and returns their ids in
// input order. Each contact must pass validate_qso; it is stored as given (moved into its event).
std::vector<Uuid> append_events(store::Store& store, std::vector<model::Qso> qsos, const store::Progress& progress,
                                store::ProjectionPort& projection);

// Stores one put, delete or restore of contact `id` against `heads`, which must be exactly its
// current heads (in any order). Returns the signed event written.
store::SignedEvent apply_qso_change(store::Store& store, const Uuid& id, store::Change change, std::vector<std::string> heads,
                                    store::ProjectionPort& projection);

// Stores a batch of puts and deletes of existing contacts that are neither in the trash nor in
// conflict, each against its current head. Returns the number of events written.
uint64_t save_corrections(store::Store& store, const std::vector<Correction>& corrections, const store::Progress& progress,
                          store::ProjectionPort& projection);

// How many more events the log can hold.
uint64_t count_events(store::Store& store);

// A batch of new contacts writes its events, nodes and views in one transaction, and every page
// it changes stays dirty until the commit. Once they fill the connection's page cache, SQLite
// spills them into the WAL mid-transaction and reads the indexes' pages back from there, each
// look-up going through more WAL frames the larger the batch: the batch's time per contact grows
// with its size. While it lives, this gives the connection a cache for the pages of a batch of
// `contacts` new contacts (their indexes kept whole; the tables' pages, written once, may spill),
// and puts the connection's own size back when it ends. Small batches keep the usual cache.
class BatchPageCache {
public:
    BatchPageCache(store::Connection& connection, size_t contacts);
    ~BatchPageCache();
    BatchPageCache(const BatchPageCache&) = delete;
    BatchPageCache& operator=(const BatchPageCache&) = delete;

    // KiB of cache a batch of `contacts` is given (a little over what its index pages take).
    static int64_t kib_for(size_t contacts);

private:
    store::Connection& connection_;
    std::optional<int64_t> before_;  // PRAGMA cache_size as it was, when it was changed
};

// ---- Shared by the writers of local events -------------------------------------------------

// What a writer proves and reads before it takes the write lock: the device's keys, its
// standing in the collection, and the collection.
struct LocalAuthor {
    store::DeviceKeys keys;
    store::Context context;
};

// Device keys, own grant, standing, then the context ("device has not joined a collection"
// over the reading error).
LocalAuthor load_local_author(store::Store& store);

// append_events inside the caller's write transaction (begun IMMEDIATE), with the author read
// before it began; the caller commits, so the contacts and its own writes stay or go together.
// `written`, when given, is told of the new contacts' views as they are written.
std::vector<Uuid> append_events_in_transaction(store::Store& store, const LocalAuthor& author, std::vector<model::Qso> qsos,
                                               const store::Progress& progress, store::ProjectionPort& projection,
                                               const store::ViewsWritten* written = nullptr);

// This device's chain as one call continues it: every event built takes the next sequence and
// names the event before it.
class ChainCursor {
public:
    explicit ChainCursor(const std::optional<store::DeviceHead>& head);
    uint64_t next_sequence() const { return sequence_ + 1; }
    const std::optional<std::string>& previous() const { return previous_; }
    // The event with the given digest (lower-case hex) is now the head.
    void advance(std::string digest);
    // The same from the digest's bytes, written into the text held before (no allocation per
    // event of a batch).
    void advance(const crypto::Sha256& digest);

private:
    uint64_t sequence_ = 0;
    std::optional<std::string> previous_;
};

// A new event of this device on `chain`, with a fresh event id and `parents` as given.
store::Event chained_event(const LocalAuthor& author, const ChainCursor& chain, const std::string& timestamp, const Uuid& entity,
                           store::EventType type, store::Change change, std::vector<std::string> parents);
// The same with an event id drawn beforehand (batches draw all their ids at once).
store::Event chained_event(const LocalAuthor& author, const ChainCursor& chain, const std::string& timestamp,
                           const Uuid& event_id, const Uuid& entity, store::EventType type, store::Change change,
                           std::vector<std::string> parents);

// The current time as the events of one call carry it: UTC, whole seconds.
std::string event_timestamp_now();

// Refuses a selection (sorted) that is not exactly the view's heads.
void check_selected_heads(const std::optional<store::QsoView>& view, const std::vector<std::string>& sorted_heads);

// Fails with "missing previous event; retry complete sync" when the projection could not place
// every event.
void require_all_placed(const store::IngestOutcome& outcome);

// A change is acknowledged only if this device shows it: fails with uncounted_change_message()
// when an event of `device` after `after_sequence` does not count here. The author stands and
// builds only on its own heads, so this holds unless the graph is amiss; the caller's
// transaction is then rolled back rather than a hidden change reported as saved.
void require_counted(store::Connection& connection, const Uuid& device, uint64_t after_sequence);
std::string uncounted_change_message();

}  // namespace vantrel::projection
