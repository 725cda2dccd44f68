// The loop's relay channels: the home relay's link (logged in again, off the loop's thread,
// when it drops) and the links opened at peers' own relays for dials that need them, with the
// frames each carries. Runs on the loop's thread; logins run on "vantrel-relay" threads.
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

#include "route/loop.h"
#include "route/relay_login.h"
#include "route/relay_protocol.h"

namespace vantrel::route {

// An empty `relay` means the home relay, and null means there is no link to use. An extra channel
// whose link has dropped stays in the map with fd -1 until it is closed for idleness, so a
// returned channel may still have no open link.
Loop::RelayChannel* Loop::channel_for(const PeerPath& peer) {
    if (peer.relay.empty()) return home_.fd >= 0 ? &home_ : nullptr;
    auto found = extras_.find(peer.relay);
    return found != extras_.end() ? &found->second : nullptr;
}

// Works as a small state machine over repeated calls: with no login under way it waits for
// `next_reconnect_` and starts one; later calls return at once until that login is done, then take
// over its link or set the next wait.
void Loop::tend_relay() {
    if (home_relay_.empty() || home_.fd >= 0) return;
    Clock::time_point now = Clock::now();
    if (reconnect_) {
        std::unique_lock<std::mutex> guard(reconnect_->lock);
        if (!reconnect_->done) return;
        RelayLink link = std::move(reconnect_->link);
        std::vector<uint8_t> leftover = std::move(reconnect_->leftover);
        // Unlock before the reset below, which may destroy the mutex. The join is short, since a
        // thread that has set `done` has only its wake-up left to do.
        guard.unlock();
        reconnect_thread_.join();
        reconnect_.reset();
        if (link.open()) {
            set_relay(std::move(link), std::move(leftover));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = home_.fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, home_.fd, &event);
            backoff_ = std::chrono::milliseconds(500);
            home_.next_keep_alive = now + std::chrono::seconds(15);
        } else {
            // Failed rounds double the wait up to the cap: from 500 ms it goes to 1 s, 2 s, 4 s, 8
            // s, 16 s, then 30 s.
            backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, std::chrono::seconds(30));
            next_reconnect_ = now + backoff_;
        }
        return;
    }
    if (now < next_reconnect_) return;
    // One round of tries; the loop spaces the rounds.
    reconnect_ = std::make_shared<Reconnect>();
    // Assigning over a joinable std::thread would terminate the process; a non-null `reconnect_`
    // keeps a second login from starting before the first is joined.
    reconnect_thread_ = log_in_elsewhere({home_relay_}, std::chrono::seconds(5), reconnect_);
}

std::thread Loop::log_in_elsewhere(std::vector<std::string> relays, std::chrono::milliseconds limit,
                                   std::shared_ptr<Reconnect> result) {
    // The thread captures shared pointers and values, not `this`, so it touches no loop state.
    // `result` is the only way back, and its lock guards every field handed over.
    auto secret = std::make_shared<crypto::SecretBuffer>(secret_.data(), secret_.size());
    auto waker = waker_;
    auto stopping = stopping_;
    EndpointId id = id_;
    // Fixed before the thread starts, so `limit` covers the thread's start-up and all relays in
    // the list together.
    Clock::time_point deadline = Clock::now() + limit;
    return std::thread([result, secret, waker, stopping, relays = std::move(relays), id, deadline] {
        pthread_setname_np(pthread_self(), "vantrel-relay");
        std::vector<uint8_t> leftover;
        std::string answered;
        RelayLink link = connect_relay(relays, *secret, id, deadline, *stopping, leftover, answered, false);
        {
            std::lock_guard<std::mutex> guard(result->lock);
            result->link = std::move(link);
            result->leftover = std::move(leftover);
            result->answered = std::move(answered);
            result->done = true;
        }
        // Wakes the loop after `done` is set and the lock released, so the pass this triggers
        // finds the result ready.
        waker->wake();
    });
}

