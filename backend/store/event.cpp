/*
 * Turns events, their changes and erased-event records into JSON and back. Writing has two routes
 * that must agree: to_value builds a tree from the field records, while append_canonical writes
 * the sorted text straight into a string for signing and digests. Reading goes through the same
 * records, except that a change has its own reader because the meaning of its content depends on
 * its kind. Signed texts are first offered to the direct canonical reader and fall back to the
 * general one. Enum names come from tables indexed by enum value, shared by the writers and the
 * general readers.
 */
#include "store/event.h"

#include "crypto/hash.h"
#include "json/writer.h"

namespace vantrel::store {
namespace {

using json::Decoder;
using json::Member;
using json::Presence;
using json::Type;
using json::Value;

// Position is the enum value: the writers index this table with the enum and the readers cast the
// found index back, so the order must match EventType. For example, "qso.deleted" is at index 2,
// which is EventType::QsoDeleted. The direct reader in event_text.cpp keeps its own copies of the
// three tables, which must change together with these.
const std::vector<std::string_view>& event_type_names() {
    static const std::vector<std::string_view> names{"qso.created",  "qso.updated",       "qso.deleted",
                                                     "qso.restored", "conflict.resolved", "qso.purged"};
    return names;
}
// There is no "purge" here, so an erased record can't describe a purge event.
const std::vector<std::string_view>& erased_kind_names() {
    static const std::vector<std::string_view> names{"put", "delete", "restore"};
    return names;
}
const std::vector<std::string_view>& change_kind_names() {
    static const std::vector<std::string_view> names{"put", "delete", "restore", "purge"};
    return names;
}

constexpr std::string_view kChangePhrase = "adjacently tagged enum Change";

// The content under "qso" once the kind is known.
Change read_content(const Decoder& d, ChangeKind kind, const Value& v) {
    switch (kind) {
        case ChangeKind::Put: return Change::put(model::read_qso(d, v));
        case ChangeKind::Restore: return Change::restore(model::read_qso(d, v));
        case ChangeKind::Delete:
            d.check(v);
            // An explicit null is the one content a delete accepts: {"kind":"delete","qso":null}
            // reads the same as {"kind":"delete"}, while an empty object is a type error.
            if (!v.is_null()) d.invalid_type(v, "unit variant Change::Delete");
            return Change::deletion();
        case ChangeKind::Purge: {
            std::vector<ErasedEvent> erased;
            for (const Value& item : d.sequence(v)) erased.push_back(read_erased_event_json(d, item));
            // Tested after the loop, so an error inside an element that was read is reported ahead
            // of the text breaking off.
            if (v.truncated) d.syntax_error();
            return Change::purge(std::move(erased));
        }
    }
    // Each declared kind has returned above; this just gives the function a value on its last
    // path.
    return Change::deletion();
}

ChangeKind read_kind(const Decoder& d, const Value& v) { return static_cast<ChangeKind>(d.variant(v, change_kind_names())); }

// The decoder for content held before its kind was known: the buffered rules, every message at
// the one place where reading the whole object stopped.
Decoder held_decoder(const Decoder& d, const Value& object) {
    // A decoder that is already buffered has no text positions to adjust, so it serves as it is.
    if (!d.text_mode()) return d;
    return Decoder::buffered(d.source_text(), object.end);
}

// Walks the members by index in the order they were written, so the first problem in the text is
// the one reported. Both orders of "kind" and "qso" are accepted. With the kind first, the content
// is read at once using `d`, keeping its own positions; with the content first, it waits for the
// kind and is read through held_decoder.
Change read_change_object(const Decoder& d, const Value& v) {
    enum Key { kKind, kQso };
    const std::vector<Member>& members = v.members;
    // The member at `i`, or nullptr when the object has ended there.
    auto member = [&](size_t i) -> const Member* {
        // Running out of members is a syntax error if the text broke off, and a plain end
        // otherwise. So {"kind":"delete" without its closing brace fails here and isn't taken for
        // a complete delete.
        if (i < members.size()) return &members[i];
        if (v.truncated) d.syntax_error();
        return nullptr;
    };
    auto key_of = [&](const Member& m) -> Key {
        if (!m.key_valid) d.syntax_error();
        if (m.key == "kind") return kKind;
        if (m.key == "qso") return kQso;
        // Unknown keys are refused, not skipped. The helpers that report errors must not return,
        // since the code after them dereferences the member they found missing.
        d.fail_at("invalid value: " + d.found(Value::string(m.key)) + ", expected \"kind\" or \"qso\"", m.key_end);
    };
    auto missing = [&](std::string_view key) { d.fail_at("missing field `" + std::string(key) + "`", v.end); };
    auto duplicate = [&](const Member& m) { d.fail_at("duplicate field `" + m.key + "`", m.key_end); };
    // After the content, a further member can only be a repeat.
    auto finish = [&](Change change) {
        // Asking for a third member also catches an object that broke off after its second. If
        // there is one, key_of rejects a bad or unknown key first, and a known key is then a
        // duplicate: a second "kind" after "kind" and "qso" gives "duplicate field `kind`".
        if (const Member* extra = member(2)) {
            key_of(*extra);
            duplicate(*extra);
        }
        return change;
    };

    const Member* first = member(0);
    if (!first) missing("kind");
    if (key_of(*first) == kKind) {
        // The kind is read before the next member is looked at, so an unknown kind is reported
        // ahead of missing content.
        const ChangeKind kind = read_kind(d, first->value);
        const Member* second = member(1);
        if (!second) {
            if (kind == ChangeKind::Delete) return Change::deletion();
            missing("qso");
        }
        if (key_of(*second) == kKind) duplicate(*second);
        return finish(read_content(d, kind, second->value));
    }
    // Content first: held whole (its syntax checked now) until the kind is known.
    const Value& held = first->value;
    d.skip(held);
    const Member* second = member(1);
    if (!second) missing("kind");
    if (key_of(*second) == kQso) duplicate(*second);
    const ChangeKind kind = read_kind(d, second->value);
    return finish(read_content(held_decoder(d, v), kind, held));
}

// The positional form, name then content, as in ["put", {...}]. Both places are required even for
// a delete, which is written ["delete", null]; ["delete"] alone fails with an invalid length of 1,
// unlike the object form, where the content may be left out.
Change read_change_array(const Decoder& d, const Value& v) {
    const std::vector<Value>& items = v.items;
    auto item = [&](size_t i) -> const Value* {
        if (i < items.size()) return &items[i];
        if (v.truncated) d.syntax_error();
        d.invalid_length(i, kChangePhrase, v.end);
    };
    const Value& name = *item(0);
    d.check(name);
    if (!name.is_string()) d.invalid_type(name, "variant identifier");
    const ChangeKind kind = read_kind(d, name);
    Change change = read_content(d, kind, *item(1));
    if (items.size() > 2) d.surplus_element(v, 2);
    if (v.truncated) d.syntax_error();
    return change;
}

}  // namespace

// These three lookups index without a range check, so the value must be a declared enumerator.
std::string_view event_type_name(EventType type) { return event_type_names()[static_cast<size_t>(type)]; }
std::string_view erased_kind_name(ErasedKind kind) { return erased_kind_names()[static_cast<size_t>(kind)]; }
std::string_view change_kind_name(ChangeKind kind) { return change_kind_names()[static_cast<size_t>(kind)]; }

Value to_value(const ErasedEvent& erased) { return json::write_record(erased_event_record(), erased); }

// Produces the object form with the kind first. A delete has no "qso" member at all, whereas a
// purge has one even when its list is empty: {"kind":"purge","qso":[]}.
Value to_value(const Change& change) {
    Value v = Value::object();
    v.add("kind", Value::string(std::string(change_kind_name(change.kind))));
    switch (change.kind) {
        case ChangeKind::Put:
        case ChangeKind::Restore: v.add("qso", model::to_value(change.qso)); break;
        case ChangeKind::Delete: break;
        case ChangeKind::Purge: {
            Value list = Value::array();
            for (const ErasedEvent& e : change.erased) list.push(to_value(e));
            v.add("qso", std::move(list));
            break;
        }
    }
    return v;
}

Value to_value(const Event& event) { return json::write_record(event_record(), event); }

namespace {

// Written without escaping, as the text of an id holds nothing but hex digits and hyphens.
void append_uuid(std::string& out, const Uuid& id) {
    out += '"';
    id.append_to(out);
    out += '"';
}

// An absent value becomes null and the member stays in place; the direct reader expects to find it
// there.
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) json::append_quoted(out, *text);
    else out += "null";
}

