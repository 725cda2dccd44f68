#include "projection/rebuild.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/hex.h"
#include "base/error.h"
#include "projection/counts.h"
#include "projection/digest.h"
#include "projection/nodes.h"
#include "projection/beside.h"
#include "projection/parallel.h"
#include "projection/state_hash.h"
#include "projection/views.h"
#include "store/tables.h"
#include "store/verify_bundle.h"

namespace vantrel::projection {

namespace {

constexpr uint64_t kProgressEvery = 1024;

// This logbook's own copy of erased content, made by the first rebuild that needs it.
constexpr std::string_view kKeptTable = "CREATE TABLE IF NOT EXISTS erased_kept (id TEXT PRIMARY KEY, json TEXT NOT NULL)";

void report_save(const store::Progress& progress, uint64_t done, uint64_t total) {
    store::report(progress, store::ProgressStage::save, done, total);
}

// Kinds the whole-log check only counts; their rows need not be decoded for it.
uint64_t count_rows(store::Connection& connection, store::SignedTable table) {
    store::Statement st = connection.prepare("SELECT COUNT(*) FROM " + std::string(store::table_name(table)));
    st.step();
    return static_cast<uint64_t>(st.integer(0));
}

int64_t execute_deleting(store::Connection& connection, std::string_view sql) {
    store::Statement st = connection.prepare(sql);
    st.step();
    return connection.changes();
}

// The sweep of purge_erased_records over a set of erased contact ids (their text form).
uint64_t purge_records_of(store::Connection& connection, const std::set<std::string>& erased);

}  // namespace

uint64_t rebuild_projection(store::Connection& connection, const store::Context& context, const store::Progress& progress) {
    // The content of erased events that a revocation may still give back is kept apart, never
    // shown nor sent; it takes part in the check as the events it is, and whatever of it no
    // longer counts as erased stays in the log again.
    execute_deleting(connection, kKeptTable);
    std::set<std::string> kept;  // erased before, so not counted as removed again
    {
        store::Statement st = connection.prepare("SELECT id FROM erased_kept");
        while (st.step()) kept.insert(st.stored_digest(0));
    }
    execute_deleting(connection, "INSERT OR IGNORE INTO events(id,json) SELECT id, json FROM erased_kept");
    execute_deleting(connection, "DELETE FROM erased_kept");

    // 1-3. The whole log, checked as one body of records.
    store::BundleReplay replay;
    std::optional<Beside> release;
    {
        store::BundleLog log;
        log.events = parse_events_parallel(connection);
        log.grants = store::load_grants(connection);
        log.revocations = store::load_revocations(connection);
        log.packs = count_rows(connection, store::SignedTable::packs);
        log.links = store::load_links(connection).size();
        log.claims = count_rows(connection, store::SignedTable::claims);
        log.peer_claims = count_rows(connection, store::SignedTable::peer_claims);
        log.proofs = count_rows(connection, store::SignedTable::proofs);
        log.keeper = own_device(connection);
        replay = store::verify_bundle(context, log, progress);
        // The decoded log is released beside the writes below rather than before them.
        release.emplace([events = std::move(log.events)]() mutable { events = {}; });
    }

    // 4. Erased events lose their content; what a revocation may still give back is kept apart.
    uint64_t removed = 0;
    {
        store::Statement keep = connection.prepare("INSERT INTO erased_kept(id,json) SELECT id, json FROM events WHERE id=?");
        store::Statement st = connection.prepare("DELETE FROM events WHERE id=?");
        for (const store::EventDigest& digest : replay.erased) {  // ascending
            const std::string id = digest_hex(digest);
            if (!std::binary_search(replay.settled.begin(), replay.settled.end(), digest)) {
                keep.reset();
                keep.bind_blob(1, digest_bytes(digest));
                keep.step();
            }
            st.reset();
            st.bind_blob(1, digest_bytes(digest));
            st.step();
            if (!kept.contains(id)) removed += static_cast<uint64_t>(connection.changes());
        }
    }

    // The views' texts and digests are made on worker threads while the graph is written: they
    // depend on the replay alone.
    const uint64_t view_count = replay.views.size();
    std::vector<ItemResult<ViewRow>> rows;
    Beside view_digests([&] {
        rows = digest_rebuild_parallel(replay.views);
        replay.views.clear();
        replay.views.shrink_to_fit();
    });

    // 5-6. The graph, renumbered in causal order.
    execute_deleting(connection, "DELETE FROM nodes");
    const uint64_t node_count = replay.nodes.size();
    const uint64_t total = node_count + view_count;
    // The contacts erased by a valid purge, taken from the rows as they are written rather than
    // by a scan of the table written just now.
    std::set<std::string> erased_contacts;
    {
        NodeWriter writer(connection);
        for (uint64_t i = 0; i < node_count; ++i) {
            if (i % kProgressEvery == 0) report_save(progress, i, total);
            GraphNode& node = replay.nodes[i];
            if (std::binary_search(replay.erased.begin(), replay.erased.end(), node.digest)) node.stub = true;
            writer.insert(node, static_cast<int64_t>(i + 1));
            if (node.kind == store::ChangeKind::Purge && node.valid && !node.refused)
                erased_contacts.insert(node.entity_id.str());
        }
    }
    replay.nodes.clear();
    replay.nodes.shrink_to_fit();

    // 7.
    removed += purge_records_of(connection, erased_contacts);

    // 8-11. The views, all under one change number.
    execute_deleting(connection, "DELETE FROM views");
    view_digests.join();
    for (const ItemResult<ViewRow>& r : rows)
        if (r.error) throw *r.error;
    const int64_t changed = next_views_changed(connection);
    ProjectionCounts counts;
    counts.nodes = static_cast<int64_t>(node_count);
    {
        store::Statement st = connection.prepare("INSERT INTO views(id,json,digest,state,changed) VALUES (?,?,?,?,?)");
        for (uint64_t j = 0; j < rows.size(); ++j) {
            if (j % kProgressEvery == 0) report_save(progress, node_count + j, total);
            const ViewRow& row = *rows[j].value;
            count_view_move(counts.views, std::nullopt, row.state);
            st.reset();
            st.bind_text(1, crypto::text_of(row.id.chars()));
            st.bind_blob(2, row.stored);
            st.bind_blob(3, digest_bytes(row.digest));
            st.bind_int64(4, static_cast<int64_t>(row.state));
            st.bind_int64(5, changed);
            st.step();
        }
    }
    report_save(progress, total, total);

    // 13-14. Every bucket is recomputed and every reader starts over.
    reset_state_buckets(connection);
    bump_views_version(connection);
    store_counts(connection, counts);
    return removed;
}

uint64_t purge_erased_records(store::Connection& connection) {
    std::set<std::string> erased;
    {
        store::Statement st =
            connection.prepare("SELECT DISTINCT entity_id FROM nodes WHERE kind='purge' AND valid=1 AND refused=0");
        while (st.step()) erased.insert(st.stored_uuid(0));
    }
    return purge_records_of(connection, erased);
}

namespace {

uint64_t purge_records_of(store::Connection& connection, const std::set<std::string>& erased) {
    if (erased.empty()) return 0;

    struct Target {
        std::string_view select;
        std::string_view remove;
        std::string_view path;
    };
    static constexpr Target kTargets[] = {
        {"SELECT id, json_extract(json, ?1) FROM claims", "DELETE FROM claims WHERE id=?", "$.qso_id"},
        {"SELECT id, json_extract(json, ?1) FROM proofs", "DELETE FROM proofs WHERE id=?", "$.body.qso_id"},
    };
    uint64_t removed = 0;
    for (const Target& target : kTargets) {
        std::vector<std::string> doomed;
        {
            store::Statement st = connection.prepare(target.select);
            st.bind_text(1, target.path);
            while (st.step()) {
                std::string id = st.text(0);
                if (st.is_null(1)) continue;
                if (erased.count(st.text(1))) doomed.push_back(std::move(id));
            }
        }
        store::Statement st = connection.prepare(target.remove);
        for (const std::string& id : doomed) {
            st.reset();
            st.bind_text(1, id);
            st.step();
            removed += static_cast<uint64_t>(connection.changes());
        }
    }
    return removed;
}

}  // namespace

}  // namespace vantrel::projection
