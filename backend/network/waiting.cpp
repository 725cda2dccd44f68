#include "network/waiting.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace vantrel::network {
namespace {

std::string address_text(const sockaddr_storage& from) {
    char host[NI_MAXHOST] = {};
    const socklen_t length = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return {};
    return host;
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

uint32_t frame_length(const Bytes& header) {
    return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
}

}  // namespace

void WaitingConnections::close_all() {
    for (Entry& e : entries_) ::close(e.socket);
    entries_.clear();
}

void WaitingConnections::drop_oldest_of(const std::string& address) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; });
    if (it == entries_.end()) return;
    ::close(it->socket);
    entries_.erase(it);
}

void WaitingConnections::add(int socket, const sockaddr_storage& from, Clock::time_point now) {
    std::string address = address_text(from);
    std::map<std::string_view, size_t> counts;
    for (const Entry& e : entries_) ++counts[e.address];
    if (counts[address] >= kWaitingPerAddress) {
        drop_oldest_of(address);
    } else if (entries_.size() >= kWaitingTotal) {
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& x, const auto& y) { return x.second < y.second; });
        drop_oldest_of(std::string(most->first));
    }
    entries_.push_back(Entry{socket, std::move(address), now, {}});
}

bool WaitingConnections::read_some(Entry& entry, Round& round) {
    for (;;) {
        size_t wanted = 4;
        if (entry.buffer.size() >= 4) {
            const uint32_t length = frame_length(entry.buffer);
            if (length == 0 || length > kMaxFramePayload) {
                round.failures.emplace_back("invalid frame size");
                return true;
            }
            wanted = 4 + size_t{length};
        }
        if (entry.buffer.size() == wanted && wanted > 4) {
            round.arrived.push_back(ArrivedConnection{entry.socket, std::move(entry.buffer), entry.accepted});
            entry.socket = -1;
            return true;
        }
        const size_t had = entry.buffer.size();
        entry.buffer.resize(wanted);
        const ssize_t n = ::recv(entry.socket, entry.buffer.data() + had, wanted - had, MSG_DONTWAIT);
        entry.buffer.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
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
    Round round;
    std::vector<pollfd> fds;
    fds.reserve(entries_.size() + 1);
    fds.push_back({listener, POLLIN, 0});
    auto wait = longest;
    const Clock::time_point start = Clock::now();
    for (const Entry& e : entries_) {
        fds.push_back({e.socket, POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(e.accepted + limit - start);
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) return round;
    round.incoming = (fds[0].revents & POLLIN) != 0;
    const Clock::time_point now = Clock::now();
    size_t index = 1;
    for (auto it = entries_.begin(); it != entries_.end(); ++index) {
        bool done = false;
        if (fds[index].revents != 0) done = read_some(*it, round);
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
        if (it->socket >= 0) ::close(it->socket);
        it = entries_.erase(it);
    }
    return round;
}

}  // namespace vantrel::network
