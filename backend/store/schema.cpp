#include "store/schema.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/error.h"
#include "store/meta.h"
#include "json/decode.h"
#include "store/packed_text.h"
#include "store/projection_hooks.h"

namespace vantrel::store {

namespace {

constexpr std::array<std::string_view, kTableCount> kTableNames = {
    "meta",       "grants", "revocations", "events",    "packs",   "views",    "invites", "peers", "claims",        "peer_claims",
    "peer_links", "proofs", "links",       "peer_sync", "presets", "settings", "routes",  "nodes", "state_buckets",
};

// The three steps that each add one record table.
struct TableStep {
    int64_t target;
    std::string_view create;
};
constexpr std::array<TableStep, 3> kTableSteps = {{
    {7,
     "CREATE TABLE IF NOT EXISTS presets (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
     "PRAGMA user_version=7;"},
    {8,
     "CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
     "PRAGMA user_version=8;"},
    {9,
     "CREATE TABLE IF NOT EXISTS routes (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
     "PRAGMA user_version=9;"},
}};

constexpr std::string_view kViewColumns =
    "ALTER TABLE views ADD COLUMN digest TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE views ADD COLUMN state INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE views ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;";

bool views_have_digest(Connection& connection) {
    Statement st = connection.prepare("SELECT name FROM pragma_table_info('views')");
    bool found = false;
    while (st.step()) {
        if (st.text(0) == "digest") found = true;
    }
    return found;
}

// Another opener may have committed this step since the version was first read: inside the
// step's own write transaction the version is final.
bool already_at(Connection& connection, int64_t target) { return read_user_version(connection) >= target; }

void run_table_step(Connection& connection, const TableStep& step) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, step.target)) return tx.commit();
    connection.exec(step.create);
    tx.commit();
}

// ---- Version 12 to 13: ids and digests as their 32 bytes ---------------------------------------

std::string binary_digest(std::string_view hex) {
    std::optional<std::string> bytes = pack_digest(hex);
    if (!bytes) throw Error("a stored digest is damaged");
    return std::move(*bytes);
}

// The parents' JSON list of hex digests as the parents column keeps them.
std::string binary_parents(std::string_view text) {
    const std::vector<std::string> list = json::parse_record_text(text, json::rule::list(json::rule::text()));
    std::string out;
    for (const std::string& parent : list) out += binary_digest(parent);
    return out;
}

// The stored forms a text column is put into: a digest's 32 bytes, a parents list's digests one
// after another, a UUID's 16 bytes.
enum class Form { digest, parents, uuid };

std::string binary_uuid(std::string_view text) {
    std::optional<std::string> bytes = pack_uuid(text);
    if (!bytes) throw Error("a stored id is damaged");
    return std::move(*bytes);
}

std::string binary_form(Form form, std::string_view text) {
    switch (form) {
        case Form::digest: return binary_digest(text);
        case Form::parents: return binary_parents(text);
        case Form::uuid: return binary_uuid(text);
    }
    return {};
}

// One table's text columns put into their binary form.
struct BinaryTable {
    std::string_view table;
    std::array<std::string_view, 3> columns;
    int count;
    std::array<Form, 3> forms;
};
constexpr BinaryTable kBinaryEvents{"events", {"id"}, 1, {Form::digest}};
constexpr BinaryTable kBinaryNodes{"nodes", {"digest", "previous", "parents"}, 3, {Form::digest, Form::digest, Form::parents}};
constexpr BinaryTable kBinaryNodeIds{"nodes", {"device_id", "entity_id", "event_id"}, 3, {Form::uuid, Form::uuid, Form::uuid}};
constexpr BinaryTable kBinaryErasedKept{"erased_kept", {"id"}, 1, {Form::digest}};

