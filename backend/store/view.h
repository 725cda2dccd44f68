#pragma once
// The current view of one contact (`QsoView`) and its variants, one per current head, and how
// the heads of a contact become those variants.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "store/event.h"

namespace vantrel::store {

struct Variant {
    std::string head;  // the head event's digest
    Uuid author;       // the device that made the head event
    Change change;     // the head event's change
    bool operator==(const Variant&) const = default;
};

struct QsoView {
    Uuid id;
    bool deleted = false;   // some current head is a deletion
    bool conflict = false;  // more than one current head
    std::vector<Variant> variants;
    // Shown on this computer only: a head is this computer's own change, made after its removal
    // from the logbook's devices and so shared with no other. Written only when set.
    bool unshared = false;
    bool operator==(const QsoView&) const = default;
};

// Declared order; json::canonical gives the stored text, json::sorted the reply form.
json::Value to_value(const QsoView& view);
// Appends exactly json::canonical(to_value(x)) to `out`, the stored text of a view, without
// building the value tree.
void append_canonical(std::string& out, const Variant& variant);
void append_canonical(std::string& out, const QsoView& view);
// The same text for the view of a contact whose one event is `change` by `author` under digest
// `head` (no conflict, not deleted, shared), written from the event's own change.
void append_created_view(std::string& out, const Uuid& id, const Uuid& author, const Change& change, std::string_view head);

const json::Record<Variant>& variant_record();
const json::Record<QsoView>& qso_view_record();
QsoView parse_qso_view(std::string_view text);

// One current head of a contact, as the view builder hands it over; its digest is the key it
// is filed under.
struct HeadRecord {
    bool hidden = false;  // not to be shown
    Change change;
    Uuid author;
};

// Digests of the purge events whose erasure was refused: such a purge is shown as a deletion.
using PurgeDigests = std::set<std::string>;

// The variant a head gives, or none (hidden, or a purge that took effect).
std::optional<Variant> view_variant_of_head(std::string digest, HeadRecord head, const PurgeDigests& purge_digests);
// The variants of a contact's heads, in ascending byte order of their digests.
std::vector<Variant> collect_view_variants(std::map<std::string, HeadRecord> heads, const PurgeDigests& purge_digests);

}  // namespace vantrel::store