// One pass over a link: read, handle whole frames, queue a keep-alive if due, write. Returns false
// only when the link is lost in this very call; a channel already closed gives true.
bool Loop::relay_io(RelayChannel& channel) {
    if (channel.fd < 0) return true;
    const bool home = &channel == &home_;
    bool lost = false;
    uint8_t buffer[65536];
    // Reads at most 64 × 64 KiB = 4 MiB per call, so a busy relay can't hold up the rest of the
    // loop.
    for (int round = 0; round < 64; ++round) {
        ssize_t n = channel.link.receive(buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            lost = true;
            break;
        }
        if (n < 0) break;
        channel.in.insert(channel.in.end(), buffer, buffer + n);
    }
    bool bad = false;
    while (!lost) {
        auto frame = relay::take_frame(channel.in, channel.in_start, bad);
        if (!frame) break;
        // Both handled frame types start with the sender's 32-byte id. A 1232-byte receive frame
        // therefore yields a 1200-byte datagram, and one of 32 bytes or fewer is dropped as having
        // no payload.
        const bool datagram = frame->first == relay::Frame::receive && frame->second.size() > 32;
        if (!datagram && frame->first != relay::Frame::candidates) continue;
        if (frame->second.size() <= 32) continue;
        EndpointId from{};
        std::copy(frame->second.begin(), frame->second.begin() + 32, from.begin());
        if (!datagram && from == id_) continue;
        PeerPath* peer = peer_for(from);
        if (!peer) continue;
        // Replies go back through the relay the peer was last heard on.
        peer->relay = home ? std::string() : channel.url;
        if (datagram) {
            sockaddr_storage address = virtual_address(from);
            handle_datagram(std::span<const uint8_t>(frame->second).subspan(32), address, sizeof(sockaddr_in6));
        } else {
            handle_candidates(frame->second);
        }
    }
    // Checked after the loop, so frames taken ahead of the malformed one are still handled.
    if (bad) lost = true;
    if (!lost && Clock::now() >= channel.next_keep_alive) {
        relay::append_frame(channel.out, relay::Frame::keep_alive, {});
        channel.next_keep_alive = Clock::now() + std::chrono::seconds(15);
    }
    while (!lost && channel.out.size() > channel.out_start) {
        ssize_t n = channel.link.send(channel.out.data() + channel.out_start, channel.out.size() - channel.out_start);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) lost = true;
            break;
        }
        // A send may be partial; `out_start` marks what has gone, and the buffer is emptied only
        // once all of it is sent.
        channel.out_start += static_cast<size_t>(n);
    }
    if (channel.out_start == channel.out.size()) {
        channel.out.clear();
        channel.out_start = 0;
    }
    if (lost) {
        // Sessions through the relay end by their idle time-out.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, channel.fd, nullptr);
        channel.link.close();
        channel.fd = -1;
        // The new link starts a fresh byte stream, so half a frame left from the old one would
        // misalign all that follows.
        channel.in.clear();
        channel.in_start = 0;
        channel.out.clear();
        channel.out_start = 0;
        channel.wants_out = false;
        if (home) next_reconnect_ = Clock::now() + backoff_;
        return false;
    }
    // Ask for EPOLLOUT only while bytes are waiting: a level-triggered epoll reports a writable
    // socket continually and would spin the loop.
    bool wants_out = channel.out.size() > channel.out_start;
    if (wants_out != channel.wants_out) {
        epoll_event event{};
        event.events = EPOLLIN | (wants_out ? uint32_t{EPOLLOUT} : 0u);
        event.data.fd = channel.fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, channel.fd, &event);
        channel.wants_out = wants_out;
    }
    return true;
}

bool Loop::extra_in_use(const std::string& url) const {
    return std::any_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
        if (c.ended || c.peer.empty()) return false;
        auto peer = peers_.find(c.peer);
        return peer != peers_.end() && peer->second.relay == url;
    });
}

// Peers that used this relay fall back to the home relay. The erase comes last because the loop
// above it still reads the key, and it invalidates `it`.
void Loop::close_extra(std::map<std::string, RelayChannel>::iterator it) {
    if (it->second.fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    for (auto& [key, peer] : peers_)
        if (peer.relay == it->first) peer.relay.clear();
    extras_.erase(it);
}

// Collects finished logins and starts the dials that waited on them, then closes idle links.
// Unfinished attempts are left for a later call.
void Loop::tend_extra_relays() {
    for (auto it = attempts_.begin(); it != attempts_.end();) {
        {
            std::lock_guard<std::mutex> guard(it->result->lock);
            if (!it->result->done) {
                ++it;
                continue;
            }
        }
        it->thread.join();
        // No lock is needed after the join, as the thread can no longer write here. The reference
        // must not be used once the attempt is erased.
        Reconnect& result = *it->result;
        std::optional<std::string> via;
        if (result.link.open()) {
            RelayChannel& channel = extras_[result.answered];
            // Two attempts may have reached one relay; the relay keeps the newer login, so the
            // newer link replaces the older one.
            if (channel.fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, channel.fd, nullptr);
            // Unsent bytes belonged to the older link, perhaps cut mid-frame. `wants_out` must be
            // false to match the EPOLLIN-only registration below.
            channel.out.clear();
            channel.out_start = 0;
            channel.wants_out = false;
            channel.url = result.answered;
            channel.link = std::move(result.link);
            channel.fd = channel.link.fd();
            channel.in = std::move(result.leftover);
            channel.in_start = 0;
            channel.used_at = Clock::now();
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = channel.fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, channel.fd, &event);
            via = result.answered;
        }
        std::vector<std::shared_ptr<RouteHandle::DialRequest>> dials = std::move(it->dials);
        it = attempts_.erase(it);
        for (auto& dial : dials) {
            // Without a relay a dial can still go ahead on the peer's direct addresses; it fails
            // here only when it has neither.
            if (!via && dial->target.direct.empty()) {
                dial->reply.set_exception(
                    std::make_exception_ptr(Error("route connect failed: none of the peer's relays answered")));
                continue;
            }
            open_dial(dial, via);
        }
    }
    // A link nobody dials or talks through for a while is closed.
    Clock::time_point now = Clock::now();
    for (auto it = extras_.begin(); it != extras_.end();) {
        // Taken first because close_extra may erase `it`; erasing from a std::map leaves other
        // iterators valid.
        auto next = std::next(it);
        // Use restarts the idle clock on each pass, so the limit counts from the last pass that
        // saw a live connection on this relay, or from login if there was none.
        if (extra_in_use(it->first)) it->second.used_at = now;
        else if (now - it->second.used_at > relay_link_idle_) close_extra(it);
        it = next;
    }
}

}  // namespace vantrel::route
