#include "network/messages.h"

#include "claim/proofs.h"
#include "claim/records.h"
#include "crypto/signed.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "network/sync_records.h"
#include "store/event.h"

namespace vantrel::network {
namespace {

using json::Decoder;
using json::Presence;
using json::Type;
using json::Value;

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
    };
    return names;
}

// ---- Value rules ---------------------------------------------------------------------------

Bytes read_bytes(const Decoder& d, const Value& v) {
    Bytes out;
    for (const Value& item : d.sequence(v)) out.push_back(d.u8(item));
    return out;
}
auto bytes_rule() { return read_bytes; }
auto optional_text() { return json::rule::optional(json::rule::text()); }
auto device_rule() { return json::record_rule(store::device_record()); }

store::IdSet read_id_set(const Decoder& d, const Value& v) {
    store::IdSet out;
    for (const Value& item : d.sequence(v)) out.insert(d.text(item));
    return out;
}

// A claim record checked by the claims module's reader and kept as read: the store checks it
// again, typed, when it takes the bundle over.
template <class T>
auto checked_value(const json::Record<T>& form) {
    return [&form](const Decoder& d, const Value& v) {
        json::read_record(d, v, form);
        return v;
    };
}
template <class T>
auto checked_body(const json::Record<T>& form) {
    return crypto::signed_rule(checked_value(form));
}

// Rule packages are checked by the rule-package code the store calls on receipt; here the
// envelope's form is read and the body kept whole.
auto pack_rule() { return crypto::signed_rule(json::rule::any()); }

template <class Rule>
auto list_of(Rule rule) {
    return json::rule::list(rule);
}

const json::Record<store::Bundle>& bundle_record() {
    using store::Bundle;
    const Presence A = Presence::Absent;
    static const json::Record<Bundle> rec{
        "Bundle",
        {
            json::field("grants", &Bundle::grants, list_of(crypto::signed_rule(store::grant_record()))),
            json::field("revocations", &Bundle::revocations, list_of(deserialize_signed_revocation)),
            json::field("events", &Bundle::events, list_of(crypto::signed_rule(store::event_record()))),
            json::field("packs", &Bundle::packs, list_of(pack_rule())),
            json::field("links", &Bundle::links, list_of(crypto::signed_rule(store::peer_link_record())), A, A),
            json::field("presets", &Bundle::presets, list_of(crypto::signed_rule(store::preset_record())), A, A),
            json::field("settings", &Bundle::settings, list_of(crypto::signed_rule(store::setting_record())), A, A),
            json::field("routes", &Bundle::routes, list_of(crypto::signed_rule(deserialize_route_record)), A, A),
            json::field("claims", &Bundle::claims, list_of(checked_value(claim::local_claim_record())), A, A),
            json::field("peer_claims", &Bundle::peer_claims, list_of(checked_value(claim::claim_envelope_record())), A, A),
            json::field("proofs", &Bundle::proofs, list_of(checked_body(claim::proof_record())), A, A),
        },
    };
    return rec;
}

const json::Record<projection::Inventory>& inventory_record() {
    using projection::Inventory;
    const Presence A = Presence::Absent;
    static const json::Record<Inventory> rec{
        "Inventory",
        {
            json::field("events", &Inventory::events, read_knowledge_vector),
            json::field("packs", &Inventory::packs, read_id_set),
            json::field("links", &Inventory::links, read_id_set, A, A),
            json::field("presets", &Inventory::presets, read_id_set, A, A),
            json::field("settings", &Inventory::settings, read_id_set, A, A),
            json::field("routes", &Inventory::routes, read_id_set, A, A),
            json::field("claims", &Inventory::claims, read_id_set, A, A),
            json::field("peer_claims", &Inventory::peer_claims, read_id_set, A, A),
            json::field("proofs", &Inventory::proofs, read_id_set, A, A),
        },
    };
    return rec;
}

