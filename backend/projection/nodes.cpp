/*
 * Moves graph nodes between GraphNode values and rows of the `nodes` table. NodeWriter binds a
 * node's fields to one prepared insert, and every lookup here ends in read_node_row, which checks
 * the stored bytes and names the column that failed. Lookups given a NodeCache ask it before the
 * table. The select list, the column names and the read positions must all keep one order. Failed
 * inserts can be passed through map_node_conflict to get a message about the broken graph rule.
 */
#include "projection/nodes.h"

#include <cstring>
#include <string>
#include <tuple>

#include "crypto/hex.h"
#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"

namespace vantrel::projection {

namespace {

constexpr size_t kDigestSize = std::tuple_size_v<Digest>;

// Indexed by position in the select, counted from 0, while the insert's bind positions count from
// 1: `sequence` is 2 here and 3 there.
constexpr std::string_view kColumnNames[] = {"digest",  "device_id", "sequence", "previous", "entity_id", "event_id",
                                             "parents", "kind",      "creation", "stub",     "valid",     "refused"};

[[noreturn]] void conversion_error(int column, const Error& cause) {
    throw Error("Conversion error in column " + std::to_string(column) + " (" + std::string(kColumnNames[column]) + ") of nodes",
                cause);
}

// Runs one column's read and rethrows its Error with the column named, so a damaged id in column 4
// is reported as "column 4 (entity_id)" with the original as cause.
template <class F>
auto convert(int column, F&& read) {
    try {
        return read();
    } catch (const Error& e) {
        conversion_error(column, e);
    }
}

// Ids are kept as their 16 bytes; any other length is a damaged row.
Uuid uuid_column(const store::Statement& row, int column) {
    return convert(column, [&] {
        const std::string_view bytes = row.blob_view(column);
        Uuid id;
        if (bytes.size() != id.bytes.size()) throw Error("a stored id is damaged");
        std::memcpy(id.bytes.data(), bytes.data(), id.bytes.size());
        return id;
    });
}

// Digests are kept as their 32 bytes; any other length is a damaged row.
Digest digest_from(std::string_view bytes) {
    Digest digest{};
    if (bytes.size() != digest.size()) throw Error("a stored digest is damaged");
    std::memcpy(digest.data(), bytes.data(), digest.size());
    return digest;
}

Digest digest_column(const store::Statement& row, int column) {
    return convert(column, [&] { return digest_from(row.blob_view(column)); });
}

bool flag_column(const store::Statement& row, int column) { return row.integer(column) != 0; }

// Parents lie end to end with no count or separator, so only the length tells how many there are:
// 64 bytes give two, none give an empty list, and 40 are refused.
std::vector<Digest> parents_column(const store::Statement& row, int column) {
    return convert(column, [&] {
        const std::string_view bytes = row.blob_view(column);
        if (bytes.size() % kDigestSize != 0) throw Error("a stored digest is damaged");
        std::vector<Digest> out;
        out.reserve(bytes.size() / kDigestSize);
        for (size_t at = 0; at < bytes.size(); at += kDigestSize) out.push_back(digest_from(bytes.substr(at, kDigestSize)));
        return out;
    });
}

constexpr std::string_view kInsertNode =
    "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,"
    "refused,ord)\n"
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

void write_parents(std::string& out, const std::vector<Digest>& parents) {
    out.clear();
    for (const Digest& parent : parents) out += digest_bytes(parent);
}

// Put is the fallback for any text but these three, so a new kind needs its own line here or its
// rows would read back as Put.
store::ChangeKind change_kind_name(std::string_view text) {
    if (text == "delete") return store::ChangeKind::Delete;
    if (text == "restore") return store::ChangeKind::Restore;
    if (text == "purge") return store::ChangeKind::Purge;
    return store::ChangeKind::Put;
}

// Prepares the statement for this single row; a caller with many rows keeps one NodeWriter
// instead.
void insert_node(store::Connection& connection, const GraphNode& node, int64_t ord) { NodeWriter(connection).insert(node, ord); }

NodeWriter::NodeWriter(store::Connection& connection) : insert_(connection.prepare(kInsertNode)) {}

void NodeWriter::insert(const GraphNode& node, int64_t ord) {
    store::Statement& st = insert_;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the first bind.
    st.reset();
    st.bind_blob(1, digest_bytes(node.digest));
    st.bind_uuid(2, node.device_id);
    // Sequences are at most 2,000,000 once validated; a larger one must not wrap negative.
    if (node.sequence > static_cast<uint64_t>(INT64_MAX)) throw Error("node sequence out of range");
    st.bind_int64(3, static_cast<int64_t>(node.sequence));
    // Null marks a node without a previous event; an empty blob would not do, since digest_from
    // accepts exactly 32 bytes.
    if (node.previous) st.bind_blob(4, digest_bytes(*node.previous));
    else st.bind_null(4);
    st.bind_uuid(5, node.entity_id);
    st.bind_uuid(6, node.event_id);
    write_parents(parents_, node.parents);
    st.bind_blob(7, parents_);
    st.bind_text(8, store::change_kind_name(node.kind));
    st.bind_int64(9, node.creation ? 1 : 0);
    st.bind_int64(10, node.stub ? 1 : 0);
    st.bind_int64(11, node.valid ? 1 : 0);
    st.bind_int64(12, node.refused ? 1 : 0);
    st.bind_int64(13, ord);
    st.step();
}

NodeReader::NodeReader(store::Connection& connection)
    : by_digest_(connection.prepare("SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE digest=?")) {}

std::optional<GraphNode> NodeReader::load(const Digest& digest) {
    by_digest_.reset();
    by_digest_.bind_blob(1, digest_bytes(digest));
    std::optional<GraphNode> node;
    if (by_digest_.step()) node = read_node_row(by_digest_);
    // The node already holds its own copies of the columns, so the statement can be reset now
    // rather than keep its read open until the next load.
    by_digest_.reset();
    return node;
}

// The result points into the cache or into `loaded`, so it lasts only while that entry stays or
// until `loaded` is assigned again. A cache hit leaves `loaded` untouched: use the returned
// pointer, which is null when neither place has the node.
const GraphNode* NodeReader::find(const NodeCache& cache, const Digest& digest, std::optional<GraphNode>& loaded) {
    if (auto it = cache.find(digest); it != cache.end()) return &it->second;
    loaded = load(digest);
    return loaded ? &*loaded : nullptr;
}

// Recognises SQLite's constraint message by the columns it lists, as in "UNIQUE constraint failed:
// nodes.device_id, nodes.sequence". Renaming or reordering those columns would stop the match; an
// unmatched error is returned as it came.
Error map_node_conflict(const Error& error) {
    const std::string_view text = error.what();
    if (text.find("nodes.event_id") != std::string_view::npos) return Error("event UUID equivocation");
    if (text.find("nodes.device_id, nodes.sequence") != std::string_view::npos) return Error("replica sequence fork");
    if (text.find("nodes.entity_id") != std::string_view::npos) return Error("invalid or duplicate QSO creation");
    return error;
}

GraphNode read_node_row(const store::Statement& row) {
    GraphNode node;
    node.digest = digest_column(row, 0);
    node.device_id = uuid_column(row, 1);
    const int64_t sequence = row.integer(2);
    // Checked before the cast, which would turn -1 into 18446744073709551615.
    if (sequence < 0) conversion_error(2, Error("negative sequence " + std::to_string(sequence)));
    node.sequence = static_cast<uint64_t>(sequence);
    if (!row.is_null(3)) node.previous = digest_column(row, 3);
    node.entity_id = uuid_column(row, 4);
    node.event_id = uuid_column(row, 5);
    node.parents = parents_column(row, 6);
    node.kind = change_kind_name(row.text(7));
    node.creation = flag_column(row, 8);
    node.stub = flag_column(row, 9);
    node.valid = flag_column(row, 10);
    node.refused = flag_column(row, 11);
    return node;
}

std::optional<GraphNode> load_node(store::Connection& connection, const Digest& digest) {
    store::Statement st = connection.prepare("SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE digest=?");
    st.bind_blob(1, digest_bytes(digest));
    if (!st.step()) return std::nullopt;
    return read_node_row(st);
}

// Returns a copy, so the result outlives changes to the cache, unlike the pointer from
// NodeReader::find.
std::optional<GraphNode> find_node(store::Connection& connection, const NodeCache& cache, const Digest& digest) {
    if (auto it = cache.find(digest); it != cache.end()) return it->second;
    return load_node(connection, digest);
}

// The query sets no order, so callers cannot rely on one. A contact without rows gives an empty
// list, and one damaged row fails the whole call.
std::vector<GraphNode> load_contact_nodes(store::Connection& connection, const Uuid& contact) {
    store::Statement st = connection.prepare("SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE entity_id=?");
    st.bind_uuid(1, contact);
    std::vector<GraphNode> out;
    while (st.step()) out.push_back(read_node_row(st));
    return out;
}

}  // namespace vantrel::projection