void append_text_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        json::append_quoted(out, items[i]);
    }
    out += ']';
}

}  // namespace

// Members in the byte order of their quoted keys, as the canonical writer sorts them.
void append_canonical(std::string& out, const ErasedEvent& erased) {
    // These bytes feed digests and signatures, so a changed key, order or separator gives existing
    // events a different canonical text. A new field has to be added to the record, to this writer
    // and to the direct reader alike; if the direct reader lags behind, canonical texts drop to
    // the general reader.
    out += "{\"device_id\":";
    append_uuid(out, erased.device_id);
    out += ",\"digest\":";
    json::append_quoted(out, erased.digest);
    out += ",\"entity_id\":";
    append_uuid(out, erased.entity_id);
    out += ",\"event_id\":";
    append_uuid(out, erased.event_id);
    out += ",\"kind\":\"";
    out += erased_kind_name(erased.kind);
    out += "\",\"parents\":";
    append_text_list(out, erased.parents);
    out += ",\"previous_event_hash\":";
    append_optional_text(out, erased.previous_event_hash);
    out += ",\"sequence\":";
    json::append_u64(out, erased.sequence);
    out += '}';
}

void append_canonical(std::string& out, const Change& change) {
    out += "{\"kind\":\"";
    out += change_kind_name(change.kind);
    out += '"';
    switch (change.kind) {
        case ChangeKind::Put:
        case ChangeKind::Restore:
            out += ",\"qso\":";
            model::append_canonical(out, change.qso);
            break;
        case ChangeKind::Delete: break;
        case ChangeKind::Purge:
            // The brackets are written even for an empty list, to match to_value.
            out += ",\"qso\":[";
            for (size_t i = 0; i < change.erased.size(); ++i) {
                if (i) out += ',';
                append_canonical(out, change.erased[i]);
            }
            out += ']';
            break;
    }
    out += '}';
}