// Converts the rows after rowid `from` (at most `batch`); the last rowid looked at, or none when
// no row is left. A value already binary (an earlier run's, or a newer build's) is left.
std::optional<int64_t> binary_ids_batch(Connection& connection, const BinaryTable& step, int64_t from, int64_t batch) {
    struct Row {
        int64_t rowid = 0;
        std::array<std::optional<std::string>, 3> values;
    };
    std::string names;
    for (int c = 0; c < step.count; ++c) names += ", " + std::string(step.columns[static_cast<size_t>(c)]);
    std::vector<Row> rows;
    std::optional<int64_t> last;
    {
        Statement st = connection.prepare("SELECT rowid" + names + " FROM " + std::string(step.table) +
                                          " WHERE rowid > ? ORDER BY rowid LIMIT " + std::to_string(batch));
        st.bind_int64(1, from);
        while (st.step()) {
            Row row{st.integer(0), {}};
            last = row.rowid;
            bool any = false;
            for (int c = 0; c < step.count; ++c) {
                if (sqlite3_column_type(st.raw(), c + 1) != SQLITE_TEXT) continue;
                row.values[static_cast<size_t>(c)] = binary_form(step.forms[static_cast<size_t>(c)], st.text_view(c + 1));
                any = true;
            }
            if (any) rows.push_back(std::move(row));
        }
    }
    if (rows.empty()) return last;
    std::string sql = "UPDATE " + std::string(step.table) + " SET ";
    for (int c = 0; c < step.count; ++c) {
        const std::string name(step.columns[static_cast<size_t>(c)]);
        sql += (c ? ", " : "") + name + "=coalesce(?" + std::to_string(c + 1) + ", " + name + ")";
    }
    sql += " WHERE rowid=?" + std::to_string(step.count + 1);
    Statement update = connection.prepare(sql);
    for (const Row& row : rows) {
        update.reset();
        for (int c = 0; c < step.count; ++c) {
            const std::optional<std::string>& value = row.values[static_cast<size_t>(c)];
            if (value) update.bind_blob(c + 1, *value);
            else update.bind_null(c + 1);
        }
        update.bind_int64(step.count + 1, row.rowid);
        update.step();
    }
    return last;
}

bool table_exists(Connection& connection, std::string_view name) {
    Statement st = connection.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    st.bind_text(1, name);
    return st.step();
}

// Every row of the table, in the caller's transaction.
void binary_ids_all(Connection& connection, const BinaryTable& step) {
    int64_t from = 0;
    while (const std::optional<int64_t> last = binary_ids_batch(connection, step, from, kPackBatch)) from = *last;
}

void run_views_step(Connection& connection, ProjectionHooks& hooks) {
    // Immediate rather than deferred: the step reads before it writes, and a deferred reader
    // that another connection overtakes could not become the writer without failing.
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, 10)) return tx.commit();
    if (!views_have_digest(connection)) connection.exec(kViewColumns);
    // The rebuild reads and writes the events under their ids' 32 bytes.
    binary_ids_all(connection, kBinaryEvents);
    if (table_exists(connection, "erased_kept")) binary_ids_all(connection, kBinaryErasedKept);
    connection.exec(kProjectionSchema);
    // Only an absent context means there is nothing to rebuild; a context that cannot be read
    // fails the step rather than leaving the projection empty.
    if (std::optional<Context> context = get_context(connection)) hooks.rebuild_projection(connection, *context);
    put_meta(connection, meta_keys::validity_rule, std::to_string(kValidityRule));
    connection.exec("PRAGMA user_version=10;");
    tx.commit();
}

}  // namespace

std::string_view table_name(Table table) { return kTableNames.at(static_cast<size_t>(table)); }

// Set in the meta table at a log's first opening once its state hash's buckets are known to be
// all of three characters (the earlier two-character ones replaced), so that later openings
// need not look again.
constexpr std::string_view kThreeCharacterBuckets = "three_character_buckets";

const std::string_view kConnectionSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA secure_delete=ON;"
    "PRAGMA cache_size=-32768;"
    // A write-ahead log a large write made long is cut back to this at the next checkpoint that
    // empties it.
    "PRAGMA journal_size_limit=16777216;"
    "PRAGMA temp_store=MEMORY;";

const std::string_view kFullSchema =
    "CREATE TABLE meta (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE grants (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE revocations (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE events (id BLOB PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE packs (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE views (id TEXT PRIMARY KEY, json TEXT NOT NULL, digest TEXT NOT NULL DEFAULT '', "
    "state INTEGER NOT NULL DEFAULT 0, changed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE invites (token_hash TEXT PRIMARY KEY, expires INTEGER NOT NULL, used_by TEXT);"
    "CREATE TABLE peers (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE claims (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE peer_claims (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE peer_links (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE proofs (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE links (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE peer_sync (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE presets (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE settings (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "CREATE TABLE routes (id TEXT PRIMARY KEY, json TEXT NOT NULL);"
    "PRAGMA user_version=14;";

