// The loop itself: one epoll over the UDP socket, the wake-up and timer descriptors and the
// relay links; each turn it reads datagrams, serves relays, dials and sessions, tends the paths
// and sets the timer for the next thing due. Runs on the "vantrel-route" thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "crypto/hex.h"
#include "route/loop.h"

namespace vantrel::route {
namespace {

// Whom an accepted connection counts against while it waits: the endpoint a relayed (or
// probed) peer logged in or sealed its probes with, else the IP address, whatever the port. It is
// also the text that names the peer, so the endpoint's bytes are written in hex.
std::string waiting_remote(const sockaddr_storage& from) {
    if (is_virtual(from)) return "endpoint " + crypto::to_hex(virtual_key(from).data(), virtual_key(from).size());
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    else ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

// The lock is held across the check and the write, so the descriptor cannot change between them
// for anyone who sets `fd` under the same lock.
void Waker::wake() {
    std::lock_guard<std::mutex> guard(lock);
    if (fd < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void Loop::run() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_ = epoll;
    for (int fd : {socket_, event_fd_, timer_fd_, home_.fd}) {
        // A descriptor that is not open is -1, as the home relay's is before a link has been set.
        if (fd < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    while (!stopping_->load()) {
        epoll_event events[16];
        // The wait lasts at most 1000 ms, so a set stop flag is noticed within about a second even
        // if no wake-up arrives.
        int n = ::epoll_wait(epoll, events, 16, 1000);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == event_fd_ || events[i].data.fd == timer_fd_) {
                uint64_t count;
                // The descriptors are level-triggered here: left unread, a fired one would end
                // every later wait at once and the loop would spin.
                [[maybe_unused]] ssize_t r = ::read(events[i].data.fd, &count, sizeof count);
            }
        }
        // Every turn runs all the steps, whichever descriptor fired. Input comes first, so that
        // dials and sessions work on what has just arrived.
        receive();
        relays_io();
        take_dials();
        tend_extra_relays();
        for (Connection& c : connections_) service(c);
        // Ended connections are erased only after the loop over the list, since `service` may end
        // the very connection it is handed.
        remove_ended();
        tend_paths();
        tend_relay();
        // The second pass writes out what the sessions and the path upkeep put in the relay
        // buffers during this turn, instead of leaving it until the next wake-up.
        relays_io();
        // This comes last because the steps above move the deadlines it reads.
        arm_timer();
    }
    // Stopping: every session ends, its blocking side sees the queues close.
    for (RelayAttempt& attempt : attempts_) {
        // The dialling side waits on the future of this promise, and the exception releases it
        // with a reason.
        for (auto& dial : attempt.dials)
            dial->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
        attempt.dials.clear();
    }
    for (Connection& c : connections_) {
        // A dial is kept only until its stream is bridged, so one found here still owes its caller
        // an answer.
        if (c.dial) {
            c.dial->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
            c.dial.reset();
        }
        if (!c.ended) end_task(c, false);
    }
    // One more pass over the links gives whatever the ending sessions queued a chance to leave
    // before the links close.
    relay_io(home_);
    for (auto& [url, channel] : extras_) relay_io(channel);
    connections_.clear();
    home_.link.close();
    extras_.clear();
    // A `std::thread` destroyed while still joinable terminates the program, so each is joined
    // before its holder goes.
    if (reconnect_thread_.joinable()) reconnect_thread_.join();
    for (RelayAttempt& attempt : attempts_)
        if (attempt.thread.joinable()) attempt.thread.join();
    attempts_.clear();
    ::close(epoll);
}

// Empties the socket until `recvfrom` fails, which includes having nothing left to read. Datagrams
// are sorted in a fixed order: probes, then STUN, and the rest goes to QUIC.
void Loop::receive() {
    // 64 KiB is more than a UDP payload can hold, so no datagram is cut short.
    uint8_t buffer[65536];
    for (;;) {
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) return;
        std::span<const uint8_t> datagram(buffer, static_cast<size_t>(n));
        if (is_probe(datagram)) {
            handle_probe(datagram, from, from_length);
            continue;
        }
        if (is_stun(datagram)) {
            // Only the echo server's answer to the current transaction is used; other STUN
            // datagrams are dropped and do not reach QUIC.
            if (echo_server_ && same_socket_address(from, echo_server_->address)) {
                if (std::optional<std::string> echoed = stun_mapped_address(datagram, echo_transaction_)) {
                    echoed_ = echoed;
                    next_echo_ = Clock::now() + std::chrono::seconds(25);
                }
            }
            continue;
        }
        // A datagram from a direct path of a known peer reaches QUIC from the peer's virtual
        // address, whichever path carried it.
        auto mapped = by_address_.find(address_key(from));
        if (mapped != by_address_.end()) {
            auto peer = peers_.find(mapped->second);
            if (peer != peers_.end()) {
                sockaddr_storage address = virtual_address(peer->second.id);
                handle_datagram(datagram, address, sizeof(sockaddr_in6));
                continue;
            }
        }
        handle_datagram(datagram, from, from_length);
    }
}

// Finds the connection by the datagram's destination id, or accepts a new one when the id is
// unknown. Datagrams without a readable id are dropped.
void Loop::handle_datagram(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length) {
    {
        std::optional<std::string> cid = QuicConnection::destination_cid(datagram);
        if (!cid) return;
        auto found = by_cid_.find(*cid);
        Connection* c = nullptr;
        if (found != by_cid_.end()) {
            c = found->second;
        } else {
            // The limit is tested before accepting, so a refused peer leaves no connection behind.
            if (accepted_sessions() >= kSessionLimit) {
                network::Bytes refusal = QuicConnection::refusal(datagram);
                if (!refusal.empty()) send_datagram(QuicConnection::Packet{std::move(refusal), from, from_length});
                return;
            }
            std::unique_ptr<QuicConnection> quic =
                QuicConnection::accept(tls_, datagram, local_, local_length_, from, from_length);
            if (!quic) return;
            // A `std::list` keeps its elements in place, which the raw pointers in `by_cid_` and
            // `waiting_` depend on.
            Connection& fresh = connections_.emplace_back();
            fresh.quic = std::move(quic);
            if (is_virtual(from)) fresh.peer = virtual_key(from);
            fresh.remote = waiting_remote(from);
            const Clock::time_point now = Clock::now();
            fresh.connect_by = now + std::min(connect_timeout_, network::session_times().first_message);
            if (std::optional<Connection*> gone = waiting_.add(&fresh, fresh.remote, now)) abandon(**gone);
            c = &fresh;
        }
        // The connection may have ended earlier in this turn, or just above, and still be in the
        // list.
        if (c->ended) return;
        c->quic->receive(datagram, from, from_length);
        // Ids issued while handling this datagram are mapped at once, so the peer's next packet
        // finds the same connection.
        for (const std::string& id : c->quic->take_new_cids()) by_cid_[id] = c;
    }
}

void Loop::remove_ended() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->ended) {
            // Both indexes must let go of the pointer before the element is erased. A connection
            // can have several ids, so the whole id map is searched.
            waiting_.erase(&*it);
            for (auto cid = by_cid_.begin(); cid != by_cid_.end();) {
                if (cid->second == &*it) {
                    cid = by_cid_.erase(cid);
                } else {
                    ++cid;
                }
            }
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

// Sets the timer to the earliest thing due, at most one second ahead.
void Loop::arm_timer() {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    if (echo_server_) next = std::min(next, next_echo_);
    // An overdue or never set probe time counts as now.
    for (const auto& [key, peer] : peers_) next = std::min(next, std::max(peer.next_probe, Clock::now()));
    for (Connection& c : connections_) {
        next = std::min(next, c.quic->expiry());
        // Before bridging the connect limit applies; afterwards the session's deadline does, read
        // under its lock because other threads move it.
        if (!c.queues) next = std::min(next, c.connect_by);
        if (c.queues) {
            std::lock_guard<std::mutex> guard(c.queues->deadline->lock);
            next = std::min(next, c.queues->deadline->instant);
        }
    }
    // The time is absolute, so `timer_fd_` has to run on the same clock as `Clock`. For example,
    // 12.25 s becomes 12 seconds and 250000000 nanoseconds.
    auto since = next.time_since_epoch();
    itimerspec spec{};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // An all-zero value would disarm the timer instead of firing it, so the smallest nonzero time
    // stands in.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace vantrel::route
