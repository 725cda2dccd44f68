#pragma once
// What the route's path layer puts on the wire beside QUIC: sealed probes that find a direct
// path between two endpoints, the candidate lists they exchange through the relay, and the
// STUN Binding exchange that tells an endpoint the address the Internet sees it from.
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace vantrel::route {

using PathId = std::array<uint8_t, 32>;

// "ip:port" / "[v6]:port" to a socket address and back.
bool parse_socket_address(std::string_view text, sockaddr_storage& out, socklen_t& length);
std::string format_socket_address(const sockaddr_storage& address);
// Family, address and port alike.
bool same_socket_address(const sockaddr_storage& a, const sockaddr_storage& b);

// The box key between this endpoint's secret and a peer's id, both turned into X25519 keys.
// Nothing when the id is no usable Ed25519 point.
std::optional<crypto::SecretBuffer> path_key(const crypto::SecretBuffer& endpoint_secret, const PathId& peer);

// Probe datagrams: a ping carries a fresh 8-byte number; the pong echoes it and names the
// address the ping came from. Both sealed with the pair's box key; they can never be read as QUIC
// (the fixed bit is clear) nor as STUN (no magic cookie).
enum class ProbeKind : uint8_t { ping = 1, pong = 2 };
struct Probe {
    ProbeKind kind = ProbeKind::ping;
    PathId from{};
    PathId to{};
    uint64_t number = 0;
    std::string observed;  // pong only
};
inline constexpr size_t kMaxProbe = 256;
bool is_probe(std::span<const uint8_t> datagram);
std::vector<uint8_t> seal_probe(const Probe& probe, const crypto::SecretBuffer& key);
// The two ids of a probe, read before its key is known; nothing for a malformed one.
std::optional<std::pair<PathId, PathId>> probe_ids(std::span<const uint8_t> datagram);
// Nothing when the seal does not open or the content is malformed.
std::optional<Probe> open_probe(std::span<const uint8_t> datagram, const crypto::SecretBuffer& key);

// The candidate frame's body after the relay's id: a nonce and the sealed list, one address a
// line, with a leading byte that asks for the peer's list in return.
inline constexpr size_t kMaxCandidates = 16;
inline constexpr size_t kMaxCandidateBody = 1024;
std::vector<uint8_t> seal_candidates(const std::vector<std::string>& addresses, bool want_reply, const crypto::SecretBuffer& key);
struct CandidateList {
    std::vector<std::string> addresses;  // only those that parse, at most kMaxCandidates
    bool want_reply = false;
};
std::optional<CandidateList> open_candidates(std::span<const uint8_t> body, const crypto::SecretBuffer& key);

// The addresses of this host's interfaces that are up, with `port`: IPv4 and global IPv6.
std::vector<std::string> interface_addresses(uint16_t port);

// STUN Binding (RFC 8489): the request with a fresh transaction id, and the mapped address of a
// success response to exactly that transaction (XOR-MAPPED-ADDRESS). Anything else, a response
// over kMaxStun bytes included, gives nothing.
inline constexpr uint16_t kEchoPort = 7842;
inline constexpr size_t kMaxStun = 548;
using StunTransaction = std::array<uint8_t, 12>;
bool is_stun(std::span<const uint8_t> datagram);
std::vector<uint8_t> stun_request(StunTransaction& transaction);
std::optional<std::string> stun_mapped_address(std::span<const uint8_t> response, const StunTransaction& transaction);
// One echo from a UDP socket bound to `bind`, a request resent each half second until
// `limit`: the address the server saw, or nothing.
std::optional<std::string> echo_address(const std::string& server, const std::string& bind, std::chrono::milliseconds limit);

}  // namespace vantrel::route
