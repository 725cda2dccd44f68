/*
 * Converts socket addresses to and from text and builds and reads the messages that help peers
 * find direct paths: sealed probes, sealed candidate lists and STUN address queries. `path_key`
 * supplies the key for the first two, and both ends derive the same one from their own secret and
 * the other's id. The reading functions check sizes before they touch bytes and return nothing for
 * input that does not fit. Nothing is remembered between calls, so matching an answer to its
 * request is left to the number or transaction the caller keeps.
 */
#include "route/paths.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vantrel::route {
namespace {

constexpr uint8_t kProbeMagic[3] = {0x3f, 'v', 'p'};
// Magic, kind, sender id, receiver id and nonce: 3 + 1 + 32 + 32 + 24 = 92 bytes, after which the
// sealed box begins.
constexpr size_t kProbeHead = 3 + 1 + 32 + 32 + crypto_box_NONCEBYTES;
// The fixed value that STUN messages carry in bytes 4 to 7.
constexpr uint32_t kStunCookie = 0x2112A442;

// Reads big-endian, the order `seal_probe` writes: six zero bytes followed by 1 and 2 give 258.
// The caller must have 8 bytes there.
uint64_t read_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// Accepts numeric addresses only, as no name is looked up. On failure `out` may already have been
// cleared, while `length` is set only on success.
bool parse_socket_address(std::string_view text, sockaddr_storage& out, socklen_t& length) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        // The size test must come before the index, since the bracket may be the last character.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = std::string(text.substr(1, close - 1));
        // In "[::1]:443" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        port = std::string(text.substr(close + 2));
    } else {
        // The last colon splits the text, so an IPv6 address without brackets is read with its
        // final group as the port.
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = std::string(text.substr(0, colon));
        port = std::string(text.substr(colon + 1));
    }
    // Digits only, and at most five of them, keep `stoul` from throwing. A value such as 99999
    // gets past this test and fails the range check below.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
    unsigned long number = std::stoul(port);
    if (number > 65535) return false;
    // Both views lie over the same storage, and clearing it leaves the fields not set below, such
    // as the IPv6 scope, at zero.
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(number));
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(number));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Any family but IPv4 is read as IPv6, so callers must pass one of the two. The brackets keep the
// port apart from the address's own colons, and the scope is not written.
std::string format_socket_address(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// Compares family, port and address alone, so two IPv6 addresses that differ only in scope count
// as the same. Other families compare unequal, even to themselves.
bool same_socket_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
    }
    return false;
}

