// The loop's dials: each queued dial goes through the home relay, an open link at one of the
// peer's own relays (opened first when none is), or its direct addresses alone. Runs on the
// loop's thread.
#include <netinet/in.h>

#include <algorithm>

#include "http/url.h"
#include "route/loop.h"

namespace vantrel::route {
namespace {

// Links opened at peers' own relays: how many at once and how long a login may take.
constexpr size_t kMaxRelayLinks = 4;
constexpr std::chrono::milliseconds kRelayLinkLimit{10'000};

}  // namespace

void Loop::take_dials() {
    for (;;) {
        std::optional<std::shared_ptr<RouteHandle::DialRequest>> request = dials_->try_pop();
        if (!request) return;
        auto dial = *request;
        if (dials_in_progress() >= kSessionLimit) {
            dial->reply.set_exception(std::make_exception_ptr(Error("route session limit reached; retry later")));
            continue;
        }
        // Relay links are keyed by the serialised URL.
        std::vector<std::string> relays;
        for (const std::string& url : dial->target.relays) {
            std::optional<http::Url> parsed = http::parse_http_url(url);
            if (parsed && std::find(relays.begin(), relays.end(), parsed->href()) == relays.end())
                relays.push_back(parsed->href());
        }
        if (relays.empty() || names_home(relays) || !peer_relays_) {
            open_dial(dial, std::string());
            continue;
        }
        // The peer lives at another relay: an open link to one of its relays carries the dial,
        // else one is opened off the loop's thread and the dial waits for it.
        auto open = std::find_if(relays.begin(), relays.end(), [&](const std::string& url) {
            auto found = extras_.find(url);
            return found != extras_.end() && found->second.fd >= 0;
        });
        if (open != relays.end()) {
            open_dial(dial, *open);
            continue;
        }
        auto waiting =
            std::find_if(attempts_.begin(), attempts_.end(), [&](const RelayAttempt& a) { return a.relays == relays; });
        if (waiting != attempts_.end()) {
            waiting->dials.push_back(dial);
            continue;
        }
        if (extras_.size() + attempts_.size() >= kMaxRelayLinks) {
            // Room is made by closing a link no session uses; with every link busy only the
            // direct addresses remain.
            auto idle =
                std::find_if(extras_.begin(), extras_.end(), [&](const auto& entry) { return !extra_in_use(entry.first); });
            if (idle != extras_.end()) {
                close_extra(idle);
            } else if (dial->target.direct.empty()) {
                dial->reply.set_exception(
                    std::make_exception_ptr(Error("route connect failed: too many relay links in use; retry later")));
                continue;
            } else {
                open_dial(dial, std::nullopt);
                continue;
            }
        }
        RelayAttempt& attempt = attempts_.emplace_back();
        attempt.relays = relays;
        if (attempt.relays.size() > kMaxRelayLinks) attempt.relays.resize(kMaxRelayLinks);
        attempt.dials.push_back(dial);
        // One round: the first of the peer's relays that lets this endpoint log in.
        attempt.result = std::make_shared<Reconnect>();
        attempt.thread = log_in_elsewhere(attempt.relays, std::min<std::chrono::milliseconds>(connect_timeout_, kRelayLinkLimit),
                                          attempt.result);
    }
}

size_t Loop::dials_in_progress() const {
    size_t count =
        std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) { return c.dialled && !c.ended; });
    for (const RelayAttempt& attempt : attempts_) count += attempt.dials.size();
    return count;
}

bool Loop::names_home(const std::vector<std::string>& relays) const {
    return !home_relay_.empty() && std::find(relays.begin(), relays.end(), home_relay_) != relays.end();
}

void Loop::open_dial(const std::shared_ptr<RouteHandle::DialRequest>& dial, const std::optional<std::string>& relay) {
    sockaddr_storage to{};
    socklen_t to_length = 0;
    std::vector<SocketAddress> direct;
    for (const std::string& address : dial->target.direct) {
        SocketAddress a;
        if (direct.size() < kMaxCandidates && parse_socket_address(address, a.address, a.length)) direct.push_back(a);
    }
    bool via_relay = !dial->target.relays.empty() && relay && (relay->empty() ? home_.fd >= 0 : extras_.count(*relay) > 0);
    PeerPath* peer = (via_relay || !direct.empty()) ? peer_for(dial->target.id) : nullptr;
    if (peer && via_relay) peer->relay = *relay;
    std::string peer_key;
    if (peer && peer->key) {
        // Probes go out before the first QUIC packet, so the peer knows the path it comes on.
        Clock::time_point now = Clock::now();
        peer_key = virtual_key(virtual_address(peer->id));
        peer->active_at = now;
        for (const SocketAddress& a : direct) {
            if (std::none_of(peer->dialled.begin(), peer->dialled.end(),
                             [&](const SocketAddress& b) { return same_socket_address(a.address, b.address); })) {
                peer->dialled.push_back(a);
                map_address(a, peer_key);
            }
        }
        if (peer->dialled.size() > kMaxCandidates) peer->dialled.resize(kMaxCandidates);
        bool answered = peer->best && now - peer->best_answered < kAnsweredLately;
        if (!answered) {
            if (!direct.empty()) peer->direct_until = now + kDirectFirst;
            peer->fast_until = now + kFastProbing;
            // Every address known so far is tried at once; the peer answers each ping with one
            // of its own, so both sides probe together.
            ping_all(*peer);
            peer->next_probe = now + std::chrono::milliseconds(500);
            if (via_relay) send_candidates(*peer, true);
        }
        to = virtual_address(peer->id);
        to_length = sizeof(sockaddr_in6);
    } else if (!direct.empty()) {
        to = direct.front().address;
        to_length = direct.front().length;
    } else if (via_relay && peer) {
        peer_key = virtual_key(virtual_address(peer->id));
        to = virtual_address(peer->id);
        to_length = sizeof(sockaddr_in6);
    } else {
        dial->reply.set_exception(std::make_exception_ptr(Error("route connect failed: the address names no reachable path")));
        return;
    }
    try {
        Connection& c = connections_.emplace_back();
        c.quic = QuicConnection::dial(tls_, dial->target.id, local_, local_length_, to, to_length);
        c.dialled = true;
        c.peer = peer_key;
        c.dial = dial;
        c.connect_by = Clock::now() + connect_timeout_;
        for (const std::string& id : c.quic->take_new_cids()) by_cid_[id] = &c;
    } catch (const std::exception& e) {
        connections_.back().ended = true;
        dial->reply.set_exception(std::make_exception_ptr(Error(std::string("route connect failed: ") + e.what())));
    }
}

}  // namespace vantrel::route
