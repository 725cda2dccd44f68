// The loop's path layer: which way each datagram to a peer goes (a direct path that answered a
// probe lately, else its relay), the probes that find and keep direct paths, the candidate
// lists exchanged through the relay and the address echo that tells this socket's outside
// address. Runs on the loop's thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "route/loop.h"
#include "route/relay_protocol.h"

namespace vantrel::route {
namespace {

constexpr size_t kMaxPeers = 64;
constexpr auto kPeerIdle = std::chrono::seconds(30);
// At most one burst of probes a peer's candidate frames set off, per this gap.
constexpr auto kOfferProbeGap = std::chrono::milliseconds(500);

// Bound to every interface: no one address of its own.
bool is_wildcard(const sockaddr_storage& address) {
    return (address.ss_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY)) ||
           (address.ss_family == AF_INET6 &&
            IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr));
}

}  // namespace

sockaddr_storage virtual_address(const EndpointId& id) {
    sockaddr_storage out{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(1);
    v6->sin6_addr.s6_addr[0] = 0xfd;
    v6->sin6_addr.s6_addr[1] = 0x56;
    std::memcpy(v6->sin6_addr.s6_addr + 2, id.data(), 14);
    return out;
}

bool is_virtual(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return v6->sin6_addr.s6_addr[0] == 0xfd && v6->sin6_addr.s6_addr[1] == 0x56 && ntohs(v6->sin6_port) == 1;
}

std::string virtual_key(const sockaddr_storage& address) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string(reinterpret_cast<const char*>(v6->sin6_addr.s6_addr + 2), 14);
}

std::vector<std::string> direct_addresses(const sockaddr_storage& local) {
    if (!is_wildcard(local)) return {format_socket_address(local)};
    const uint16_t port = local.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port)
                                                     : ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    std::vector<std::string> out;
    for (std::string& a : interface_addresses(port)) {
        sockaddr_storage parsed{};
        socklen_t length = 0;
        // Only addresses of the socket's own family can be reached from it.
        if (parse_socket_address(a, parsed, length) && parsed.ss_family == local.ss_family) out.push_back(std::move(a));
    }
    return out;
}

std::string address_key(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        return std::string("4") + std::string(reinterpret_cast<const char*>(&v4->sin_port), 2) +
               std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string("6") + std::string(reinterpret_cast<const char*>(&v6->sin6_port), 2) +
           std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
}

Loop::PeerPath* Loop::peer_for(const EndpointId& id) {
    sockaddr_storage address = virtual_address(id);
    std::string key = virtual_key(address);
    auto found = peers_.find(key);
    if (found != peers_.end()) return &found->second;
    if (peers_.size() >= kMaxPeers) {
        // Room is made from a peer without a live connection; else from the peer of the oldest
        // connection still waiting for its first frame, when that peer holds no session: what
        // it has waiting is closed. Peers that only connect and wait cannot keep others out.
        auto holds = [&](const std::string& peer, bool waiting_too) {
            return std::any_of(connections_.begin(), connections_.end(),
                               [&](Connection& c) { return !c.ended && c.peer == peer && (waiting_too || !waiting_.find(&c)); });
        };
        auto gives_way = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return !holds(p.first, true); });
        if (gives_way == peers_.end()) {
            for (const auto& entry : waiting_.entries()) {
                const std::string peer = entry.handle->peer;
                if (peer.empty() || !peers_.count(peer) || holds(peer, false)) continue;
                for (Connection& c : connections_)
                    if (!c.ended && c.peer == peer) abandon(c);
                gives_way = peers_.find(peer);
                break;
            }
        }
        if (gives_way != peers_.end()) {
            for (auto a = by_address_.begin(); a != by_address_.end();)
                a = a->second == gives_way->first ? by_address_.erase(a) : std::next(a);
            peers_.erase(gives_way);
        }
        if (peers_.size() >= kMaxPeers) return nullptr;
    }
    PeerPath& peer = peers_[key];
    peer.id = id;
    if (id != id_) peer.key = path_key(secret_, id);
    peer.active_at = Clock::now();
    return &peer;
}

void Loop::map_address(const SocketAddress& address, const std::string& peer) {
    by_address_[address_key(address.address)] = peer;
}