void append_canonical(std::string& out, const Event& event) {
    out += "{\"collection_id\":";
    append_uuid(out, event.collection_id);
    out += ",\"device_id\":";
    append_uuid(out, event.device_id);
    out += ",\"entity_id\":";
    append_uuid(out, event.entity_id);
    out += ",\"event_id\":";
    append_uuid(out, event.event_id);
    // The name goes in unescaped between literal quotes, which works because the table's names
    // contain no quotes, backslashes or control characters.
    out += ",\"event_type\":\"";
    out += event_type_name(event.event_type);
    out += "\",\"format\":";
    json::append_quoted(out, event.format);
    out += ",\"parents\":";
    append_text_list(out, event.parents);
    out += ",\"payload\":";
    append_canonical(out, event.payload);
    out += ",\"previous_event_hash\":";
    append_optional_text(out, event.previous_event_hash);
    out += ",\"sequence\":";
    json::append_u64(out, event.sequence);
    out += ",\"timestamp\":";
    json::append_quoted(out, event.timestamp);
    out += '}';
}

std::string canonical_text(const Event& event) {
    std::string out;
    append_canonical(out, event);
    return out;
}
// Keeps the record's order, so it starts with "format" where canonical_text starts with
// "collection_id". The two are not interchangeable as input to a digest.
std::string compact_text(const Event& event) { return json::compact(to_value(event)); }

// Covers the whole envelope and not just the body, so the same event under a different signature
// has a different digest.
std::string event_digest(const SignedEvent& signed_event) { return crypto::signed_digest(signed_event); }