const std::string_view kProjectionSchema =
    // Digests as their 32 bytes, the parents' one after another (none for a creation), the
    // device, contact and event ids as their 16.
    "CREATE TABLE IF NOT EXISTS nodes (digest BLOB PRIMARY KEY, device_id BLOB NOT NULL, "
    "sequence INTEGER NOT NULL, previous BLOB, entity_id BLOB NOT NULL, event_id BLOB NOT NULL, "
    "parents BLOB NOT NULL, kind TEXT NOT NULL, creation INTEGER NOT NULL, stub INTEGER NOT NULL, "
    "valid INTEGER NOT NULL, refused INTEGER NOT NULL, ord INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_position ON nodes(device_id, sequence);"
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_event ON nodes(event_id);"
    "CREATE INDEX IF NOT EXISTS nodes_entity ON nodes(entity_id);"
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_root ON nodes(entity_id) WHERE parents = x'';"
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_order ON nodes(ord);"
    "CREATE INDEX IF NOT EXISTS views_changed ON views(changed);"
    "CREATE TABLE IF NOT EXISTS state_buckets (tbl TEXT NOT NULL, bucket TEXT NOT NULL, hash TEXT, "
    "PRIMARY KEY (tbl, bucket));"
    // Stubs and erasures are rare: these keep the questions about them (the knowledge vector
    // asks on every snapshot) from reading the whole log.
    "CREATE INDEX IF NOT EXISTS nodes_stubs ON nodes(device_id, sequence) WHERE stub=1;"
    "CREATE INDEX IF NOT EXISTS nodes_purges ON nodes(device_id, sequence) WHERE kind='purge';"
    // The log digest and the state hash read only ids and digests, never the view texts.
    "CREATE INDEX IF NOT EXISTS views_digest ON views(id, digest);";

Connection open_working_connection(const std::filesystem::path& database) {
    Connection connection = Connection::open(database, Connection::Mode::ReadWrite);
    connection.exec(kConnectionSettings);
    return connection;
}

Connection open_probe_connection(const std::filesystem::path& database) {
    return Connection::open(database, Connection::Mode::ReadOnly);
}

int64_t read_user_version(Connection& connection) {
    Statement st = connection.prepare("PRAGMA user_version");
    if (!st.step()) throw Error("PRAGMA user_version returned no row");
    return st.integer(0);
}

std::string predates_adif_names_message(int64_t version) {
    return "this profile predates QSO fields moving onto ADIF names (schema v" + std::to_string(version) + ", expected v" +
           std::to_string(kSchemaVersion) +
           "); signatures cannot survive the rename, so create a new profile and pair the devices again";
}

void check_schema_version(int64_t version) {
    if (version > kSchemaVersion) throw Error(std::string(kNewerVersionMessage));
    if (version < kOldestMigratableVersion) throw Error(predates_adif_names_message(version));
}

void create_schema(Connection& connection) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    connection.exec(kFullSchema);
    put_meta(connection, meta_keys::validity_rule, std::to_string(kValidityRule));
    tx.commit();
    connection.exec(kProjectionSchema);
}