void Loop::send_raw(std::span<const uint8_t> bytes, const SocketAddress& to) {
    ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.address), to.length);
}

void Loop::send_ping(PeerPath& peer, const SocketAddress& to) {
    if (!peer.key || !direct_paths_) return;
    Probe ping;
    ping.kind = ProbeKind::ping;
    ping.from = id_;
    ping.to = peer.id;
    randombytes_buf(&ping.number, sizeof ping.number);
    if (peer.outstanding.size() >= 64) peer.outstanding.clear();
    peer.outstanding[ping.number] = to;
    send_raw(seal_probe(ping, *peer.key), to);
}

void Loop::ping_all(PeerPath& peer) {
    size_t sent = 0;
    auto ping = [&](const SocketAddress& a) {
        if (sent++ < kMaxCandidates + 2) send_ping(peer, a);
    };
    if (peer.heard) ping(*peer.heard);
    for (const SocketAddress& a : peer.dialled) ping(a);
    for (const SocketAddress& a : peer.offered) ping(a);
}

void Loop::handle_probe(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length) {
    auto ids = probe_ids(datagram);
    if (!direct_paths_ || !ids || ids->second != id_ || ids->first == id_) return;
    // A peer is remembered only once its probe opened: forged probes leave no state behind.
    std::string key = virtual_key(virtual_address(ids->first));
    auto known_peer = peers_.find(key);
    std::optional<crypto::SecretBuffer> fresh;
    if (known_peer == peers_.end()) fresh = path_key(secret_, ids->first);
    const crypto::SecretBuffer* box = known_peer != peers_.end() && known_peer->second.key ? &*known_peer->second.key
                                      : fresh                                              ? &*fresh
                                                                                           : nullptr;
    if (!box) return;
    std::optional<Probe> probe = open_probe(datagram, *box);
    if (!probe) return;
    PeerPath* peer = known_peer != peers_.end() ? &known_peer->second : peer_for(ids->first);
    if (!peer || !peer->key) return;
    Clock::time_point now = Clock::now();
    SocketAddress source{from, from_length};
    peer->active_at = now;
    if (probe->kind == ProbeKind::ping) {
        Probe pong;
        pong.kind = ProbeKind::pong;
        pong.from = id_;
        pong.to = peer->id;
        pong.number = probe->number;
        pong.observed = format_socket_address(from);
        send_raw(seal_probe(pong, *peer->key), source);
        bool known = peer->best && same_socket_address(peer->best->address, from) && now - peer->best_answered < kAnsweredLately;
        if (!peer->best || now - peer->best_answered >= kAnsweredLately) {
            if (!peer->heard) peer->direct_until = now + kDirectFirst;
        }
        peer->heard = source;
        peer->heard_at = now;
        map_address(source, key);
        // Both sides probe at once: that is what opens the way through two NATs.
        if (!known && now - peer->last_reply_ping >= std::chrono::milliseconds(200)) {
            peer->last_reply_ping = now;
            send_ping(*peer, source);
        }
        if (peer->fast_until < now + kFastProbing && !known) peer->fast_until = now + kFastProbing;
        return;
    }
    auto sent = peer->outstanding.find(probe->number);
    if (sent == peer->outstanding.end() || !same_socket_address(sent->second.address, from)) return;
    peer->outstanding.erase(sent);
    peer->best = source;
    peer->best_answered = now;
    map_address(source, key);
}

std::vector<std::string> Loop::own_candidates() {
    std::vector<std::string> out;
    if (echoed_) out.push_back(*echoed_);
    for (std::string& a : direct_addresses(local_)) out.push_back(std::move(a));
    if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
    return out;
}

void Loop::send_candidates(PeerPath& peer, bool want_reply) {
    RelayChannel* channel = channel_for(peer);
    if (!peer.key || !channel || !direct_paths_) return;
    std::vector<uint8_t> body = seal_candidates(own_candidates(), want_reply, *peer.key);
    relay::append_frame(channel->out, relay::Frame::candidates, peer.id, body);
}

