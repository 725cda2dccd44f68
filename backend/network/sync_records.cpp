/*
 * Maps peers, synchronisation records and knowledge vectors to and from JSON. One record table per
 * type serves both reading and writing, so the two directions cannot drift apart. The conversions
 * to and from values work on a piece of a larger document, the text functions wrap them for whole
 * records, and the loaders hand the text parsers to the store's generic record reader.
 */
#include "network/sync_records.h"

#include <map>

#include "base/error.h"
#include "json/writer.h"
#include "store/tables.h"

namespace vantrel::network {

namespace {

using json::Value;

// The table is a function-local static: built at the first call, then shared by reference. Tables
// that nest others can thus call them without depending on initialisation order.
const json::Record<projection::Frontier>& frontier_record() {
    static const json::Record<projection::Frontier> rec{
        "Frontier",
        {
            json::field("sequence", &projection::Frontier::sequence, json::rule::u64()),
            json::field("hash", &projection::Frontier::hash, json::rule::text()),
        },
    };
    return rec;
}

// Hand-written because the member names are data, device UUIDs, and not fixed fields. Members are
// checked in document order, key before value, so the first fault met is the one reported.
projection::FrontierMap read_devices(const json::Decoder& d, const Value& v) {
    d.check(v);
    if (v.type != json::Type::Object) d.invalid_type(v, "a map");
    projection::FrontierMap out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        Uuid device;
        try {
            device = Uuid::parse(m.key);
        } catch (const Error& e) {
            // The UUID parser knows nothing of the document, so its message is raised again at the
            // position where the key ends.
            d.fail_at(e.message(), m.key_end);
        }
        d.check(m.value);
        // A UUID that occurs twice keeps its last frontier: sequences 3 and then 5 leave 5.
        out[device] = json::read_record(d, m.value, frontier_record());
    }
    // Tested after the loop, so that a fault inside a member that was read is reported before the
    // truncation.
    if (v.truncated) d.syntax_error();
    return out;
}

// Member keys ascending by UUID, as the std::map holds them.
Value devices_value(const projection::FrontierMap& devices) {
    Value out = Value::object();
    out.members.reserve(devices.size());
    for (const auto& [device, frontier] : devices) out.add(device.str(), json::write_record(frontier_record(), frontier));
    return out;
}

const json::Record<projection::KnowledgeVector>& knowledge_vector_record() {
    static const json::Record<projection::KnowledgeVector> rec{
        "KnowledgeVector",
        {json::field("devices", &projection::KnowledgeVector::devices, read_devices, devices_value)},
    };
    return rec;
}

const json::Record<Peer>& peer_record() {
    static const json::Record<Peer> rec{
        "Peer",
        {
            json::field("device", &Peer::device, json::rule::uuid()),
            json::field("address", &Peer::address, json::rule::text()),
        },
    };
    return rec;
}

// `confirmed` nests the whole knowledge vector through its own table, so a change to that table
// also changes the form of these records.
const json::Record<PeerSync>& peer_sync_record() {
    static const json::Record<PeerSync> rec{
        "PeerSync",
        {
            json::field("device", &PeerSync::device, json::rule::uuid()),
            json::field("state_hash", &PeerSync::state_hash, json::rule::text()),
            json::field("confirmed_at", &PeerSync::confirmed_at, json::rule::i64()),
            json::field("confirmed", &PeerSync::confirmed, json::record_rule(knowledge_vector_record())),
        },
    };
    return rec;
}

}  // namespace

Value to_value(const projection::KnowledgeVector& vector) { return json::write_record(knowledge_vector_record(), vector); }

// Takes the caller's decoder, so a vector embedded in a larger document reports its failures
// through that document's decoder.
projection::KnowledgeVector read_knowledge_vector(const json::Decoder& d, const Value& v) {
    return json::read_record(d, v, knowledge_vector_record());
}

Value to_value(const Peer& peer) { return json::write_record(peer_record(), peer); }
Value to_value(const PeerSync& sync) { return json::write_record(peer_sync_record(), sync); }

std::string peer_to_json(const Peer& peer) { return json::compact(to_value(peer)); }
std::string peer_sync_to_json(const PeerSync& sync) { return json::compact(to_value(sync)); }
Peer peer_from_json(std::string_view text) { return json::parse_record_text(text, peer_record()); }
PeerSync peer_sync_from_json(std::string_view text) { return json::parse_record_text(text, peer_sync_record()); }

std::vector<Peer> load_peers(store::Connection& connection) {
    return store::load_records(connection, store::SignedTable::peers, peer_from_json);
}
std::vector<PeerSync> load_peer_sync(store::Connection& connection) {
    return store::load_records(connection, store::SignedTable::peer_sync, peer_sync_from_json);
}

}  // namespace vantrel::network
