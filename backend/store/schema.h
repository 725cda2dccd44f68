#pragma once
// The logbook database: its files, the settings of every working connection, the schema at
// version 14 and the migrations that bring a version 6 to 13 file up to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string>
#include <string_view>

#include "store/progress.h"
#include "store/sqlite.h"

namespace vantrel::store {

class ProjectionHooks;

inline constexpr int64_t kSchemaVersion = 14;
// The rule by which the graph's validity is derived. Up to rule 1 a device's chain carried the
// invalidity its events took from other devices' parents, so a device in good standing lost its
// later work to another device's revocation; up to rule 2 an erasure built on a change that no
// longer counted stopped counting, though its content was gone; up to rule 3 any change built on
// one that did not count was passed over too, and of two revocations of one device the smaller
// frontier prevailed. A log derived by an earlier rule is rebuilt at its first read-write open.
inline constexpr int64_t kValidityRule = 4;
// The oldest version that can still be migrated.
inline constexpr int64_t kOldestMigratableVersion = 6;

// Files of one profile folder.
inline constexpr std::string_view kDatabaseFile = "vantrel.sqlite3";
inline constexpr std::string_view kWalFile = "vantrel.sqlite3-wal";
inline constexpr std::string_view kShmFile = "vantrel.sqlite3-shm";
inline constexpr std::string_view kJournalFile = "vantrel.sqlite3-journal";

inline constexpr std::string_view kNewerVersionMessage = "database created by a newer version";

// Every table of version 11, in the order the schema creates them (the two projection tables
// last). SQL names a table only through this list, never through outside text.
enum class Table : uint8_t {
    meta,
    grants,
    revocations,
    events,
    packs,
    views,
    invites,
    peers,
    claims,
    peer_claims,
    peer_links,
    proofs,
    links,
    peer_sync,
    presets,
    settings,
    routes,
    nodes,
    state_buckets,
};
inline constexpr size_t kTableCount = 19;
std::string_view table_name(Table table);

// The settings batch that every read-write connection runs right after it is opened: WAL,
// full sync, foreign keys, secure delete, a 32 MiB page cache, a 16 MiB bound on the
// write-ahead log once emptied, temporary data in memory.
extern const std::string_view kConnectionSettings;
// The full schema at version 11 (17 tables, then user_version), without transaction statements.
extern const std::string_view kFullSchema;
// The projection's tables and indexes, all IF NOT EXISTS.
extern const std::string_view kProjectionSchema;

// An existing database opened read-write (never created here), with the busy timeout and the
// settings batch applied.
Connection open_working_connection(const std::filesystem::path& database);
// The short-lived read-only connection that looks at a file before anything may change it:
// busy timeout only, no settings batch (switching to WAL would rewrite the file header).
Connection open_probe_connection(const std::filesystem::path& database);

// PRAGMA user_version.
int64_t read_user_version(Connection& connection);
// Refuses a version that cannot be opened: above 10 "database created by a newer version",
// below 6 the message about the move of contact fields onto ADIF names.
void check_schema_version(int64_t version);
// The message for a version below 6.
std::string predates_adif_names_message(int64_t version);

// A new, empty database: the full schema in one write transaction, then the projection tables.
void create_schema(Connection& connection);

// Rows packed by one transaction of the version 10 to 11 and 11 to 12 steps: small enough that a kill loses
// little and another opener waits little, large enough that the commits do not dominate.
inline constexpr int64_t kPackBatch = 2000;

// Version 10 to 11: the event texts are stored packed (store/packed_text.h); 11 to 12: the view
// texts too, and the views' digests as their 32 bytes. `batch` rows a transaction with a marker
// of how far it got, so that a killed run goes on where it stopped. The texts themselves, and so
// every digest, signature and the state hash, are unchanged. 12 to 13: the events' ids and the
// nodes' digests, previous digests and parents are kept as their 32 bytes (the parents one after
// another), in the same batches; the ids hashed, signed and sent stay the same hex texts. 13 to
// 14: the nodes' device, contact and event ids as their 16 bytes, in the same batches.
// `after_batch` runs after each commit; `progress` hears each step's stage with rows done of rows
// to do, at its start and after each batch. Called by the migration; the file must be at version
// 10, 11, 12 or 13 or be these steps' own unfinished work.
void pack_stored_texts(Connection& connection, int64_t batch = kPackBatch, const std::function<void()>& after_batch = {},
                       const Progress& progress = {});

// Brings the database of a working connection up to version 14 and returns the version it
// found. Each step runs in a write transaction of its own and reads the version again inside it,
// so a step that a concurrent opener has already committed is passed over. The step to 10 asks
// `hooks` to rebuild the projection when the logbook has a collection context. `progress` hears
// the long steps as they go.
int64_t migrate(Connection& connection, ProjectionHooks& hooks, const Progress& progress = {});
// The same from a version read earlier (by the probe connection, before the file could change):
// the steps that version calls for, each still passed over when the file is already past it.
void migrate_from(Connection& connection, int64_t found, ProjectionHooks& hooks, const Progress& progress = {});

// What an opening reads of a file right after its version, in one statement: the identity's text
// (none when absent) and whether a file at the current version leaves its opening anything to do
// (a compaction due, an index missing, nodes of an earlier validity rule, buckets not looked at).
struct OpeningReads {
    std::optional<std::string> identity;
    bool work_left = true;
};
OpeningReads read_opening(Connection& connection);
// migrate_from with what read_opening found, which a file at the current version needs read no
// more: such a file with no work left is passed over without another read.
void migrate_from(Connection& connection, int64_t found, ProjectionHooks& hooks, const Progress& progress,
                  const OpeningReads& reads);

}  // namespace vantrel::store