void Loop::handle_candidates(std::span<const uint8_t> body) {
    if (body.size() <= 32 || !direct_paths_) return;
    EndpointId from{};
    std::copy(body.begin(), body.begin() + 32, from.begin());
    if (from == id_) return;
    PeerPath* peer = peer_for(from);
    if (!peer || !peer->key) return;
    std::optional<CandidateList> list = open_candidates(body.subspan(32), *peer->key);
    if (!list) return;
    Clock::time_point now = Clock::now();
    peer->offered.clear();
    for (const std::string& text : list->addresses) {
        SocketAddress a;
        if (parse_socket_address(text, a.address, a.length) && a.address.ss_family == local_.ss_family)
            peer->offered.push_back(a);
    }
    peer->active_at = now;
    peer->fast_until = now + kFastProbing;
    peer->next_probe = now;
    // Probed the moment they come, session or not: a peer that offers them is dialling now or
    // answering this side's dial, and probes too. Behind two NATs the way opens only once each side
    // has sent through its own, and the accepting side's session comes only once the dialler gives
    // up the direct addresses it dialled, seconds later.
    if (now - peer->offer_probed >= kOfferProbeGap) {
        peer->offer_probed = now;
        ping_all(*peer);
        peer->next_probe = now + kOfferProbeGap;
    }
    if (list->want_reply) send_candidates(*peer, false);
}

void Loop::tend_paths() {
    Clock::time_point now = Clock::now();
    // The address echo: again each second until it answers, then now and then to keep the
    // mapping the NAT gave this socket.
    if (echo_server_ && now >= next_echo_) {
        send_raw(stun_request(echo_transaction_), *echo_server_);
        echo_tries_++;
        next_echo_ = now + (echoed_            ? std::chrono::seconds(25)
                            : echo_tries_ < 10 ? std::chrono::seconds(1)
                                               : std::chrono::seconds(30));
    }
    for (auto it = peers_.begin(); it != peers_.end();) {
        PeerPath& peer = it->second;
        bool live = std::any_of(connections_.begin(), connections_.end(),
                                [&](const Connection& c) { return !c.ended && c.peer == it->first; });
        if (live) peer.active_at = now;
        if (!live && now - peer.active_at > kPeerIdle) {
            for (auto a = by_address_.begin(); a != by_address_.end();)
                a = a->second == it->first ? by_address_.erase(a) : std::next(a);
            it = peers_.erase(it);
            continue;
        }
        if (!live || !peer.key) {
            // Nothing to probe for: the timer need not come back for this peer soon.
            peer.next_probe = std::max(peer.next_probe, now + std::chrono::seconds(1));
        } else if (now >= peer.next_probe) {
            bool answered = peer.best && now - peer.best_answered < kAnsweredLately;
            if (answered) {
                send_ping(peer, *peer.best);
                peer.next_probe = now + std::chrono::seconds(2);
            } else {
                ping_all(peer);
                peer.next_probe = now + (now < peer.fast_until ? std::chrono::milliseconds(500) : std::chrono::seconds(5));
            }
        }
        ++it;
    }
}

void Loop::send_datagram(const QuicConnection::Packet& packet) {
    if (!is_virtual(packet.to)) {
        send_raw(packet.bytes, SocketAddress{packet.to, packet.to_length});
        return;
    }
    auto found = peers_.find(virtual_key(packet.to));
    if (found == peers_.end()) return;
    PeerPath& peer = found->second;
    Clock::time_point now = Clock::now();
    if (peer.best && now - peer.best_answered < kAnsweredLately) {
        send_raw(packet.bytes, *peer.best);
        return;
    }
    bool direct_known = peer.heard || !peer.dialled.empty();
    auto spray = [&] {
        if (peer.heard && now - peer.heard_at < kAnsweredLately) {
            send_raw(packet.bytes, *peer.heard);
            return;
        }
        size_t sent = 0;
        for (const SocketAddress& a : peer.dialled)
            if (sent++ < 4) send_raw(packet.bytes, a);
    };
    RelayChannel* channel = channel_for(peer);
    if (direct_known && (now < peer.direct_until || !channel)) {
        spray();
        return;
    }
    // A relay that cannot keep up loses datagrams, as a network would.
    if (!channel || channel->out.size() - channel->out_start > (4u << 20)) return;
    relay::append_frame(channel->out, relay::Frame::send, peer.id, packet.bytes);
}

}  // namespace vantrel::route
