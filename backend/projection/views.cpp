#include "projection/views.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <set>

#include "crypto/hex.h"
#include "base/error.h"
#include "json/writer.h"
#include "projection/counts.h"
#include "projection/parallel.h"
#include "store/meta.h"
#include "store/packed_text.h"

namespace vantrel::projection {

namespace {

// Heads of a contact: its valid nodes below which no valid node stands, whatever lies between
// (as the whole-log check finds them). A node that does not count is no head and hides nothing
// itself, but a valid change built on it supersedes what it was built on.
// On the keeper's own log, its own changes past its removal (an erasure excepted) are shown as
// if they counted.
bool shown(const GraphNode& n, const std::optional<Uuid>& keeper) {
    return n.valid || (keeper && !n.stub && n.kind != store::ChangeKind::Purge && n.device_id == *keeper);
}

std::map<Digest, const GraphNode*> heads_of(const std::vector<const GraphNode*>& nodes, const std::optional<Uuid>& keeper) {
    std::map<Digest, const GraphNode*> by_digest;
    for (const GraphNode* n : nodes) by_digest.emplace(n->digest, n);
    // Every ancestor of a valid node is superseded; a node marked once has had its own ancestors
    // marked, so each is walked from at most once.
    std::set<Digest> superseded;
    std::vector<const GraphNode*> walk;
    for (const GraphNode* n : nodes) {
        if (!shown(*n, keeper)) continue;
        walk.push_back(n);
        while (!walk.empty()) {
            const GraphNode* at = walk.back();
            walk.pop_back();
            for (const Digest& p : at->parents) {
                if (!superseded.insert(p).second) continue;
                if (auto parent = by_digest.find(p); parent != by_digest.end()) walk.push_back(parent->second);
            }
        }
    }
    std::map<Digest, const GraphNode*> heads;
    for (const GraphNode* n : nodes)
        if (shown(*n, keeper) && !superseded.contains(n->digest)) heads.emplace(n->digest, n);
    return heads;
}

store::Change head_change(store::Connection& connection, ApplyBatch& batch, const Digest& digest) {
    if (auto it = batch.changes.find(digest); it != batch.changes.end()) {
        // Each head belongs to one contact and each contact is refreshed once.
        store::Change change = std::move(it->second);
        batch.changes.erase(it);
        return change;
    }
    std::optional<store::SignedEvent> stored = store::get_event(connection, digest_hex(digest));
    if (!stored) throw Error("a valid event is missing its content");
    return std::move(stored->body.payload);
}

// Created by this batch: nothing stored can belong to the contact.
bool created_by_batch(const ApplyBatch& batch, const TouchedContact& contact) {
    return contact.admitted.size() == 1 && batch.nodes.at(contact.admitted.front()).parents.empty();
}

// The state of the stored row, or none without a row (or with a state no count knows).
std::optional<ViewState> stored_state(store::Statement& st, const std::string& id) {
    st.reset();
    st.bind_text(1, id);
    if (!st.step()) return std::nullopt;
    const int64_t state = st.integer(0);
    if (state < 0 || state > 2) return std::nullopt;
    return static_cast<ViewState>(state);
}

std::optional<store::QsoView> current_view(store::Connection& connection, ApplyBatch& batch, const TouchedContact& contact,
                                           bool created, const std::optional<Uuid>& keeper) {
    std::vector<GraphNode> stored;
    std::vector<const GraphNode*> nodes;
    if (created) {
        nodes.push_back(&batch.nodes.at(contact.admitted.front()));
    } else {
        stored = load_contact_nodes(connection, contact.id);
        for (const GraphNode& n : stored) nodes.push_back(&n);
    }
    std::vector<store::Variant> variants;
    bool unshared = false;
    for (const auto& [digest, node] : heads_of(nodes, keeper)) {
        if (node->stub || node->kind == store::ChangeKind::Purge) throw Error("erased contacts are rebuilt in full");
        unshared = unshared || !node->valid;
        variants.push_back(store::Variant{digest_hex(digest), node->device_id, head_change(connection, batch, digest)});
    }
    std::optional<store::QsoView> view = view_from_variants(contact.id, std::move(variants));
    if (view) view->unshared = unshared;
    return view;
}

// The row of a new contact's view as the writer made it ahead, taken when the view is the one
// variant of the event it was made from; false leaves the row to be made here.
bool take_ahead(ApplyBatch& batch, const TouchedContact& contact, const store::QsoView& view, ViewRow& row) {
    if (batch.ahead.empty() || view.deleted || view.conflict || view.unshared || view.variants.size() != 1) return false;
    const Digest& head = contact.admitted.front();
    auto it = batch.ahead.find(head);
    if (it == batch.ahead.end() || view.variants.front().head != digest_hex(head)) return false;
    row.id = view.id;
    row.json = std::move(it->second.json);
    row.stored = std::move(it->second.stored);
    row.digest = it->second.digest;
    row.state = ViewState::active;
    batch.ahead.erase(it);
    return true;
}

}  // namespace

ViewState view_state(const store::QsoView& view) {
    if (view.conflict) return ViewState::conflict;
    if (view.deleted) return ViewState::trash;
    return ViewState::active;
}

ViewRow json_digest(const store::QsoView& view) {
    ViewRow row;
    fill_view_row(row, view);
    return row;
}

void fill_view_row(ViewRow& row, const store::QsoView& view) {
    row.id = view.id;
    row.json.clear();
    store::append_canonical(row.json, view);
    row.digest = digest_of(row.json);
    row.stored = store::pack_text(row.json);
    row.state = view_state(view);
}

std::optional<store::QsoView> view_from_variants(const Uuid& id, std::vector<store::Variant> variants) {
    if (variants.empty()) return std::nullopt;
    store::QsoView view;
    view.id = id;
    view.deleted = std::any_of(variants.begin(), variants.end(),
                               [](const store::Variant& v) { return v.change.kind == store::ChangeKind::Delete; });
    view.conflict = variants.size() > 1;
    view.variants = std::move(variants);
    return view;
}

int64_t next_views_changed(store::Connection& connection) {
    const int64_t current = store::get_views_changed(connection).value_or(0);
    if (current == INT64_MAX) throw Error("views change counter exhausted");
    const int64_t next = current + 1;
    store::put_views_changed(connection, next);
    return next;
}

std::optional<Uuid> own_device(store::Connection& connection) {
    if (std::optional<store::PublicIdentity> identity = store::get_identity(connection)) return identity->device.id;
    return std::nullopt;
}

void bump_views_version(store::Connection& connection) { store::put_views_version(connection, Uuid::random_v4()); }

std::optional<EventQso> take_event_qso(store::Event&& event) {
    if (!event.payload.carries_qso()) return std::nullopt;
    return EventQso{std::move(event.timestamp), event.sequence, std::move(event.payload.qso)};
}

void ApplyBatch::admit(GraphNode node, store::Change change) {
    const Digest digest = node.digest;
    auto [it, inserted] = touched_index.try_emplace(node.entity_id, touched.size());
    if (inserted) touched.push_back(TouchedContact{node.entity_id, {}});
    touched[it->second].admitted.push_back(digest);
    changes.insert_or_assign(digest, std::move(change));
    nodes.insert_or_assign(digest, std::move(node));
}

bool refresh_views(store::Connection& connection, ApplyBatch& batch, LogCounts* counts, const store::ViewsWritten* written) {
    const size_t n = batch.touched.size();
    std::vector<std::optional<store::QsoView>> views;
    views.reserve(n);
    // Whether the batch created each contact, looked up once: both the view and the counts ask.
    std::vector<char> created(n, 0);
    const std::optional<Uuid> keeper = own_device(connection);
    for (size_t i = 0; i < n; ++i) {
        const TouchedContact& contact = batch.touched[i];
        created[i] = created_by_batch(batch, contact);
        add_dirty(batch.dirty, kViewsTable, crypto::text_of(contact.id.chars()));
        views.push_back(current_view(connection, batch, contact, created[i], keeper));
    }
    const int64_t changed = next_views_changed(connection);

    store::Statement upsert = connection.prepare(
        "INSERT INTO views(id,json,digest,state,changed) VALUES (?,?,?,?,?) "
        "ON CONFLICT(id) DO UPDATE SET json=excluded.json, digest=excluded.digest, "
        "state=excluded.state, changed=excluded.changed");
    store::Statement remove = connection.prepare("DELETE FROM views WHERE id=?");

    // Texts and digests are made a slice at a time (spread over worker threads for a large
    // slice) into rows whose buffers the next slice reuses, and each view is released once
    // written, so the batch never holds every view text at once.
    const size_t slice = std::min(n, kViewSlice);
    std::vector<ViewRow> rows(slice);
    std::vector<char> present(slice, 0);
    bool deleted = false;
    std::optional<store::Statement> state_of;
    if (counts) state_of.emplace(connection.prepare("SELECT state FROM views WHERE id=?"));
    std::vector<store::WrittenView> told;
    std::vector<size_t> to_make;
    for (size_t start = 0; start < n; start += slice) {
        const size_t m = std::min(slice, n - start);
        to_make.clear();
        for (size_t i = 0; i < m; ++i) {
            present[i] = views[start + i].has_value();
            if (present[i] && !(created[start + i] && take_ahead(batch, batch.touched[start + i], *views[start + i], rows[i])))
                to_make.push_back(i);
        }
        run_chunks(to_make.size(), plan_pass(to_make.size(), available_processors()),
                   [&](size_t begin, size_t end) {
                       for (size_t k = begin; k < end; ++k) fill_view_row(rows[to_make[k]], *views[start + to_make[k]]);
                   },
                   {});
        for (size_t i = 0; i < m; ++i) {
            const std::array<char, 36> id = batch.touched[start + i].id.chars();
            if (counts) {
                const std::optional<ViewState> before =
                    created[start + i] ? std::nullopt : stored_state(*state_of, std::string(crypto::text_of(id)));
                count_view_move(*counts, before, present[i] ? std::optional<ViewState>(rows[i].state) : std::nullopt);
            }
            if (present[i]) {
                const ViewRow& row = rows[i];
                upsert.reset();
                upsert.bind_text(1, crypto::text_of(id));
                upsert.bind_blob(2, row.stored);
                upsert.bind_blob(3, digest_bytes(row.digest));
                upsert.bind_int64(4, static_cast<int64_t>(row.state));
                upsert.bind_int64(5, changed);
                upsert.step();
                if (written) {
                    // A new contact's row is the one just inserted; a replaced row keeps its own,
                    // which the reader then looks up itself.
                    const int64_t rowid = created[start + i] ? connection.last_insert_rowid() : 0;
                    told.push_back(store::WrittenView{std::move(*views[start + i]), row.json, rowid, changed});
                }
            } else {
                remove.reset();
                remove.bind_text(1, crypto::text_of(id));
                remove.step();
                if (connection.changes() > 0) deleted = true;
            }
            views[start + i].reset();
        }
        if (written && !told.empty()) {
            (*written)(told);
            told.clear();
        }
    }
    return deleted;
}

}  // namespace vantrel::projection