// Converts both Ed25519 keys to X25519 and precomputes the shared box key. Key agreement gives the
// same result from either side, so a message sealed by one end opens at the other.
// `endpoint_secret` is used as the signing seed and must hold at least 32 bytes.
std::optional<crypto::SecretBuffer> path_key(const crypto::SecretBuffer& endpoint_secret, const PathId& peer) {
    // A peer id is arbitrary bytes until checked; one that is no valid curve point gets no key.
    if (crypto_core_ed25519_is_valid_point(peer.data()) != 1) return std::nullopt;
    uint8_t peer_x[crypto_scalarmult_curve25519_BYTES];
    if (crypto_sign_ed25519_pk_to_curve25519(peer_x, peer.data()) != 0) return std::nullopt;
    crypto::SecretBuffer full(crypto_sign_SECRETKEYBYTES);
    uint8_t own[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(own, full.data(), endpoint_secret.data());
    crypto::SecretBuffer own_x(crypto_scalarmult_curve25519_BYTES);
    if (crypto_sign_ed25519_sk_to_curve25519(own_x.data(), full.data()) != 0) return std::nullopt;
    crypto::SecretBuffer key(crypto_box_BEFORENMBYTES);
    if (crypto_box_beforenm(key.data(), peer_x, own_x.data()) != 0) return std::nullopt;
    return key;
}

// Four bytes guarantee that the kind byte can be read. This only sorts datagrams, and `open_probe`
// decides whether one is genuine.
bool is_probe(std::span<const uint8_t> datagram) {
    return datagram.size() >= 4 && std::memcmp(datagram.data(), kProbeMagic, 3) == 0;
}

std::vector<uint8_t> seal_probe(const Probe& probe, const crypto::SecretBuffer& key) {
    // The clear header is repeated inside the seal, so no byte of it can be changed unseen.
    std::vector<uint8_t> plain{static_cast<uint8_t>(probe.kind)};
    plain.insert(plain.end(), probe.to.begin(), probe.to.end());
    // The highest byte goes first: the shift runs from 56 down to 0.
    for (int i = 0; i < 8; ++i) plain.push_back(static_cast<uint8_t>(probe.number >> (56 - 8 * i)));
    // The cut at 64 characters makes the length fit the single byte written next.
    std::string observed = probe.observed.substr(0, 64);
    plain.push_back(static_cast<uint8_t>(observed.size()));
    plain.insert(plain.end(), observed.begin(), observed.end());
    std::vector<uint8_t> out(kProbeMagic, kProbeMagic + 3);
    out.push_back(static_cast<uint8_t>(probe.kind));
    out.insert(out.end(), probe.from.begin(), probe.from.end());
    out.insert(out.end(), probe.to.begin(), probe.to.end());
    size_t nonce_at = out.size();
    out.resize(nonce_at + crypto_box_NONCEBYTES);
    // The key for a pair of peers stays the same, so each message needs a fresh nonce. At 24
    // bytes, random ones are long enough not to repeat in practice.
    randombytes_buf(out.data() + nonce_at, crypto_box_NONCEBYTES);
    size_t box_at = out.size();
    out.resize(box_at + plain.size() + crypto_box_MACBYTES);
    crypto_box_easy_afternm(out.data() + box_at, plain.data(), plain.size(), out.data() + nonce_at, key.data());
    return out;
}

std::optional<std::pair<PathId, PathId>> probe_ids(std::span<const uint8_t> datagram) {
    // The 42 is the sealed text without an observed address: kind 1, receiver 32, number 8 and
    // length 1. With the 92-byte head and the 16-byte tag, the shortest probe is 150 bytes.
    if (!is_probe(datagram) || datagram.size() < kProbeHead + crypto_box_MACBYTES + 42 || datagram.size() > kMaxProbe)
        return std::nullopt;
    std::pair<PathId, PathId> ids;
    // The ids are read from the clear part, because the receiver needs the sender's id to pick the
    // key. Until `open_probe` succeeds they are only a claim.
    std::copy(datagram.begin() + 4, datagram.begin() + 36, ids.first.begin());
    std::copy(datagram.begin() + 36, datagram.begin() + 68, ids.second.begin());
    return ids;
}

std::optional<Probe> open_probe(std::span<const uint8_t> datagram, const crypto::SecretBuffer& key) {
    auto ids = probe_ids(datagram);
    if (!ids) return std::nullopt;
    uint8_t kind = datagram[3];
    if (kind != static_cast<uint8_t>(ProbeKind::ping) && kind != static_cast<uint8_t>(ProbeKind::pong)) return std::nullopt;
    size_t box_length = datagram.size() - kProbeHead;
    std::vector<uint8_t> plain(box_length - crypto_box_MACBYTES);
    // The nonce starts at 68, after 3 + 1 + 32 + 32 bytes, and the box runs from the end of the
    // head to the end of the datagram.
    if (crypto_box_open_easy_afternm(plain.data(), datagram.data() + kProbeHead, box_length, datagram.data() + 68, key.data()) !=
        0)
        return std::nullopt;
    constexpr size_t fixed = 1 + 32 + 8 + 1;
    // The text must be exactly as long as its length byte says: with 14 observed characters it is
    // 42 + 14 = 56 bytes and `plain[41]` is 14. The size test comes first so that this byte
    // exists.
    if (plain.size() < fixed || plain.size() != fixed + plain[fixed - 1] || plain[0] != kind ||
        !std::equal(ids->second.begin(), ids->second.end(), plain.begin() + 1))
        return std::nullopt;
    Probe probe;
    probe.kind = static_cast<ProbeKind>(kind);
    probe.from = ids->first;
    probe.to = ids->second;
    // The number follows the kind byte and the 32-byte receiver id, hence offset 33.
    probe.number = read_u64(plain.data() + 33);
    probe.observed.assign(plain.begin() + fixed, plain.end());
    return probe;
}

// The sealed text is a flag byte followed by the addresses joined by newlines. Earlier addresses
// take precedence, as the list stops at the count limit or at the first address that does not fit.
std::vector<uint8_t> seal_candidates(const std::vector<std::string>& addresses, bool want_reply,
                                     const crypto::SecretBuffer& key) {
    std::vector<uint8_t> plain{static_cast<uint8_t>(want_reply ? 1 : 0)};
    size_t taken = 0;
    for (const std::string& a : addresses) {
        if (taken == kMaxCandidates) break;
        size_t room = kMaxCandidateBody - crypto_box_NONCEBYTES - crypto_box_MACBYTES;
        // The extra 1 leaves room for the newline, and is counted for the first address too.
        if (plain.size() + a.size() + 1 > room) break;
        if (taken) plain.push_back('\n');
        plain.insert(plain.end(), a.begin(), a.end());
        taken++;
    }
    std::vector<uint8_t> out(crypto_box_NONCEBYTES);
    randombytes_buf(out.data(), out.size());
    out.resize(crypto_box_NONCEBYTES + plain.size() + crypto_box_MACBYTES);
    crypto_box_easy_afternm(out.data() + crypto_box_NONCEBYTES, plain.data(), plain.size(), out.data(), key.data());
    return out;
}

std::optional<CandidateList> open_candidates(std::span<const uint8_t> body, const crypto::SecretBuffer& key) {
    // The extra 1 requires the flag byte, so `plain[0]` below always exists.
    if (body.size() < crypto_box_NONCEBYTES + crypto_box_MACBYTES + 1 || body.size() > kMaxCandidateBody) return std::nullopt;
    std::vector<uint8_t> plain(body.size() - crypto_box_NONCEBYTES - crypto_box_MACBYTES);
    if (crypto_box_open_easy_afternm(plain.data(), body.data() + crypto_box_NONCEBYTES, body.size() - crypto_box_NONCEBYTES,
                                     body.data(), key.data()) != 0)
        return std::nullopt;
    CandidateList list;
    list.want_reply = plain[0] == 1;
    std::string text(plain.begin() + 1, plain.end());
    size_t at = 0;
    // `at` may equal the text's length after a trailing newline; the item is then empty, fails to
    // parse and ends the loop.
    while (at <= text.size() && !text.empty() && list.addresses.size() < kMaxCandidates) {
        size_t end = text.find('\n', at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        sockaddr_storage parsed{};
        socklen_t length = 0;
        // Addresses are parsed and written out again, so different spellings of one address come
        // out alike. An unreadable item is skipped without losing the others.
        if (parse_socket_address(item, parsed, length)) list.addresses.push_back(format_socket_address(parsed));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return list;
}

// Lists the IPv4 and IPv6 addresses of the interfaces that are up, each with `port`. An empty list
// also stands for a failed query.
std::vector<std::string> interface_addresses(uint16_t port) {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        sockaddr_storage address{};
        if (i->ifa_addr->sa_family == AF_INET) {
            std::memcpy(&address, i->ifa_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            std::memcpy(&address, i->ifa_addr, sizeof(sockaddr_in6));
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            // Link-local addresses need a scope a peer cannot use.
            if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
            v6->sin6_port = htons(port);
            v6->sin6_scope_id = 0;
        } else {
            continue;
        }
        std::string text = format_socket_address(address);
        // The same address can be listed more than once, for instance on two interfaces, and is
        // kept once.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

// STUN messages begin with two zero bits and are at least one 20-byte header long. The cookie then
// tells them from other datagrams that happen to start the same way.
bool is_stun(std::span<const uint8_t> datagram) {
    if (datagram.size() < 20 || (datagram[0] & 0xc0) != 0) return false;
    uint32_t cookie = (uint32_t(datagram[4]) << 24) | (uint32_t(datagram[5]) << 16) | (uint32_t(datagram[6]) << 8) | datagram[7];
    return cookie == kStunCookie;
}

// Fills `transaction` with a new random id, which the caller keeps to recognise the answer.
std::vector<uint8_t> stun_request(StunTransaction& transaction) {
    randombytes_buf(transaction.data(), transaction.size());
    std::vector<uint8_t> out(20);
    // A Binding request with a body length of zero, then the cookie; the transaction id takes up
    // the other 12 bytes of the header.
    const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    std::memcpy(out.data(), head, sizeof head);
    std::memcpy(out.data() + 8, transaction.data(), transaction.size());
    return out;
}

std::optional<std::string> stun_mapped_address(std::span<const uint8_t> response, const StunTransaction& transaction) {
    if (response.size() > kMaxStun || !is_stun(response)) return std::nullopt;
    // A Binding success response.
    if (response[0] != 0x01 || response[1] != 0x01) return std::nullopt;
    size_t length = (size_t(response[2]) << 8) | response[3];
    // The body is a whole number of 4-byte words and must fill the datagram exactly, with nothing
    // missing or left over.
    if (length % 4 != 0 || 20 + length != response.size()) return std::nullopt;
    // Only an answer carrying the id of our own request counts, which rules out stale and
    // unrelated ones.
    if (!std::equal(transaction.begin(), transaction.end(), response.begin() + 8)) return std::nullopt;
    size_t at = 20;
    while (at + 4 <= response.size()) {
        uint16_t type = static_cast<uint16_t>((response[at] << 8) | response[at + 1]);
        size_t size = (size_t(response[at + 2]) << 8) | response[at + 3];
        size_t value = at + 4;
        // Checked for each attribute, so the reads below stay inside the response.
        if (value + size > response.size()) return std::nullopt;
        if (type == 0x0020 && size >= 4) {
            uint8_t family = response[value + 1];
            // The port is XORed with the upper half of the cookie: 0xE242 on the wire gives
            // 0xC350, which is port 50000.
            uint16_t port = static_cast<uint16_t>(((response[value + 2] << 8) | response[value + 3]) ^ 0x2112);
            sockaddr_storage out{};
            if (family == 0x01 && size == 8) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
                v4->sin_family = AF_INET;
                v4->sin_port = htons(port);
                uint8_t bytes[4];
                // The address is XORed with the cookie, read here from bytes 4 to 7 of the
                // response itself.
                for (int i = 0; i < 4; ++i) bytes[i] = response[value + 4 + size_t(i)] ^ response[4 + size_t(i)];
                std::memcpy(&v4->sin_addr, bytes, 4);
                return format_socket_address(out);
            }
            if (family == 0x02 && size == 20) {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(port);
                // XORed with the cookie and the transaction id, which follow it in the header.
                for (size_t i = 0; i < 16; ++i) v6->sin6_addr.s6_addr[i] = response[value + 4 + i] ^ response[4 + i];
                return format_socket_address(out);
            }
            return std::nullopt;
        }
        // Attributes are padded to 4 bytes but their size leaves the padding out: a size of 5
        // moves on by 8.
        at = value + ((size + 3) & ~size_t(3));
    }
    return std::nullopt;
}

// Blocks the caller until an answer comes or `limit` has passed. It uses a socket of its own, so
// the port it reports belongs to `bind` as seen from the server.
std::optional<std::string> echo_address(const std::string& server, const std::string& bind, std::chrono::milliseconds limit) {
    sockaddr_storage to{}, local{};
    socklen_t to_length = 0, local_length = 0;
    if (!parse_socket_address(server, to, to_length) || !parse_socket_address(bind, local, local_length)) return std::nullopt;
    int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> found;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), local_length) == 0) {
        StunTransaction transaction{};
        std::vector<uint8_t> request = stun_request(transaction);
        auto end = std::chrono::steady_clock::now() + limit;
        auto next_send = std::chrono::steady_clock::now();
        while (!found && std::chrono::steady_clock::now() < end) {
            // UDP may lose a request, so it is sent again every 500 ms. The transaction stays the
            // same, and a late answer to an earlier copy still counts.
            if (std::chrono::steady_clock::now() >= next_send) {
                ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), to_length);
                next_send = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            }
            pollfd p{fd, POLLIN, 0};
            // Short waits of 100 ms let the loop resend on time and overrun the limit by little.
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[2048];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A datagram that is not our answer leaves `found` empty, and the waiting goes on.
            if (n > 0) found = stun_mapped_address(std::span<const uint8_t>(buffer, size_t(n)), transaction);
        }
    }
    ::close(fd);
    return found;
}

}  // namespace vantrel::route
