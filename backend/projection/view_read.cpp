/*
 * Answers read-only questions about one contact: its current view, its stored events, and whether
 * an erasure of it counts. Histories come from the graph nodes joined with the event texts, so
 * they include events judged invalid but not erased ones. The marked history also says why an
 * invalid event was passed over, by looking up its author's revocation.
 */
#include "projection/view_read.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "store/meta.h"

namespace vantrel::projection {

namespace {

// Stubs of erased events have no stored text and are left out by the join.
template <class Read>
auto read_history(store::Connection& connection, const Uuid& contact, Read&& read) {
    // No order is requested, so callers must not rely on one.
    store::Statement st =
        connection.prepare("SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest WHERE n.entity_id=? AND n.stub=0");
    st.bind_uuid(1, contact);
    std::vector<decltype(read(std::string()))> out;
    while (st.step()) out.push_back(read(st.stored_text(0)));
    return out;
}

}  // namespace

// An unknown contact is an error here, never an empty result.
store::QsoView get_view(store::Store& store, const Uuid& id) {
    std::optional<store::QsoView> view = store::get_view_row(store.connection(), id);
    if (!view) throw Error(std::string(kQsoNotFoundMessage));
    return std::move(*view);
}

std::vector<store::Event> load_qso_history(store::Connection& connection, const Uuid& contact) {
    return read_history(connection, contact, [](const std::string& text) { return store::read_signed_event_json(text).body; });
}

std::vector<store::SignedEvent> load_signed_qso_history(store::Connection& connection, const Uuid& contact) {
    return read_history(connection, contact, [](const std::string& text) { return store::read_signed_event_json(text); });
}

std::vector<HistoryEntry> load_marked_qso_history(store::Connection& connection, const Uuid& contact) {
    store::Statement st = connection.prepare(
        "SELECT e.json, n.valid, n.sequence, n.digest FROM nodes n JOIN events e ON e.id = n.digest "
        "WHERE n.entity_id=? AND n.stub=0");
    st.bind_uuid(1, contact);
    std::vector<HistoryEntry> out;
    // One lookup per author: an empty optional records that no revocation was found, so that
    // answer is remembered too.
    std::map<Uuid, std::optional<store::SignedRevocation>> revocations;
    while (st.step()) {
        HistoryEntry entry{store::read_signed_event_json(st.stored_text(0)), PassedOver::no};
        if (st.integer(1) == 0) {
            // The author stands unless removed, and then only within what its removal keeps.
            const store::Event& e = entry.event.body;
            auto [found, added] = revocations.try_emplace(e.device_id);
            if (added) found->second = store::get_revocation(connection, e.device_id);
            bool stands = true;
            if (const std::optional<store::SignedRevocation>& r = found->second) {
                const store::Revocation& body = r->body;
                const uint64_t sequence = static_cast<uint64_t>(st.integer(2));
                // With through_sequence 5, event 4 stands and 6 does not. Event 5 stands only if
                // its digest equals through_hash, which rules out another event under the same
                // number, and without a hash it falls too.
                stands = sequence < body.through_sequence ||
                         (sequence == body.through_sequence && body.through_hash && *body.through_hash == st.stored_digest(3));
            }
            // An invalid event whose own author stands is put down to what it was built on.
            entry.passed_over = stands ? PassedOver::built_on_removed : PassedOver::removed_device;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// A purge node that is invalid or refused does not count, and one that counts is enough.
bool erased_by_counted_erasure(store::Connection& connection, const Uuid& contact) {
    store::Statement st =
        connection.prepare("SELECT 1 FROM nodes WHERE entity_id=? AND kind='purge' AND valid=1 AND refused=0 LIMIT 1");
    st.bind_uuid(1, contact);
    return st.step();
}

}  // namespace vantrel::projection
