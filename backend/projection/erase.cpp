/*
 * Erases trashed contacts for good and reads back the content the trash still holds. A purge
 * checks each target's view and heads, lists its stored events in a signed event on this device's
 * chain, and hands the batch to the projection once every target has passed. Reading the trash
 * picks contacts by view state, then goes through each one's history for its latest content.
 */
#include "projection/erase.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/hash.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "projection/feed.h"
#include "projection/local_changes.h"
#include "projection/views.h"
#include "store/checkpoint.h"
#include "store/meta.h"
#include "store/tables.h"
#include "store/verify_bundle.h"

namespace vantrel::projection {

namespace {

// The erased list of one contact: an entry for every stored, non-stub event but purges, under
// the SHA-256 of the stored text, ascending by digest.
std::vector<store::ErasedEvent> erased_history(store::Connection& connection, const Uuid& contact) {
    store::Statement st =
        connection.prepare("SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest WHERE n.entity_id=? AND n.stub=0");
    st.bind_uuid(1, contact);
    std::vector<store::ErasedEvent> erased;
    while (st.step()) {
        // The digest is taken over the text exactly as stored; serializing the parsed event again
        // could give other bytes and so another digest.
        const std::string text = st.stored_text(0);
        const store::SignedEvent event = store::read_signed_event_json(text);
        if (std::optional<store::ErasedEvent> entry = store::erased_event_of(event, crypto::sha256_hex(text)))
            erased.push_back(std::move(*entry));
    }
    // lists_digest searches this list by halving, so it depends on this order.
    std::sort(erased.begin(), erased.end(),
              [](const store::ErasedEvent& a, const store::ErasedEvent& b) { return a.digest < b.digest; });
    return erased;
}

bool lists_digest(const std::vector<store::ErasedEvent>& erased, const std::string& digest) {
    const auto it = std::lower_bound(erased.begin(), erased.end(), digest,
                                     [](const store::ErasedEvent& e, const std::string& d) { return e.digest < d; });
    return it != erased.end() && it->digest == digest;
}

}  // namespace

// Writes one purge event per target in a single transaction. The first target that fails a check
// throws before any event is handed over, so no part of the batch is committed.
uint64_t purge(store::Store& store, const std::vector<PurgeTarget>& targets, store::ProjectionPort& projection) {
    const LocalAuthor author = load_local_author(store);
    store::Connection& c = store.connection();
    // Takes the write lock before the chain head and the views are read, so no other connection
    // can change them between the checks and the commit.
    store::Transaction tx(c, store::Transaction::Begin::Immediate);

    ChainCursor chain(projection.device_head(c, author.keys.device.id));
    const std::string timestamp = event_timestamp_now();

    std::vector<store::SignedEvent> batch;
    batch.reserve(targets.size());
    for (const PurgeTarget& target : targets) {
        std::vector<std::string> heads = target.heads;
        // Sorted on a copy, as `targets` is const; the same order goes into the head check and
        // into the event's parents.
        std::sort(heads.begin(), heads.end());
        const std::optional<store::QsoView> view = store::get_view_row(c, target.id);
        if (!view) throw Error(std::string(kEraseAbsentMessage));
        check_selected_heads(view, heads);
        if (!view->deleted || view->conflict) throw Error(std::string(kOnlyTrashMessage));

        std::vector<store::ErasedEvent> erased = erased_history(c, target.id);
        // A head known here only as a stub (or not at all) means the content to erase is
        // partly elsewhere: erasing now would leave it behind.
        bool complete = !erased.empty();
        // One unlisted head is enough to stop. With heads A and B and only A in `erased`,
        // `complete` turns false at B and the purge is refused.
        for (size_t i = 0; complete && i < heads.size(); ++i) complete = lists_digest(erased, heads[i]);
        if (!complete) throw Error(std::string(kIncompleteTrashMessage));

        store::Event event = chained_event(author, chain, timestamp, target.id, store::EventType::QsoPurged,
                                           store::Change::purge(std::move(erased)), std::move(heads));
        store::SignedEvent signed_event =
            crypto::sign_record(std::move(event), author.keys.signing_secret.view(), crypto::tag::kEvent);
        // The digest covers the signed event, so the chain can advance only after signing; the
        // next target's event then links to this one.
        chain.advance(store::event_digest(signed_event));
        batch.push_back(std::move(signed_event));
    }

    // Read before the batch is moved away on the next statement.
    const uint64_t written = batch.size();
    require_all_placed(projection.prepare_events(c, author.context, std::move(batch), true, true, store::Progress{}));
    tx.commit();
    // A checkpoint moves only committed pages from the WAL into the database file, so it has to
    // follow the commit.
    store::checkpoint_wal(c);
    return written;
}

// Gives the content with the greatest timestamp, then the greatest sequence; events that carry no
// content are passed over. For equal timestamps and sequences 3, 5, 4 in reading order, 5 replaces
// 3 and 4 is dropped. Empty when no event has content.
std::optional<model::Qso> trashed_content(store::Connection& connection, const Uuid& contact) {
    std::optional<EventQso> latest;
    for (store::Event& event : load_qso_history(connection, contact)) {
        std::optional<EventQso> candidate = take_event_qso(std::move(event));
        if (!candidate) continue;
        // Later-read wins ties: only a strictly greater kept one survives.
        const bool kept_greater =
            latest && (latest->timestamp > candidate->timestamp ||
                       (latest->timestamp == candidate->timestamp && latest->sequence > candidate->sequence));
        if (!kept_greater) latest = std::move(candidate);
    }
    if (!latest) return std::nullopt;
    return std::move(latest->qso);
}

std::map<Uuid, model::Qso> load_trash(store::Store& store) {
    store::Connection& c = store.connection();
    // Only the trash's own rows are read: the rest of the log is not parsed for it.
    std::vector<Uuid> ids;
    {
        // Ids are collected first, so this statement is finished before the histories are queried.
        store::Statement st = c.prepare("SELECT json FROM views WHERE state=?");
        st.bind_int64(1, static_cast<int64_t>(ViewState::trash));
        while (st.step()) {
            const store::QsoView view = store::parse_qso_view(st.stored_text(0));
            if (view.deleted && !view.conflict) ids.push_back(view.id);
        }
    }
    std::map<Uuid, model::Qso> trash;
    // A trashed contact whose history yields no content is left out of the map.
    for (const Uuid& id : ids)
        if (std::optional<model::Qso> content = trashed_content(c, id)) trash.emplace(id, std::move(*content));
    return trash;
}

}  // namespace vantrel::projection
