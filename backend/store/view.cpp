/*
 * Builds the variants of a contact from its current heads and turns views into JSON and back.
 * Heads pass through view_variant_of_head, which drops or rewrites some, and come out in digest
 * order. Text is produced in two ways, through the field tables or appended directly to a string,
 * and both must give the same canonical bytes, so a member added to one has to be added to the
 * other.
 */
#include "store/view.h"

#include "json/writer.h"

namespace vantrel::store {

json::Value to_value(const QsoView& view) { return json::write_record(qso_view_record(), view); }

namespace {

// Members in the byte order of their quoted keys, as the canonical writer sorts them.
void append_variant(std::string& out, const Uuid& author, const Change& change, std::string_view head) {
    out += "{\"author\":\"";
    // The UUID is written between literal quotes with no escaping, while `head` is arbitrary text
    // and goes through append_quoted.
    author.append_to(out);
    out += "\",\"change\":";
    append_canonical(out, change);
    out += ",\"head\":";
    json::append_quoted(out, head);
    out += '}';
}

}  // namespace

void append_canonical(std::string& out, const Variant& variant) {
    append_variant(out, variant.author, variant.change, variant.head);
}

void append_created_view(std::string& out, const Uuid& id, const Uuid& author, const Change& change, std::string_view head) {
    // Must match what append_canonical writes for a view with one variant and all flags false;
    // `unshared` is therefore absent, not written as false.
    out += "{\"conflict\":false,\"deleted\":false,\"id\":\"";
    id.append_to(out);
    out += "\",\"variants\":[";
    append_variant(out, author, change, head);
    out += "]}";
}

void append_canonical(std::string& out, const QsoView& view) {
    out += view.conflict ? "{\"conflict\":true" : "{\"conflict\":false";
    out += view.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"id\":\"";
    view.id.append_to(out);
    // Both literals begin with the quote that closes the id. `unshared` sorts between "id" and
    // "variants", which fixes its place here.
    out += view.unshared ? "\",\"unshared\":true,\"variants\":[" : "\",\"variants\":[";
    for (size_t i = 0; i < view.variants.size(); ++i) {
        if (i) out += ',';
        append_canonical(out, view.variants[i]);
    }
    out += "]}";
}

const json::Record<Variant>& variant_record() {
    // Declared order differs from the sorted order append_variant writes; only the canonical
    // writer brings the two together.
    static const json::Record<Variant> rec{
        "Variant",
        {
            json::field("head", &Variant::head, json::rule::text()),
            json::field("author", &Variant::author, json::rule::uuid()),
            json::field("change", &Variant::change, read_change_json, [](const Change& c) { return to_value(c); }),
        },
    };
    return rec;
}

const json::Record<QsoView>& qso_view_record() {
    static const json::Record<QsoView> rec{
        "QsoView",
        {
            json::field("id", &QsoView::id, json::rule::uuid()),
            json::field("deleted", &QsoView::deleted, json::rule::boolean()),
            json::field("conflict", &QsoView::conflict, json::rule::boolean()),
            json::field("variants", &QsoView::variants, json::rule::list(json::record_rule(variant_record()))),
            json::field("unshared", &QsoView::unshared, json::rule::boolean(), json::Presence::Absent, json::Presence::Absent)
                .left_out_when([](const QsoView& v) { return !v.unshared; }),
        },
        // A stored view may carry members a later version added; they are passed over.
        true,
    };
    return rec;
}

QsoView parse_qso_view(std::string_view text) { return json::parse_record_text(text, qso_view_record()); }

std::optional<Variant> view_variant_of_head(std::string digest, HeadRecord head, const PurgeDigests& purge_digests) {
    // Tested before the kind, so a hidden head gives nothing whatever its change is.
    if (head.hidden) return std::nullopt;
    Change change;
    switch (head.change.kind) {
        case ChangeKind::Put:
        case ChangeKind::Restore:
        case ChangeKind::Delete: change = std::move(head.change); break;
        case ChangeKind::Purge:
            // A purge whose erasure was refused leaves the contact deleted, not gone.
            if (!purge_digests.contains(digest)) return std::nullopt;
            // Replaces the purge with a plain deletion, so no variant ever carries a purge.
            change = Change::deletion();
            break;
    }
    return Variant{std::move(digest), head.author, std::move(change)};
}

std::vector<Variant> collect_view_variants(std::map<std::string, HeadRecord> heads, const PurgeDigests& purge_digests) {
    // std::map<std::string> orders its keys by unsigned bytes, the order the views keep.
    std::vector<Variant> out;
    // `heads` is the function's own copy, so each record can be moved from; the digest is a const
    // map key and is copied. If every head is hidden or an effective purge, the result is empty.
    for (auto& [digest, head] : heads) {
        if (auto variant = view_variant_of_head(digest, std::move(head), purge_digests)) out.push_back(std::move(*variant));
    }
    return out;
}

}  // namespace vantrel::store
