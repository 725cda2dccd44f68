#pragma once
// Contact views: the current heads of every contact, each with its author and change, written
// once as canonical JSON into `views` with the SHA-256 of exactly those bytes, a state and the
// change number that readers of the change feed follow.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "projection/buckets.h"
#include "projection/digest.h"
#include "projection/feed.h"
#include "projection/nodes.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/sqlite.h"
#include "store/view.h"

namespace vantrel::projection {

enum class ViewState : int64_t { active = 0, trash = 1, conflict = 2 };

ViewState view_state(const store::QsoView& view);

// A view ready for the table `views`.
struct ViewRow {
    Uuid id;
    std::string json;    // canonical JSON text of the view
    std::string stored;  // `json` packed, as the row keeps it (store/packed_text.h)
    Digest digest{};     // SHA-256 of `json`
    ViewState state = ViewState::active;
};

// Serialises the view canonically, digests exactly that text and packs it for its row.
ViewRow json_digest(const store::QsoView& view);
// The same into an existing row, reusing its text buffer.
void fill_view_row(ViewRow& row, const store::QsoView& view);

// refresh_views makes and writes the rows of this many views at a time.
inline constexpr size_t kViewSlice = 8192;

// The view of a contact from its variants (already in ascending head order); none without any.
std::optional<store::QsoView> view_from_variants(const Uuid& id, std::vector<store::Variant> variants);

// The view of a contact from its heads (an ordered map from head digest to head record, visited
// in ascending order) and a conversion `convert(key, head) -> std::optional<Variant>` that may
// skip a head; none when no head gives a variant.
template <class Heads, class Convert>
std::optional<store::QsoView> build_qso_view(const Uuid& id, Heads&& heads, Convert&& convert) {
    std::vector<store::Variant> variants;
    for (auto&& [key, head] : heads) {
        if (std::optional<store::Variant> v = convert(key, head)) variants.push_back(std::move(*v));
    }
    return view_from_variants(id, std::move(variants));
}

// Takes the next number of the `meta` counter views_changed (absent counts as 0) and stores it.
int64_t next_views_changed(store::Connection& connection);
// Writes a new random views_version: rows may have vanished, readers must start over.
void bump_views_version(store::Connection& connection);
// This logbook's own device, whose changes past its removal stay shown here; none before the
// logbook has an identity.
std::optional<Uuid> own_device(store::Connection& connection);

// The contact record an event carries, with the event's timestamp and sequence; none for a
// deletion or a purge.
struct EventQso {
    std::string timestamp;
    uint64_t sequence = 0;
    model::Qso qso;
};
std::optional<EventQso> take_event_qso(store::Event&& event);

// Changes of the events admitted in a batch, by digest.
using ChangeMap = std::unordered_map<Digest, store::Change, DigestHash>;

// A contact touched by the batch, with the digests the batch admitted for it.
struct TouchedContact {
    Uuid id;
    std::vector<Digest> admitted;
};

// The state of one validate_and_apply call.
struct ApplyBatch {
    NodeCache nodes;
    ChangeMap changes;
    std::vector<TouchedContact> touched;  // in first-touch order
    std::unordered_map<Uuid, size_t, UuidHash> touched_index;
    DirtyBuckets dirty;
    // The rows of new contacts' views made ahead by the writer, by the digest of the creating event.
    std::unordered_map<Digest, store::PreparedEvent::CreatedView, DigestHash> ahead;

    // Records an admitted node with its change (moved in).
    void admit(GraphNode node, store::Change change);
};

// Rewrites or deletes the views row of every touched contact, in first-touch order, and adds
// the views buckets to the batch's dirty set. Heads' changes are moved out of the change map.
// Returns whether a views row was deleted. Runs inside the caller's transaction. With `counts`,
// each row's move between states is added to them. With `written`, each slice of views written
// is handed to it (the views moved along) before the next slice is made.
bool refresh_views(store::Connection& connection, ApplyBatch& batch, LogCounts* counts = nullptr,
                   const store::ViewsWritten* written = nullptr);

}  // namespace vantrel::projection