std::string fold_digest(std::string_view digest) {
    std::string out(digest);
    // Folds ASCII letters alone, independent of locale: "AB12" becomes "ab12". Length and hex form
    // are not checked, and other bytes stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

EventType read_event_type_json(const Decoder& d, const Value& v) {
    return static_cast<EventType>(d.variant(v, event_type_names()));
}

ErasedKind read_erased_kind_json(const Decoder& d, const Value& v) {
    return static_cast<ErasedKind>(d.variant(v, erased_kind_names()));
}

// Accepts both the object and the array form, though to_value writes just the object.
Change read_change_json(const Decoder& d, const Value& v) {
    d.check(v);
    if (v.type == Type::Object) return read_change_object(d, v);
    if (v.type == Type::Array) return read_change_array(d, v);
    d.invalid_type(v, kChangePhrase);
}

// The order of the fields is the order to_value writes them in, not the sorted order of
// append_canonical. An empty previous_event_hash is still written, as null.
const json::Record<ErasedEvent>& erased_event_record() {
    constexpr Presence R = Presence::Required;
    constexpr Presence A = Presence::Absent;
    static const json::Record<ErasedEvent> rec{
        "ErasedEvent",
        {
            json::field("digest", &ErasedEvent::digest, json::rule::text()),
            json::field("event_id", &ErasedEvent::event_id, json::rule::uuid()),
            json::field("device_id", &ErasedEvent::device_id, json::rule::uuid()),
            json::field("sequence", &ErasedEvent::sequence, json::rule::u64()),
            json::field("entity_id", &ErasedEvent::entity_id, json::rule::uuid()),
            json::field("previous_event_hash", &ErasedEvent::previous_event_hash, json::rule::optional(json::rule::text()), A, R),
            json::field("parents", &ErasedEvent::parents, json::rule::list(json::rule::text())),
            json::field("kind", &ErasedEvent::kind, read_erased_kind_json,
                        [](ErasedKind k) { return Value::string(std::string(erased_kind_name(k))); }),
        },
    };
    return rec;
}

// One table drives writing, plain reading and the signed readers below, so a change here reaches
// them all. The enum and the payload bring their own reader and writer pairs, as the generic rules
// used for the other fields don't cover them.
const json::Record<Event>& event_record() {
    constexpr Presence R = Presence::Required;
    constexpr Presence A = Presence::Absent;
    static const json::Record<Event> rec{
        "Event",
        {
            json::field("format", &Event::format, json::rule::text()),
            json::field("event_id", &Event::event_id, json::rule::uuid()),
            json::field("collection_id", &Event::collection_id, json::rule::uuid()),
            json::field("device_id", &Event::device_id, json::rule::uuid()),
            json::field("sequence", &Event::sequence, json::rule::u64()),
            json::field("timestamp", &Event::timestamp, json::rule::text()),
            json::field("entity_id", &Event::entity_id, json::rule::uuid()),
            json::field("event_type", &Event::event_type, read_event_type_json,
                        [](EventType t) { return Value::string(std::string(event_type_name(t))); }),
            json::field("payload", &Event::payload, read_change_json, [](const Change& c) { return to_value(c); }),
            json::field("previous_event_hash", &Event::previous_event_hash, json::rule::optional(json::rule::text()), A, R),
            json::field("parents", &Event::parents, json::rule::list(json::rule::text())),
        },
    };
    return rec;
}

ErasedEvent read_erased_event_json(const Decoder& d, const Value& v) { return json::read_record(d, v, erased_event_record()); }

Event read_event_json(const Decoder& d, const Value& v) { return json::read_record(d, v, event_record()); }

// A change has no record because its shape varies with its kind, so its reader function is passed
// instead.
Change parse_change(std::string_view text) { return json::parse_record_text(text, read_change_json); }
Event parse_event(std::string_view text) { return json::parse_record_text(text, event_record()); }
Change read_change_content(const Value& v) { return read_change_json(Decoder::buffered(), v); }
Event read_event_content(const Value& v) { return read_event_json(Decoder::buffered(), v); }

SignedEvent read_signed_event_json(std::string_view text) {
    // An empty result is not a verdict on the text. A space after a colon, a sequence written 007
    // or an escaped quote in a comment each end the direct read, and the general reader then
    // either accepts the text or raises the error.
    if (std::optional<SignedEvent> direct = read_canonical_signed_event(text)) return std::move(*direct);
    return crypto::read_signed_json(text, event_record());
}
// Starts from a parsed value, so there is no text for the direct reader to walk.
SignedEvent read_signed_event_content(const Value& v) { return crypto::read_signed_content(v, event_record()); }

}  // namespace vantrel::store