namespace {

const std::string_view kMissingIndexes =
    "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN ('nodes_stubs','nodes_purges','views_digest')";

// A file made at this version before the stub, erasure and digest indexes existed gets them on
// its first read-write open; they change no stored row and no answer, only how fast one comes.
void add_missing_indexes(Connection& connection) {
    auto missing = [&] {
        Statement st = connection.prepare(kMissingIndexes);
        return !st.step() || st.integer(0) < 3;
    };
    if (!missing()) return;
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (missing()) connection.exec(kProjectionSchema);
    tx.commit();
}

// One table's rows put into their packed form by the version 10 to 11 step (the events) or the
// 11 to 12 step (the views' texts and digests).
struct PackStep {
    int64_t target;
    std::string_view table;
    std::string_view marker;
    bool with_digest;
    ProgressStage stage;
};
constexpr PackStep kPackSteps[] = {
    {11, "events", meta_keys::packed_events_through, false, ProgressStage::pack_events},
    {12, "views", meta_keys::packed_views_through, true, ProgressStage::pack_views},
};

// Packs a batch of the step's plain rows after the marker's rowid, in one transaction with the
// marker's move; false once no row is left.
bool pack_batch(Connection& connection, const PackStep& step, int64_t batch) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, step.target)) {
        tx.commit();
        return false;
    }
    int64_t from = 0;
    if (const std::optional<std::string> text = get_json_text(connection, Table::meta, step.marker)) from = std::stoll(*text);
    struct Row {
        int64_t rowid = 0;
        std::optional<std::string> text, digest;
    };
    std::vector<Row> rows;
    bool any = false;
    {
        const std::string table(step.table);
        Statement st = connection.prepare("SELECT rowid, json" + std::string(step.with_digest ? ", digest" : "") + " FROM " +
                                          table + " WHERE rowid > ? ORDER BY rowid LIMIT " + std::to_string(batch));
        st.bind_int64(1, from);
        while (st.step()) {
            // A value an earlier run packed (or a newer build wrote) is left as it is.
            any = true;
            Row row{st.integer(0), std::nullopt, std::nullopt};
            if (sqlite3_column_type(st.raw(), 1) == SQLITE_TEXT) row.text = st.text(1);
            if (step.with_digest && sqlite3_column_type(st.raw(), 2) == SQLITE_TEXT) row.digest = pack_digest(st.text_view(2));
            from = row.rowid;
            if (row.text || row.digest) rows.push_back(std::move(row));
        }
    }
    if (!any) {
        tx.commit();
        return false;
    }
    Statement text = connection.prepare("UPDATE " + std::string(step.table) + " SET json=? WHERE rowid=?");
    std::optional<Statement> digest;
    if (step.with_digest) digest.emplace(connection.prepare("UPDATE views SET digest=? WHERE rowid=?"));
    for (const Row& row : rows) {
        if (row.text) {
            text.reset();
            text.bind_blob(1, pack_text(*row.text));
            text.bind_int64(2, row.rowid);
            text.step();
        }
        if (row.digest) {
            digest->reset();
            digest->bind_blob(1, *row.digest);
            digest->bind_int64(2, row.rowid);
            digest->step();
        }
    }
    put_meta(connection, step.marker, std::to_string(from));
    tx.commit();
    return true;
}

struct BinaryStep {
    const BinaryTable* table;
    std::string_view marker;
    int64_t target;
    ProgressStage stage;
};
constexpr BinaryStep kBinarySteps[] = {
    {&kBinaryEvents, meta_keys::binary_events_through, 13, ProgressStage::event_ids},
    {&kBinaryNodes, meta_keys::binary_nodes_through, 13, ProgressStage::node_ids},
};
constexpr BinaryStep kBinaryIdSteps[] = {
    {&kBinaryNodeIds, meta_keys::binary_node_ids_through, 14, ProgressStage::node_uuids},
};

// Rows done of rows to do in one batched step, told to `progress` under `stage` at its start and
// after each batch (a new step calls batch_done after each batch it commits). The rows done
// are those up to the step's marker (the last rowid done, kept in meta under `marker`), so rows
// an earlier run or another opener converted count too. Counts nothing when `progress` is empty.
class BatchCount {
public:
    BatchCount(Connection& connection, const Progress& progress, ProgressStage stage, std::string_view table,
               std::string_view marker);
    // Called after each committed batch.
    void batch_done();

private:
    std::optional<int64_t> marker_rowid();
    uint64_t rows_between(int64_t after, int64_t through);

    Connection& connection_;
    const Progress& progress_;
    ProgressStage stage_;
    std::string table_;
    std::string marker_;
    int64_t through_ = 0;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};

BatchCount::BatchCount(Connection& connection, const Progress& progress, ProgressStage stage, std::string_view table,
                       std::string_view marker)
    : connection_(connection), progress_(progress), stage_(stage), table_(table), marker_(marker) {
    if (!progress_) return;
    {
        Statement st = connection_.prepare("SELECT count(*) FROM " + table_);
        total_ = st.step() ? static_cast<uint64_t>(st.integer(0)) : 0;
    }
    if (const std::optional<int64_t> through = marker_rowid()) {
        through_ = *through;
        done_ = rows_between(std::numeric_limits<int64_t>::min(), through_);
    }
    report(progress_, stage_, done_, total_);
}

void BatchCount::batch_done() {
    if (!progress_) return;
    const std::optional<int64_t> through = marker_rowid();
    if (!through || *through <= through_) return;
    done_ += rows_between(through_, *through);
    through_ = *through;
    report(progress_, stage_, done_, total_);
}

std::optional<int64_t> BatchCount::marker_rowid() {
    const std::optional<std::string> text = get_json_text(connection_, Table::meta, marker_);
    if (!text) return std::nullopt;
    return std::stoll(*text);
}

