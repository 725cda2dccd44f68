#pragma once
// The two rows a device keeps about its peers and the knowledge vector inside one of them:
// `Peer` (a remembered address, table `peers`) and `PeerSync` (the durable acknowledgement of
// an agreed state, table `peer_sync`). Compact JSON in declared member order; readers take the
// members in any order and refuse unknown, repeated, missing and mistyped ones. Times are whole
// Unix seconds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "projection/sync_support.h"
#include "store/sqlite.h"

namespace vantrel::network {

struct Peer {
    Uuid device;
    std::string address;  // host:port or a route address
    bool operator==(const Peer&) const = default;
};

struct PeerSync {
    Uuid device;
    std::string state_hash;
    int64_t confirmed_at = 0;
    projection::KnowledgeVector confirmed;
    bool operator==(const PeerSync&) const = default;
};

// {"devices": {<uuid>: {"sequence", "hash"}}}; member keys ascending by UUID. A key that is no
// UUID is refused; a device named twice (also in two forms of one UUID) keeps the later value.
json::Value to_value(const projection::KnowledgeVector& vector);
projection::KnowledgeVector read_knowledge_vector(const json::Decoder& d, const json::Value& v);

json::Value to_value(const Peer& peer);
json::Value to_value(const PeerSync& sync);
std::string peer_to_json(const Peer& peer);
std::string peer_sync_to_json(const PeerSync& sync);
Peer peer_from_json(std::string_view text);
PeerSync peer_sync_from_json(std::string_view text);

// Every row in ascending id order; the first row that does not read fails the listing.
std::vector<Peer> load_peers(store::Connection& connection);
std::vector<PeerSync> load_peer_sync(store::Connection& connection);

}  // namespace vantrel::network
