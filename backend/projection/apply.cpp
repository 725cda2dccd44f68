#include "projection/apply.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "base/error.h"
#include "json/reader.h"
#include "projection/buckets.h"
#include "projection/counts.h"
#include "projection/digest.h"
#include "projection/nodes.h"
#include "projection/views.h"
#include "store/packed_text.h"
#include "store/parallel_pass.h"
#include "store/meta.h"

namespace vantrel::projection {

namespace {

constexpr uint64_t kProgressEvery = 1024;

int64_t max_ord(store::Connection& connection) {
    store::Statement st = connection.prepare("SELECT COALESCE(MAX(ord), 0) FROM nodes");
    if (!st.step()) throw Error("SELECT MAX(ord) returned no row");
    return st.integer(0);
}

// Checks one event against the graph and gives its node.
GraphNode check_event(NodeReader& reader, const ApplyBatch& batch, const store::PreparedEvent& prepared) {
    const store::Event& event = prepared.event.body;
    const store::Change& change = event.payload;

    // Device chain.
    std::optional<Digest> previous;
    if (event.sequence == 1) {
        if (event.previous_event_hash) throw Error("first event has predecessor");
    } else {
        if (!event.previous_event_hash) throw Error("missing previous hash");
        // A text that is not a lower-case digest names no stored event.
        previous = parse_digest(*event.previous_event_hash);
        std::optional<GraphNode> loaded;
        const GraphNode* before = previous ? reader.find(batch.nodes, *previous, loaded) : nullptr;
        if (!before) throw Error("missing previous event; retry complete sync");
        if (before->device_id != event.device_id || before->sequence + 1 != event.sequence) throw Error("invalid author chain");
        // The chain carries the author's standing; revoked authors never come here (ingestion
        // rebuilds for them), so the author stands, and an event counts whatever its parents,
        // as in the whole-log check.
    }

    // Contact chain.
    std::vector<Digest> parents;
    parents.reserve(event.parents.size());
    if (event.parents.empty()) {
        if (change.kind != store::ChangeKind::Put || event.event_type != store::EventType::QsoCreated)
            throw Error("invalid or duplicate QSO creation");
    } else {
        bool deletion_parent = false;
        for (const std::string& text : event.parents) {
            const std::optional<Digest> digest = parse_digest(text);
            std::optional<GraphNode> loaded;
            const GraphNode* parent = digest ? reader.find(batch.nodes, *digest, loaded) : nullptr;
            if (!parent) throw Error("missing QSO parent; retry complete sync");
            if (parent->entity_id != event.entity_id) throw Error("parent belongs to different QSO");
            if (parent->kind == store::ChangeKind::Purge) throw Error("an erased QSO cannot change again");
            if (parent->kind == store::ChangeKind::Delete) deletion_parent = true;
            parents.push_back(*digest);
        }
        if (change.kind == store::ChangeKind::Put && deletion_parent) throw Error("tombstone requires explicit restore");
        if (change.kind == store::ChangeKind::Restore && !deletion_parent) throw Error("restore without delete parent");
    }

    GraphNode node;
    node.digest = prepared.digest;
    node.device_id = event.device_id;
    node.sequence = event.sequence;
    node.previous = previous;
    node.entity_id = event.entity_id;
    node.event_id = event.event_id;
    node.parents = std::move(parents);
    node.kind = change.kind;
    node.creation = event.event_type == store::EventType::QsoCreated;
    node.valid = true;
    return node;
}

}  // namespace

void validate_and_apply(store::Connection& connection, std::vector<store::PreparedEvent> events, const store::Progress& progress,
                        const store::ViewsWritten* written) {
    const uint64_t total = events.size();
    int64_t ord = max_ord(connection);
    // Read before the first write: a stamp that no longer matches is recounted from the rows
    // as they stand before this batch.
    ProjectionCounts counts = read_counts(connection);
    ApplyBatch batch;
    batch.nodes.reserve(total);
    batch.changes.reserve(total);
    batch.touched_index.reserve(total);
    // Every statement of the loop is prepared once for the whole batch.
    NodeReader reader(connection);
    NodeWriter nodes(connection);
    store::Statement insert_event = connection.prepare("INSERT INTO events(id,json) VALUES (?,?)");
    // The stored forms are made on the worker threads, ahead of the loop that writes them, unless
    // the writer made them already while this thread wrote the batch before.
    std::vector<store::ItemResult<std::string>> packed;
    if (!std::all_of(events.begin(), events.end(), [](const store::PreparedEvent& e) { return e.packed.has_value(); }))
        packed = store::map_items(
            events, [](const store::PreparedEvent& e) { return e.packed ? std::string() : store::pack_text(e.json); });

    for (uint64_t i = 0; i < total; ++i) {
        if (i % kProgressEvery == 0) store::report(progress, store::ProgressStage::save, i, total);
        store::PreparedEvent& prepared = events[i];
        GraphNode node = check_event(reader, batch, prepared);

        ++ord;
        if (!json::valid_utf8(prepared.json)) throw Error("event text is not valid UTF-8");
        const std::array<char, 64> digest = crypto::hex_array(prepared.digest);
        insert_event.reset();
        insert_event.bind_blob(1, digest_bytes(prepared.digest));
        if (prepared.packed) {
            insert_event.bind_blob(2, *prepared.packed);
        } else {
            if (packed[i].error) throw *packed[i].error;
            insert_event.bind_blob(2, *packed[i].value);
        }
        insert_event.step();
        if (!packed.empty() && packed[i].value) std::string().swap(*packed[i].value);
        add_dirty(batch.dirty, kEventsTable, crypto::text_of(digest));
        try {
            nodes.insert(node, ord);
        } catch (const Error& e) {
            Error mapped = map_node_conflict(e);
            // Not a conflict (a full disk, say): the failure goes on as it was, kind and all.
            if (std::string_view(mapped.what()) == e.what()) throw;
            throw mapped;
        }
        if (prepared.view) batch.ahead.insert_or_assign(prepared.digest, std::move(*prepared.view));
        batch.admit(std::move(node), std::move(prepared.event.body.payload));
        // The text and the rest of the event are not needed any more.
        std::string().swap(prepared.json);
        prepared.event = store::SignedEvent{};
    }
    events.clear();

    counts.nodes += static_cast<int64_t>(total);
    const bool deleted = refresh_views(connection, batch, &counts.views, written);
    for (const auto& [table, bucket] : batch.dirty) mark_bucket_dirty(connection, table, bucket);
    store::report(progress, store::ProgressStage::save, total, total);
    if (deleted) bump_views_version(connection);
    store_counts(connection, counts);
}

}  // namespace vantrel::projection