uint64_t BatchCount::rows_between(int64_t after, int64_t through) {
    Statement st = connection_.prepare("SELECT count(*) FROM " + table_ + " WHERE rowid > ? AND rowid <= ?");
    st.bind_int64(1, after);
    st.bind_int64(2, through);
    return st.step() ? static_cast<uint64_t>(st.integer(0)) : 0;
}

// One batch of the version 12 to 13 or 13 to 14 step in a transaction of its own, with the
// marker's move; false once no row is left.
bool binary_batch(Connection& connection, const BinaryStep& step, int64_t batch) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, step.target)) {
        tx.commit();
        return false;
    }
    int64_t from = 0;
    if (const std::optional<std::string> text = get_json_text(connection, Table::meta, step.marker)) from = std::stoll(*text);
    const std::optional<int64_t> last = binary_ids_batch(connection, *step.table, from, batch);
    if (last) put_meta(connection, step.marker, std::to_string(*last));
    tx.commit();
    return last.has_value();
}

// The end of the version 12 to 13 step: the few erased events kept apart, and the index of
// creations, which names their parents' stored form.
void finish_binary_ids(Connection& connection) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, 13)) return tx.commit();
    if (table_exists(connection, "erased_kept")) binary_ids_all(connection, kBinaryErasedKept);
    bool old_root = false;
    {
        Statement st = connection.prepare("SELECT sql FROM sqlite_master WHERE type='index' AND name='nodes_root'");
        old_root = st.step() && st.text(0).find("'[]'") != std::string::npos;
    }
    if (old_root) connection.exec("DROP INDEX nodes_root;");
    connection.exec(kProjectionSchema);
    for (const BinaryStep& step : kBinarySteps) delete_meta(connection, step.marker);
    connection.exec("PRAGMA user_version=13;");
    tx.commit();
}

// The end of the version 13 to 14 step, which leaves the file's compaction due.
void finish_binary_node_ids(Connection& connection) {
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (already_at(connection, 14)) return tx.commit();
    for (const BinaryStep& step : kBinaryIdSteps) delete_meta(connection, step.marker);
    put_meta(connection, meta_keys::compaction_due, "true");
    connection.exec("PRAGMA user_version=14;");
    tx.commit();
}

}  // namespace

void pack_stored_texts(Connection& connection, int64_t batch, const std::function<void()>& after_batch,
                       const Progress& progress) {
    for (const PackStep& step : kPackSteps) {
        if (!already_at(connection, step.target)) {
            BatchCount count(connection, progress, step.stage, step.table, step.marker);
            while (pack_batch(connection, step, batch)) {
                count.batch_done();
                if (after_batch) after_batch();
            }
        }
        Transaction tx(connection, Transaction::Begin::Immediate);
        if (already_at(connection, step.target)) {
            tx.commit();
            continue;
        }
        delete_meta(connection, step.marker);
        connection.exec("PRAGMA user_version=" + std::to_string(step.target) + ";");
        tx.commit();
    }
    const auto binary_steps = [&](const auto& steps) {
        for (const BinaryStep& step : steps) {
            if (already_at(connection, step.target)) break;
            BatchCount count(connection, progress, step.stage, step.table->table, step.marker);
            while (binary_batch(connection, step, batch)) {
                count.batch_done();
                if (after_batch) after_batch();
            }
        }
    };
    binary_steps(kBinarySteps);
    finish_binary_ids(connection);
    binary_steps(kBinaryIdSteps);
    finish_binary_node_ids(connection);
}

