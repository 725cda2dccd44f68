/*
 * Reads the views table in three ways: rows changed since a cursor, counts by state, and one
 * digest over the table. ViewCopy::follow drives the first, handing in its saved cursor and
 * comparing the version returned with the rows to its own. It then either merges those rows or
 * reads again from kFeedStart.
 */
#include "projection/feed.h"

#include <utility>

#include "base/error.h"
#include "projection/rows.h"
#include "store/meta.h"

namespace vantrel::projection {

namespace {

ChangeFeed read_feed_rows(store::Connection& connection, int64_t cursor) {
    ChangeFeed feed;
    feed.version = store::get_views_version(connection);
    feed.cursor = cursor;
    store::Statement st = connection.prepare("SELECT json, changed FROM views WHERE changed > ?");
    st.bind_int64(1, cursor);
    while (st.step()) {
        const std::string json = st.stored_text(0);
        const int64_t changed = st.integer(1);
        feed.views.push_back(store::parse_qso_view(json));
        // Rows come unordered, so the maximum is tracked: from cursor 10, changes 14 and 12 leave
        // 14, and no rows leave 10.
        if (changed > feed.cursor) feed.cursor = changed;
    }
    return feed;
}

}  // namespace

ChangeFeed read_change_feed(store::Connection& connection, int64_t cursor) {
    if (connection.in_transaction()) return read_feed_rows(connection, cursor);
    // The version and the rows must come from one snapshot.
    store::Transaction tx(connection, store::Transaction::Begin::Deferred);
    ChangeFeed feed = read_feed_rows(connection, cursor);
    tx.commit();
    return feed;
}

bool ViewCopy::follow(store::Connection& connection) {
    if (version) {
        ChangeFeed feed = read_change_feed(connection, cursor);
        // On a mismatch this partial feed is dropped, and the full read below takes its own
        // snapshot.
        if (feed.version && *feed.version == *version) {
            for (store::QsoView& view : feed.views) views.insert_or_assign(view.id, std::move(view));
            cursor = feed.cursor;
            return false;
        }
    }
    ChangeFeed all = read_change_feed(connection, kFeedStart);
    std::map<Uuid, store::QsoView> fresh;
    for (store::QsoView& view : all.views) fresh.insert_or_assign(view.id, std::move(view));
    // Built aside first, so a throw while reading or parsing leaves the old views, version and
    // cursor in step.
    views = std::move(fresh);
    version = all.version;
    cursor = all.cursor;
    return true;
}

LogCounts view_state_counts(store::Connection& connection) {
    store::Statement st = connection.prepare("SELECT state, COUNT(*) FROM views GROUP BY state");
    LogCounts counts;
    while (st.step()) {
        const int64_t state = st.integer(0);
        const int64_t count = st.integer(1);
        // A state with no rows yields no group, so its count stays 0; other state values are not
        // counted.
        if (state == 0) counts.active = count;
        else if (state == 1) counts.trash = count;
        else if (state == 2) counts.conflicts = count;
    }
    return counts;
}

Digest log_digest(store::Connection& connection) {
    DigestStream hash;
    // The hash depends on feeding order, so sorting by id keeps the result independent of the
    // order rows were written.
    store::Statement st = connection.prepare("SELECT id, digest FROM views ORDER BY id");
    while (st.step()) {
        hash.update(column_bytes(st, 0)).zero();
        hash.update(st.stored_digest(1)).zero();
    }
    return hash.finish();
}

}  // namespace vantrel::projection
