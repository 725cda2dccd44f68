#pragma once
// The event graph index `nodes`: one row per event digest, with the event's place in its
// device's chain (sequence, previous) and in its contact's chain (parents).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "projection/digest.h"
#include "store/event.h"
#include "store/sqlite.h"
#include "store/verify_bundle.h"

namespace vantrel::projection {

// One row of `nodes` without its admission number `ord`. The same record as the whole-log
// check's node rows, so a rebuild writes what that check returns without converting it.
using GraphNode = store::NodeRow;

// Nodes admitted in the current batch, by digest.
using NodeCache = std::unordered_map<Digest, GraphNode, DigestHash>;

// The column list every read of `nodes` uses, in the order read_node_row expects.
inline constexpr std::string_view kNodeColumns =
    "digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,refused";

// A stored kind text: "delete", "restore" and "purge" as such, every other text "put".
store::ChangeKind change_kind_name(std::string_view text);

// The parents as the `parents` column keeps them: their 32-byte digests one after another (a
// creation has none), written into a reused buffer.
void write_parents(std::string& out, const std::vector<Digest>& parents);

// Writes one row of `nodes` with its admission number. SQLite's own error on failure.
void insert_node(store::Connection& connection, const GraphNode& node, int64_t ord);

// The same for many rows: one prepared statement and one parents buffer for all of them.
class NodeWriter {
public:
    explicit NodeWriter(store::Connection& connection);
    void insert(const GraphNode& node, int64_t ord);

private:
    store::Statement insert_;
    std::string parents_;
};

// Reads of single nodes by digest through one prepared statement, for a batch that looks up
// many. The batch's own nodes come from its cache without a copy.
class NodeReader {
public:
    explicit NodeReader(store::Connection& connection);
    std::optional<GraphNode> load(const Digest& digest);
    // The cached node, or else the stored one held in `loaded`; nullptr when neither exists.
    const GraphNode* find(const NodeCache& cache, const Digest& digest, std::optional<GraphNode>& loaded);

private:
    store::Statement by_digest_;
};

// The rule a failed node insert stands for, read from SQLite's naming of the violated index:
// "event UUID equivocation", "replica sequence fork", "invalid or duplicate QSO creation";
// any other failure unchanged.
Error map_node_conflict(const Error& error);

// One row selected with kNodeColumns, by position. Conversion errors name the column.
GraphNode read_node_row(const store::Statement& row);

std::optional<GraphNode> load_node(store::Connection& connection, const Digest& digest);
// The cached node of this batch, or else the stored one.
std::optional<GraphNode> find_node(store::Connection& connection, const NodeCache& cache, const Digest& digest);

// Every node of a contact, in no particular order.
std::vector<GraphNode> load_contact_nodes(store::Connection& connection, const Uuid& contact);

}  // namespace vantrel::projection