namespace {

bool current_rule(Connection& connection) {
    const std::optional<std::string> text = get_json_text(connection, Table::meta, meta_keys::validity_rule);
    return text && *text == std::to_string(kValidityRule);
}

// A log whose nodes were derived by an earlier validity rule is derived again, once; one that
// has not joined a collection yet holds nothing to derive.
void apply_validity_rule(Connection& connection, ProjectionHooks& hooks) {
    if (current_rule(connection)) return;
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (current_rule(connection)) return tx.commit();
    if (std::optional<Context> context = get_context(connection)) hooks.rebuild_projection(connection, *context);
    put_meta(connection, meta_keys::validity_rule, std::to_string(kValidityRule));
    tx.commit();
}

// A log whose bucket hashes were kept for 256 buckets of two characters gets the rows of its
// three-character buckets (the projection's `bucket_of`), all dirty, so the next state hash
// recomputes them; one pass over the two tables' ids, no rebuild.
void replace_earlier_buckets(Connection& connection) {
    // The look is a pass over every bucket: made once, and its finding kept.
    if (get_json_text(connection, Table::meta, kThreeCharacterBuckets)) return;
    Transaction tx(connection, Transaction::Begin::Immediate);
    if (get_json_text(connection, Table::meta, kThreeCharacterBuckets)) return tx.commit();
    const bool earlier = [&] {
        Statement st = connection.prepare("SELECT 1 FROM state_buckets WHERE length(bucket) != 3 LIMIT 1");
        return st.step();
    }();
    if (earlier) {
        connection.exec("DELETE FROM state_buckets");
        connection.exec(
            "INSERT INTO state_buckets(tbl,bucket,hash) SELECT 'events', lower(substr(hex(id),1,3)), NULL FROM events GROUP BY 2;"
            "INSERT INTO state_buckets(tbl,bucket,hash) SELECT 'views', substr(id,1,3), NULL FROM views GROUP BY 2");
    }
    put_meta(connection, kThreeCharacterBuckets, "true");
    tx.commit();
}

}  // namespace

// One statement, so that the usual opening, with nothing to do, pays for one read after the
// version's, and sees the identity and the work left as of one moment.
OpeningReads read_opening(Connection& connection) {
    Statement st = connection.prepare(
        "SELECT (SELECT json FROM meta WHERE id=?1), EXISTS(SELECT 1 FROM meta WHERE id=?2),"
        " (SELECT json FROM meta WHERE id=?3), EXISTS(SELECT 1 FROM meta WHERE id=?4), (" +
        std::string(kMissingIndexes) + ")");
    st.bind_text(1, meta_keys::identity);
    st.bind_text(2, meta_keys::compaction_due);
    st.bind_text(3, meta_keys::validity_rule);
    st.bind_text(4, kThreeCharacterBuckets);
    OpeningReads reads;
    if (!st.step()) return reads;
    if (sqlite3_column_type(st.raw(), 0) == SQLITE_TEXT) reads.identity = st.text(0);
    const bool rule_current = sqlite3_column_type(st.raw(), 2) == SQLITE_TEXT && st.text(2) == std::to_string(kValidityRule);
    reads.work_left = st.integer(1) != 0 || !rule_current || st.integer(3) == 0 || st.integer(4) < 3;
    return reads;
}

// The pages the migration's smaller rows left free go back to the file system. The whole file is
// written again (through the write-ahead log, which the opening checkpoints and cuts after); a
// failure (no room for the copy, another opener reading) leaves the file as it was, only larger,
// and is not tried again at every opening. A kill during it leaves the compaction due.
void free_pages(Connection& connection, const Progress& progress) {
    if (!get_json_text(connection, Table::meta, meta_keys::compaction_due)) return;
    report(progress, ProgressStage::compact, 0, 0);
    try {
        connection.exec("VACUUM;");
    } catch (const Error&) {
    }
    in_transaction(connection, Transaction::Begin::Immediate, [](Connection& c) { delete_meta(c, meta_keys::compaction_due); });
}

void migrate_from(Connection& connection, int64_t found, ProjectionHooks& hooks, const Progress& progress) {
    migrate_from(connection, found, hooks, progress, found == kSchemaVersion ? read_opening(connection) : OpeningReads{});
}

void migrate_from(Connection& connection, int64_t found, ProjectionHooks& hooks, const Progress& progress,
                  const OpeningReads& reads) {
    check_schema_version(found);
    for (const TableStep& step : kTableSteps) {
        if (found < step.target) run_table_step(connection, step);
    }
    if (found < 10) {
        report(progress, ProgressStage::rebuild, 0, 0);
        run_views_step(connection, hooks);
    }
    if (found < kSchemaVersion) pack_stored_texts(connection, kPackBatch, {}, progress);
    else if (!reads.work_left) return;
    free_pages(connection, progress);
    add_missing_indexes(connection);
    apply_validity_rule(connection, hooks);
    replace_earlier_buckets(connection);
}

int64_t migrate(Connection& connection, ProjectionHooks& hooks, const Progress& progress) {
    const int64_t found = read_user_version(connection);
    migrate_from(connection, found, hooks, progress);
    return found;
}

}  // namespace vantrel::store