const json::Record<store::RouteRecord>& route_record_form() {
    using store::RouteRecord;
    static const json::Record<RouteRecord> rec{
        "RouteRecord",
        {
            json::field("collection", &RouteRecord::collection, json::rule::uuid()),
            json::field("device", &RouteRecord::device, json::rule::uuid()),
            json::field("updated_at", &RouteRecord::updated_at, json::rule::text()),
            json::field("address", &RouteRecord::address, json::rule::text()),
        },
    };
    return rec;
}

// ---- The kinds -----------------------------------------------------------------------------

template <class T>
using Rec = json::Record<T>;

const Rec<PairCodeRequest>& pair_code_request_record() {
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
const Rec<PairCodeExchange>& pair_code_exchange_record() {
    static const Rec<PairCodeExchange> rec{
        "variant Message::PairCodeExchange",
        {
            json::field("exchange", &PairCodeExchange::exchange, bytes_rule()),
            json::field("proof", &PairCodeExchange::proof, bytes_rule()),
        },
    };
    return rec;
}
const Rec<PairCodeProof>& pair_code_proof_record() {
    static const Rec<PairCodeProof> rec{"variant Message::PairCodeProof",
                                        {json::field("proof", &PairCodeProof::proof, bytes_rule())}};
    return rec;
}
const Rec<Pair>& pair_record() {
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
const Rec<PairRequest>& pair_request_record() {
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
const Rec<Paired>& paired_record() {
    static const Rec<Paired> rec{
        "variant Message::Paired",
        {
            json::field("context", &Paired::context, deserialize_context),
            json::field("grants", &Paired::grants, list_of(crypto::signed_rule(store::grant_record()))),
        },
    };
    return rec;
}
const Rec<SyncMessage>& sync_record() {
    static const Rec<SyncMessage> rec{
        "variant Message::Sync",
        {
            json::field("protocol", &SyncMessage::protocol, json::rule::text()),
            json::field("grant", &SyncMessage::grant, crypto::signed_rule(store::grant_record())),
            json::field("inventory", &SyncMessage::inventory, deserialize_inventory),
        },
    };
    return rec;
}
const Rec<InventoryMessage>& inventory_message_record() {
    static const Rec<InventoryMessage> rec{
        "variant Message::Inventory",
        {
            json::field("metadata", &InventoryMessage::metadata, deserialize_bundle),
            json::field("inventory", &InventoryMessage::inventory, deserialize_inventory),
        },
    };
    return rec;
}
const Rec<Delta>& delta_record() {
    static const Rec<Delta> rec{
        "variant Message::Delta",
        {
            json::field("bundle", &Delta::bundle, deserialize_bundle),
            json::field("more", &Delta::more, json::rule::boolean(), Presence::Absent, Presence::Absent),
        },
    };
    return rec;
}
const Rec<Ack>& ack_record() {
    static const Rec<Ack> rec{"variant Message::Ack", {json::field("state_hash", &Ack::state_hash, json::rule::text())}};
    return rec;
}
const Rec<Revoked>& revoked_record() {
    static const Rec<Revoked> rec{"variant Message::Revoked",
                                  {json::field("revocation", &Revoked::revocation, deserialize_signed_revocation)}};
    return rec;
}
const Rec<ErrorMessage>& error_record() {
    static const Rec<ErrorMessage> rec{"variant Message::Error",
                                       {json::field("message", &ErrorMessage::message, json::rule::text())}};
    return rec;
}

Message read_kind(size_t kind, const Decoder& d, const Value& content) {
    switch (kind) {
        case 0: return json::read_record(d, content, pair_code_request_record());
        case 1: return json::read_record(d, content, pair_code_exchange_record());
        case 2: return json::read_record(d, content, pair_code_proof_record());
        case 3: return json::read_record(d, content, pair_record());
        case 4: return json::read_record(d, content, pair_request_record());
        case 5: return json::read_record(d, content, paired_record());
        case 6: return json::read_record(d, content, sync_record());
        case 7: return json::read_record(d, content, inventory_message_record());
        case 8: return json::read_record(d, content, delta_record());
        case 9: return json::read_record(d, content, ack_record());
        case 10: return json::read_record(d, content, revoked_record());
        default: return json::read_record(d, content, error_record());
    }
}

size_t read_tag(const Decoder& d, const Value& v) {
    d.check(v);
    if (v.type != Type::String) d.invalid_type(v, "variant identifier");
    return d.variant(v, type_names());
}

// ---- Writers -------------------------------------------------------------------------------

Value bytes_value(const Bytes& bytes) {
    Value v = Value::array();
    for (uint8_t b : bytes) v.push(Value::from_u64(b));
    return v;
}
Value optional_text_value(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }
template <class T>
Value list_value(const std::vector<T>& items) {
    Value v = Value::array();
    for (const T& item : items) {
        if constexpr (std::is_same_v<T, Value>) v.push(item);
        else v.push(crypto::to_value(item));
    }
    return v;
}
Value set_value(const store::IdSet& ids) {
    Value v = Value::array();
    for (const std::string& id : ids) v.push(Value::string(id));
    return v;
}
Value grants_value(const std::vector<store::SignedGrant>& grants) { return list_value(grants); }

struct Writer {
    Value& v;
    void operator()(const PairCodeRequest& m) {
        v.add("device", store::to_value(m.device));
        v.add("exchange", bytes_value(m.exchange));
        v.add("address", optional_text_value(m.address));
    }
    void operator()(const PairCodeExchange& m) {
        v.add("exchange", bytes_value(m.exchange));
        v.add("proof", bytes_value(m.proof));
    }
    void operator()(const PairCodeProof& m) { v.add("proof", bytes_value(m.proof)); }
    void operator()(const Pair& m) {
        v.add("protocol", Value::string(m.protocol));
        v.add("token", Value::string(m.token));
        v.add("device", store::to_value(m.device));
        v.add("address", optional_text_value(m.address));
    }
    void operator()(const PairRequest& m) {
        v.add("protocol", Value::string(m.protocol));
        v.add("device", store::to_value(m.device));
        v.add("address", optional_text_value(m.address));
    }
    void operator()(const Paired& m) {
        v.add("context", store::to_value(m.context));
        v.add("grants", grants_value(m.grants));
    }
    void operator()(const SyncMessage& m) {
        v.add("protocol", Value::string(m.protocol));
        v.add("grant", crypto::to_value(m.grant));
        v.add("inventory", to_value(m.inventory));
    }
    void operator()(const InventoryMessage& m) {
        v.add("metadata", to_value(m.metadata));
        v.add("inventory", to_value(m.inventory));
    }
    void operator()(const Delta& m) {
        v.add("bundle", to_value(m.bundle));
        v.add("more", Value::from_bool(m.more));
    }
    void operator()(const Ack& m) { v.add("state_hash", Value::string(m.state_hash)); }
    void operator()(const Revoked& m) { v.add("revocation", crypto::to_value(m.revocation)); }
    void operator()(const ErrorMessage& m) { v.add("message", Value::string(m.message)); }
};

const std::vector<std::string_view>& sync_preferences_keys() {
    static const std::vector<std::string_view> keys = {"enabled",  "start_on_launch", "lan",
                                                       "internet", "retry_seconds",   "version"};
    return keys;
}
const std::vector<std::string_view>& pairing_offer_keys() {
    static const std::vector<std::string_view> keys = {"vantrel_pairing", "device", "name", "port"};
    return keys;
}
size_t key_position(std::string_view key, const std::vector<std::string_view>& keys) {
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    throw Error("unknown field `" + std::string(key) + "`, expected " + json::expected_names(keys));
}

}  // namespace

std::string_view message_type(const Message& message) { return type_names()[message.index()]; }

std::string encode_message(const Message& message) {
    Value v = Value::object();
    v.add("type", Value::string(std::string(message_type(message))));
    std::visit(Writer{v}, message);
    return json::compact(v);
}

Message decode_message(std::string_view body) {
    // The members are moved out of the parsed tree, never copied: a body is up to 8 MiB.
    json::Document doc = json::parse(body);
    if (doc.error) throw Error(doc.error->text(body));
    const Decoder tag_reader(doc);
    const Decoder fields = Decoder::buffered();
    Value& root = doc.root;
    std::optional<Message> out;
    if (root.type == Type::Object) {
        std::optional<size_t> kind;
        Value content = Value::object();
        for (json::Member& m : root.members) {
            if (m.key == "type") {
                if (kind) tag_reader.fail_at("duplicate field `type`", m.key_end);
                kind = read_tag(tag_reader, m.value);
                continue;
            }
            content.members.push_back(std::move(m));
        }
        if (!kind) tag_reader.fail_at("missing field `type`", root.end);
        out = read_kind(*kind, fields, content);
    } else if (root.type == Type::Array) {
        if (root.items.empty()) tag_reader.fail_at("missing field `type`", root.end);
        const size_t kind = read_tag(tag_reader, root.items[0]);
        Value content = Value::array();
        content.items.reserve(root.items.size() - 1);
        for (size_t i = 1; i < root.items.size(); ++i) content.items.push_back(std::move(root.items[i]));
        out = read_kind(kind, fields, content);
    } else {
        tag_reader.invalid_type(root, "internally tagged enum Message");
    }
    if (doc.trailing) throw Error(doc.trailing->text(body));
    return std::move(*out);
}

store::Bundle deserialize_bundle(const Decoder& d, const Value& v) { return json::read_record(d, v, bundle_record()); }
projection::Inventory deserialize_inventory(const Decoder& d, const Value& v) {
    return json::read_record(d, v, inventory_record());
}
store::SignedRevocation deserialize_signed_revocation(const Decoder& d, const Value& v) {
    return crypto::read_signed(d, v, store::revocation_record());
}
store::Revocation deserialize_revocation(const Decoder& d, const Value& v) {
    return json::read_record(d, v, store::revocation_record());
}
store::RouteRecord deserialize_route_record(const Decoder& d, const Value& v) {
    return json::read_record(d, v, route_record_form());
}
store::Context deserialize_context(const Decoder& d, const Value& v) { return json::read_record(d, v, store::context_record()); }

Value to_value(const store::Bundle& b) {
    Value v = Value::object();
    v.add("grants", list_value(b.grants));
    v.add("revocations", list_value(b.revocations));
    v.add("events", list_value(b.events));
    v.add("packs", list_value(b.packs));
    v.add("links", list_value(b.links));
    v.add("presets", list_value(b.presets));
    v.add("settings", list_value(b.settings));
    v.add("routes", list_value(b.routes));
    v.add("claims", list_value(b.claims));
    v.add("peer_claims", list_value(b.peer_claims));
    v.add("proofs", list_value(b.proofs));
    return v;
}

Value to_value(const projection::Inventory& i) {
    Value v = Value::object();
    v.add("events", network::to_value(i.events));
    v.add("packs", set_value(i.packs));
    v.add("links", set_value(i.links));
    v.add("presets", set_value(i.presets));
    v.add("settings", set_value(i.settings));
    v.add("routes", set_value(i.routes));
    v.add("claims", set_value(i.claims));
    v.add("peer_claims", set_value(i.peer_claims));
    v.add("proofs", set_value(i.proofs));
    return v;
}

Error describe_dial_failure(const Error& dial_error, std::string_view address, std::string_view label) {
    if (address.substr(0, kRoutePrefix.size()) == kRoutePrefix) return Error(std::string(label) + " route failed", dial_error);
    return Error(std::string(label) + " route to " + std::string(address) + " failed", dial_error);
}

size_t sync_preferences_key(std::string_view key) { return key_position(key, sync_preferences_keys()); }
size_t pairing_offer_key(std::string_view key) { return key_position(key, pairing_offer_keys()); }

}  // namespace vantrel::network
