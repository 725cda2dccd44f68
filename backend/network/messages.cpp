/*
 * Turns session messages into compact JSON and back, with one record description per kind serving
 * both directions. Encoding picks the description from the variant's current type and puts the tag
 * before its members. Decoding parses the text, splits the tag from the other members, turns the
 * tag into a variant index and reads the rest with that kind's description. Tag names and variant
 * alternatives are tied together only by position, so both lists must keep the same order. The
 * bundle and inventory descriptions are shared by several kinds and by the standalone writers.
 */
#include "network/messages.h"

#include "claim/proofs.h"
#include "claim/records.h"
#include "crypto/signed.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "network/sync_records.h"
#include "store/event.h"
#include "store/versioned.h"

namespace vantrel::network {
namespace {

using json::Decoder;
using json::Presence;
using json::Type;
using json::Value;

// The order must match the alternatives of `Message`: `message_type` indexes this list with the
// variant's index, and `read_kind` takes a position found here as that index. "ack", for example,
// is at 9, as `Ack` is in the variant. A name inserted in only one of the two lists would shift
// every kind after it.
const std::vector<std::string_view>& type_names() {
    static const std::vector<std::string_view> names = {
        "pair_code_request",
        "pair_code_exchange",
        "pair_code_proof",
        "pair",
        "pair_request",
        "paired",
        "sync",
        "inventory",
        "delta",
        "ack",
        "revoked",
        "error",
        "introduce",
        "introduced",
    };
    return names;
}

// ---- Value rules ---------------------------------------------------------------------------

// Byte strings travel as arrays of numbers.
auto bytes_rule() { return json::rule::list(json::rule::u8()); }
// Governs the value only, text or null; whether the key itself may be missing is set by the
// `Presence` marks of the field that uses it.
auto optional_text() { return json::rule::optional(json::rule::text()); }
auto device_rule() { return json::record_rule(store::device_record()); }

// Id sets are written ascending, as the std::set holds them.
store::IdSet read_id_set(const Decoder& d, const Value& v) {
    store::IdSet out;
    // Order and repeats in the input are not errors: ["b","a","b"] becomes the set {a, b} and is
    // written again as ["a","b"].
    for (const Value& item : d.sequence(v)) out.insert(d.text(item));
    return out;
}
Value id_set_value(const store::IdSet& ids) {
    Value v = Value::array();
    v.items.reserve(ids.size());
    for (const std::string& id : ids) v.push(Value::string(id));
    return v;
}
auto id_set_rule() { return json::rule::written(read_id_set, id_set_value); }

auto knowledge_rule() {
    // The lambda is needed because `to_value` is overloaded and its bare name could not be passed
    // as a template argument.
    return json::rule::written(read_knowledge_vector, [](const projection::KnowledgeVector& k) { return to_value(k); });
}

// A claim record checked by the claims module's reader and kept, and written again, as read:
// the store checks it again, typed, when it takes the bundle over.
template <class T>
auto checked_value(const json::Record<T>& form) {
    // `form` is captured by reference and the rule ends up inside a static record, so the
    // description passed in must live as long as the program.
    return json::rule::written(
        [&form](const Decoder& d, const Value& v) {
            // The typed result is thrown away; the call is there for the error it raises on a bad
            // record.
            json::read_record(d, v, form);
            return v;
        },
        [](const Value& v) { return v; });
}
template <class T>
auto checked_body(const json::Record<T>& form) {
    // Only the body stays a raw value; the signature envelope around it is read by `signed_rule`.
    return crypto::signed_rule(checked_value(form));
}

// Rule packages are checked by the rule-package code the store calls on receipt; here the
// envelope's form is read and the body kept whole.
auto pack_rule() { return crypto::signed_rule(json::rule::any()); }

template <class Rule>
auto list_of(Rule rule) {
    return json::rule::list(rule);
}

// Every list is written, empty or not; the later ones may be missing from an older peer's.
const json::Record<store::Bundle>& bundle_record() {
    using store::Bundle;
    // Marks the seven lists that may be missing; the four before them are demanded even when they
    // are empty.
    const Presence A = Presence::Absent;
    static const json::Record<Bundle> rec{
        "Bundle",
        {
            json::field("grants", &Bundle::grants, list_of(crypto::signed_rule(store::grant_record()))),
            json::field("revocations", &Bundle::revocations, list_of(crypto::signed_rule(store::revocation_record()))),
            json::field("events", &Bundle::events, list_of(crypto::signed_rule(store::event_record()))),
            json::field("packs", &Bundle::packs, list_of(pack_rule())),
            json::field("links", &Bundle::links, list_of(crypto::signed_rule(store::peer_link_record())), A, A),
            json::field("presets", &Bundle::presets, list_of(crypto::signed_rule(store::preset_record())), A, A),
            json::field("settings", &Bundle::settings, list_of(crypto::signed_rule(store::setting_record())), A, A),
            json::field("routes", &Bundle::routes, list_of(crypto::signed_rule(store::route_record())), A, A),
            json::field("claims", &Bundle::claims, list_of(checked_value(claim::local_claim_record())), A, A),
            json::field("peer_claims", &Bundle::peer_claims, list_of(checked_value(claim::claim_envelope_record())), A, A),
            json::field("proofs", &Bundle::proofs, list_of(checked_body(claim::proof_record())), A, A),
        },
    };
    return rec;
}

// Grants and revocations have no entry here, so an inventory cannot say which of them a device
// holds. Events are summarised by a knowledge vector, the other eight members by sets of ids.
const json::Record<projection::Inventory>& inventory_record() {
    using projection::Inventory;
    const Presence A = Presence::Absent;
    static const json::Record<Inventory> rec{
        "Inventory",
        {
            json::field("events", &Inventory::events, knowledge_rule()),
            json::field("packs", &Inventory::packs, id_set_rule()),
            json::field("links", &Inventory::links, id_set_rule(), A, A),
            json::field("presets", &Inventory::presets, id_set_rule(), A, A),
            json::field("settings", &Inventory::settings, id_set_rule(), A, A),
            json::field("routes", &Inventory::routes, id_set_rule(), A, A),
            json::field("claims", &Inventory::claims, id_set_rule(), A, A),
            json::field("peer_claims", &Inventory::peer_claims, id_set_rule(), A, A),
            json::field("proofs", &Inventory::proofs, id_set_rule(), A, A),
        },
    };
    return rec;
}

// ---- The kinds -----------------------------------------------------------------------------
//
// One description per kind reads its members and writes them after the "type" tag; optional
// members are written as null.

template <class T>
using Rec = json::Record<T>;
// An empty tag that selects a `kind_record` overload, since C++ cannot overload on the return type
// alone. A new kind needs its overload below, a name in `type_names` and an alternative in
// `Message`, the last two at the same position.
template <class T>
struct Kind {};

// The listed order is also the order of the array form, which reads as ["pair_code_request",
// device, exchange, address]; reordering fields changes what such a message means.
const Rec<PairCodeRequest>& kind_record(Kind<PairCodeRequest>) {
    static const Rec<PairCodeRequest> rec{
        "variant Message::PairCodeRequest",
        {
            json::field("device", &PairCodeRequest::device, device_rule()),
            json::field("exchange", &PairCodeRequest::exchange, bytes_rule()),
            json::field("address", &PairCodeRequest::address, optional_text(), Presence::Absent, Presence::Required),
        },
    };
    return rec;
}
const Rec<PairCodeExchange>& kind_record(Kind<PairCodeExchange>) {
    static const Rec<PairCodeExchange> rec{
        "variant Message::PairCodeExchange",
        {
            json::field("exchange", &PairCodeExchange::exchange, bytes_rule()),
            json::field("proof", &PairCodeExchange::proof, bytes_rule()),
        },
    };
    return rec;
}
const Rec<PairCodeProof>& kind_record(Kind<PairCodeProof>) {
    static const Rec<PairCodeProof> rec{"variant Message::PairCodeProof",
                                        {json::field("proof", &PairCodeProof::proof, bytes_rule())}};
    return rec;
}
// This is what `join_with_ticket` sends. When the joining device gives no address, the member is
// written as null rather than left out.
const Rec<Pair>& kind_record(Kind<Pair>) {
    static const Rec<Pair> rec{
        "variant Message::Pair",
        {
            json::field("protocol", &Pair::protocol, json::rule::text()),
            json::field("token", &Pair::token, json::rule::text()),
            json::field("device", &Pair::device, device_rule()),
            json::field("address", &Pair::address, optional_text(), Presence::Absent, Presence::Absent),
        },
    };
    return rec;
}
// Has the members of `Pair` without the token, so nothing in this message refers to an issued
// ticket.
const Rec<PairRequest>& kind_record(Kind<PairRequest>) {
    static const Rec<PairRequest> rec{
        "variant Message::PairRequest",
        {
            json::field("protocol", &PairRequest::protocol, json::rule::text()),
            json::field("device", &PairRequest::device, device_rule()),
            json::field("address", &PairRequest::address, optional_text(), Presence::Absent, Presence::Absent),
        },
    };
    return rec;
}
// The answer `join_with_ticket` waits for; it compares the context with the ticket's and looks for
// the issuer's own device among the grants.
const Rec<Paired>& kind_record(Kind<Paired>) {
    static const Rec<Paired> rec{
        "variant Message::Paired",
        {
            json::field("context", &Paired::context, json::record_rule(store::context_record())),
            json::field("grants", &Paired::grants, list_of(crypto::signed_rule(store::grant_record()))),
        },
    };
    return rec;
}
// The protocol is read as plain text and is not compared with `kProtocolTag` while decoding, so
// that check falls to the receiver.
const Rec<SyncMessage>& kind_record(Kind<SyncMessage>) {
    static const Rec<SyncMessage> rec{
        "variant Message::Sync",
        {
            json::field("protocol", &SyncMessage::protocol, json::rule::text()),
            json::field("grant", &SyncMessage::grant, crypto::signed_rule(store::grant_record())),
            json::field("inventory", &SyncMessage::inventory, json::record_rule(inventory_record())),
        },
    };
    return rec;
}
// The metadata is a full bundle, so its four demanded lists must be present even when they have
// nothing to carry.
const Rec<InventoryMessage>& kind_record(Kind<InventoryMessage>) {
    static const Rec<InventoryMessage> rec{
        "variant Message::Inventory",
        {
            json::field("metadata", &InventoryMessage::metadata, json::record_rule(bundle_record())),
            json::field("inventory", &InventoryMessage::inventory, json::record_rule(inventory_record())),
        },
    };
    return rec;
}
// A peer may leave out `more`; the struct's own default for it is false.
const Rec<Delta>& kind_record(Kind<Delta>) {
    static const Rec<Delta> rec{
        "variant Message::Delta",
        {
            json::field("bundle", &Delta::bundle, json::record_rule(bundle_record())),
            json::field("more", &Delta::more, json::rule::boolean(), Presence::Absent, Presence::Absent),
        },
    };
    return rec;
}
// The hash is taken as any text; neither its length nor its alphabet is checked here.
const Rec<Ack>& kind_record(Kind<Ack>) {
    static const Rec<Ack> rec{"variant Message::Ack", {json::field("state_hash", &Ack::state_hash, json::rule::text())}};
    return rec;
}
const Rec<Revoked>& kind_record(Kind<Revoked>) {
    static const Rec<Revoked> rec{
        "variant Message::Revoked",
        {json::field("revocation", &Revoked::revocation, crypto::signed_rule(store::revocation_record()))}};
    return rec;
}
const Rec<ErrorMessage>& kind_record(Kind<ErrorMessage>) {
    static const Rec<ErrorMessage> rec{"variant Message::Error",
                                       {json::field("message", &ErrorMessage::message, json::rule::text())}};
    return rec;
}

const Rec<Introduce>& kind_record(Kind<Introduce>) {
    static const Rec<Introduce> rec{
        "variant Message::Introduce",
        {
            json::field("protocol", &Introduce::protocol, json::rule::text()),
            json::field("grant", &Introduce::grant, crypto::signed_rule(store::grant_record())),
        },
    };
    return rec;
}
const Rec<Introduced>& kind_record(Kind<Introduced>) {
    static const Rec<Introduced> rec{"variant Message::Introduced",
                                     {json::field("grant", &Introduced::grant, crypto::signed_rule(store::grant_record()))}};
    return rec;
}

// The kind at index `kind` of Message, as the tag reader found it (the last kind past the end).
template <size_t I = 0>
Message read_kind(size_t kind, const Decoder& d, const Value& content) {
    using T = std::variant_alternative_t<I, Message>;
    // Each instantiation handles one index and passes other kinds on: for kind 9, indexes 0 to 8
    // recurse and index 9 reads an `Ack`. The last alternative has no test, which ends the
    // recursion and gives every path a result. The recursion is needed because the record type
    // must be known at compile time while `kind` is known only at run time.
    if constexpr (I + 1 < std::variant_size_v<Message>) {
        if (kind != I) return read_kind<I + 1>(kind, d, content);
    }
    return json::read_record(d, content, kind_record(Kind<T>{}));
}

size_t read_tag(const Decoder& d, const Value& v) {
    d.check(v);
    // Tested before the name lookup, so a number as the tag is reported as a wrong type rather
    // than as an unknown name.
    if (v.type != Type::String) d.invalid_type(v, "variant identifier");
    return d.variant(v, type_names());
}

// Callers get positions in this list, so reordering it changes the result of
// `sync_preferences_key`: "enabled" is 0 and "version" is 5.
const std::vector<std::string_view>& sync_preferences_keys() {
    static const std::vector<std::string_view> keys = {"enabled",  "start_on_launch", "lan",
                                                       "internet", "retry_seconds",   "version"};
    return keys;
}
// Follows the member order of `PairingOffer`; `pairing_offer_key` returns positions in it.
const std::vector<std::string_view>& pairing_offer_keys() {
    static const std::vector<std::string_view> keys = {"vantrel_pairing", "device", "name", "port"};
    return keys;
}
// Compares keys byte for byte and throws when none matches, so a returned position is a valid
// index into `keys`.
size_t key_position(std::string_view key, const std::vector<std::string_view>& keys) {
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    throw Error("unknown field `" + std::string(key) + "`, expected " + json::expected_names(keys));
}

}  // namespace

std::string_view message_type(const Message& message) { return type_names()[message.index()]; }

std::string encode_message(const Message& message) {
    Value v = Value::object();
    // Added before the members so that the tag is written first: an `Ack` becomes
    // {"type":"ack","state_hash":"..."}.
    v.add("type", Value::string(std::string(message_type(message))));
    // The visitor derives the `Kind` tag from the type held, so an alternative without a
    // `kind_record` overload fails to compile instead of failing at run time.
    Value members =
        std::visit([](const auto& m) { return json::write_record(kind_record(Kind<std::decay_t<decltype(m)>>{}), m); }, message);
    // The kind's members join the tag in one flat object. No kind may therefore declare a member
    // called "type": it would repeat the tag, and `decode_message` refuses a repeated tag.
    for (json::Member& m : members.members) v.members.push_back(std::move(m));
    return json::compact(v);
}

Message decode_message(std::string_view body) {
    // The members are moved out of the parsed tree, never copied: a body is up to 8 MiB.
    json::Document doc = json::parse(body);
    // The parser hands back its fault in the document instead of throwing, so it has to be raised
    // here, before the tree is used.
    if (doc.error) throw Error(doc.error->text(body));
    const Decoder tag_reader(doc);
    // The tag is read with a decoder bound to the document, which can report positions; the
    // members are moved into a new tree and read with this one, which reports none.
    const Decoder fields = Decoder::buffered();
    Value& root = doc.root;
    std::optional<Message> out;
    if (root.type == Type::Object) {
        std::optional<size_t> kind;
        Value content = Value::object();
        for (json::Member& m : root.members) {
            // The tag may stand anywhere in the object, so members met before it are set aside
            // until the kind is known.
            if (m.key == "type") {
                if (kind) tag_reader.fail_at("duplicate field `type`", m.key_end);
                kind = read_tag(tag_reader, m.value);
                continue;
            }
            // Members keep their order, and repeated or unknown keys go through as they are; the
            // record reader judges them once the kind is chosen.
            content.members.push_back(std::move(m));
        }
        // Checked before any member is read, so an object without a tag gets this error even if
        // its members are faulty too.
        if (!kind) tag_reader.fail_at("missing field `type`", root.end);
        out = read_kind(*kind, fields, content);
    } else if (root.type == Type::Array) {
        if (root.items.empty()) tag_reader.fail_at("missing field `type`", root.end);
        const size_t kind = read_tag(tag_reader, root.items[0]);
        Value content = Value::array();
        content.items.reserve(root.items.size() - 1);
        // Dropping the tag shifts the fields down by one, so that they line up with the record's
        // positions: ["ack","ab"] leaves ["ab"], and "ab" is read as `state_hash`.
        for (size_t i = 1; i < root.items.size(); ++i) content.items.push_back(std::move(root.items[i]));
        out = read_kind(kind, fields, content);
    } else {
        tag_reader.invalid_type(root, "internally tagged enum Message");
    }
    // Text after the message is reported last, so a fault inside the message wins over it.
    if (doc.trailing) throw Error(doc.trailing->text(body));
    // Both accepted root types have set `out` by now; the remaining branch must not return
    // normally, or this would dereference an empty optional.
    return std::move(*out);
}

// Written without a "type" tag, but with the same description the messages use, so a bundle has
// the same form here as inside a `Delta`.
Value to_value(const store::Bundle& b) { return json::write_record(bundle_record(), b); }
Value to_value(const projection::Inventory& i) { return json::write_record(inventory_record(), i); }

Error describe_dial_failure(const Error& dial_error, std::string_view address, std::string_view label) {
    // `substr` stops at the end of a shorter address, which then simply fails to match. For a
    // route address the text leaves the address out: label "Relay" with "route:abc" gives "Relay
    // route failed". The error is returned, not thrown, so the caller decides when to raise it.
    if (address.substr(0, kRoutePrefix.size()) == kRoutePrefix) return Error(std::string(label) + " route failed", dial_error);
    return Error(std::string(label) + " route to " + std::string(address) + " failed", dial_error);
}

// "retry_seconds" gives 4, for example; a key in another letter case is unknown and throws.
size_t sync_preferences_key(std::string_view key) { return key_position(key, sync_preferences_keys()); }
// "port" gives 3, the last position; the error for an unknown key lists the four names accepted.
size_t pairing_offer_key(std::string_view key) { return key_position(key, pairing_offer_keys()); }

}  // namespace vantrel::network
