/*
 * Holds accepted connections until their first frame is complete, with one poll over all of them,
 * and separately tracks peers in their handshake. The caller accepts from the listener and adds
 * the socket; each round then hands back complete frames, failures and whether a newcomer is
 * waiting. In both stages the room decides who gives way when a newcomer is added. The handshake
 * stage locks its room, while the waiting connections take no lock here.
 */
#include "network/waiting.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel::network {
namespace {

// The port is left out, so connections from one host share one count whatever ports they use.
std::string address_text(const sockaddr_storage& from) {
    char host[NI_MAXHOST] = {};
    const socklen_t length = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

// Gives the size of the whole frame, header included: 4 until the length is there, then 36 for 00
// 00 00 20. A complete header never gives 4, which read_some relies on.
std::optional<size_t> first_frame_size(std::span<const uint8_t> head) {
    if (head.size() < 4) return 4;
    const uint32_t length = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | uint32_t(head[3]);
    if (length == 0 || length > kMaxFramePayload) return std::nullopt;
    return 4 + size_t{length};
}

std::shared_ptr<HandshakeStage::Place> HandshakeStage::enter(std::string remote, std::function<void()> cut, std::string also) {
    auto place = std::make_shared<Place>(std::move(cut));
    std::lock_guard guard(lock_);
    // The flag is set under the lock that admit takes, so a displaced place cannot be admitted
    // afterwards. The callback runs under it too, so other threads at the stage wait until it
    // returns.
    if (std::optional<std::shared_ptr<Place>> gone = room_.add(place, std::move(remote), Clock::now(), std::move(also))) {
        (*gone)->cut = true;
        if ((*gone)->cut_) (*gone)->cut_();
    }
    return place;
}

bool HandshakeStage::admit(const std::shared_ptr<Place>& place) {
    std::lock_guard guard(lock_);
    if (place->cut) return false;
    room_.erase(place);
    return true;
}

void HandshakeStage::leave(const std::shared_ptr<Place>& place) {
    std::lock_guard guard(lock_);
    room_.erase(place);
}

size_t HandshakeStage::size() const {
    std::lock_guard guard(lock_);
    return room_.size();
}

void WaitingConnections::close_all() {
    for (Entry& e : room_.entries()) ::close(e.handle);
    room_.entries().clear();
}

void WaitingConnections::add(int socket, const sockaddr_storage& from, Clock::time_point now) {
    if (const std::optional<int> gone = room_.add(socket, address_text(from), now)) ::close(*gone);
}

bool WaitingConnections::read_some(Entry& entry, Round& round) {
    for (;;) {
        const std::optional<size_t> wanted = first_frame_size(entry.received);
        if (!wanted) {
            round.failures.emplace_back("invalid frame size");
            return true;
        }
        // Exactly the first frame: what follows it is the session's to read.
        if (entry.received.size() == *wanted && *wanted > 4) {
            round.arrived.push_back(ArrivedConnection{entry.handle, std::move(entry.received), entry.accepted, entry.remote});
            // The socket now belongs to the arrived connection; -1 keeps poll from closing it when
            // the entry is erased.
            entry.handle = -1;
            return true;
        }
        const size_t had = entry.received.size();
        // Grown for the bytes still missing, then cut back to what came: with 20 of 36 there, at
        // most 16 are asked for, and a failed receive leaves the 20.
        entry.received.resize(*wanted);
        const ssize_t n = ::recv(entry.handle, entry.received.data() + had, *wanted - had, MSG_DONTWAIT);
        entry.received.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) continue;
        if (n == 0) {
            round.failures.emplace_back("unexpected end of stream");
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        round.failures.push_back(socket_failure("read", errno).chain());
        return true;
    }
}

WaitingConnections::Round WaitingConnections::poll(int listener, std::chrono::milliseconds longest) {
    const std::chrono::milliseconds limit = session_times().first_message;
    std::list<Entry>& entries = room_.entries();
    Round round;
    std::vector<pollfd> fds;
    fds.reserve(entries.size() + 1);
    fds.push_back({listener, POLLIN, 0});
    auto wait = longest;
    const Clock::time_point start = Clock::now();
    for (const Entry& e : entries) {
        fds.push_back({e.handle, POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(e.accepted + limit - start);
        // Keeps the shortest time seen: from 50 ms, an entry with 700 ms left changes nothing, one
        // with 20 ms gives 20, an overdue one 0.
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) return round;
    round.incoming = (fds[0].revents & POLLIN) != 0;
    const Clock::time_point now = Clock::now();
    // Slot 0 is the listener. The index advances for erased entries too, which keeps descriptors
    // and list in step.
    size_t index = 1;
    for (auto it = entries.begin(); it != entries.end(); ++index) {
        bool done = false;
        if (fds[index].revents != 0) done = read_some(*it, round);
        // Tested after reading, so a frame completed in this round still counts. The time runs
        // from acceptance, and partial bytes do not extend it.
        if (!done && now >= it->accepted + limit) {
            round.failures.push_back(
                Error("TCP session deadline exceeded", Error("no first handshake message within " + duration_text(limit)))
                    .chain());
            done = true;
        }
        if (!done) {
            ++it;
            continue;
        }
        if (it->handle >= 0) ::close(it->handle);
        it = entries.erase(it);
    }
    return round;
}

}  // namespace vantrel::network
