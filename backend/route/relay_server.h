#pragma once
// The relay: accepts endpoints over HTTP/1.1 upgrade, checks each login against a fresh
// challenge, and forwards datagrams only between logged-in ids. A full queue drops; frames,
// connections and the time to log in are bounded. Datagrams are counted per (from, to) pair.
//
// A login costs only a key the client makes itself, so no one remote address may take the
// relay. Addresses are counted as a share: an IPv4 address alone, an IPv6 address by its /64
// (one subscriber's network hands out any number of addresses in it). A share may have only so
// many connections waiting to log in and so many logins, and a login that says nothing
// (endpoints send a keep-alive every 15 s) is dropped. A full relay makes room for a newcomer
// at the share that holds the most, when it holds more than the newcomer's would: its oldest
// connection still logging in, else its longest-silent login; or at the share with the most
// connections still logging in, on the same terms. Where every share holds about as much, a
// login silent for longer than a keep-alive period gives way; with none of those the newcomer is
// told the relay is full (503).
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantrel::route {

struct RelayLimits {
    // At most the open-file limit less a reserve, whatever is asked for here.
    size_t max_connections = std::numeric_limits<size_t>::max();
    size_t queue_bytes = 1 << 20;  // per connection, waiting to be written
    int login_seconds = 10;
    std::chrono::milliseconds silence{60'000};      // a login heard nothing from this long is dropped
    std::chrono::milliseconds yield_after{20'000};  // silent this long, a login gives way to a newcomer
    size_t waiting_per_address = 16;                // connections not logged in yet, per share
    size_t logins_per_address = 64;
};

// Connections the relay closed to keep to its limits, by reason.
struct RelayDrops {
    uint64_t silent = 0;           // a login silent for `silence`
    uint64_t address_waiting = 0;  // a share over `waiting_per_address`: its oldest one
    uint64_t address_logins = 0;   // a login refused: its share holds `logins_per_address`
    uint64_t made_room = 0;        // closed so that a newcomer fits
    uint64_t full = 0;             // a newcomer refused: no place could be made for it
};

// What a remote address is counted under: an IPv4 address (also when it comes mapped into
// IPv6) as ::ffff:a.b.c.d, an IPv6 address by its first 64 bits, the rest zero.
using RelayShare = std::array<uint8_t, 16>;
RelayShare relay_share_of(const sockaddr* address, socklen_t length);

class RelayServer {
public:
    using Id = std::array<uint8_t, 32>;
    // Listens on `bind` ("127.0.0.7:0" picks a port; "[::]:7843" takes IPv6 and IPv4 alike) at
    // once; serves on its own thread.
    explicit RelayServer(const std::string& bind, RelayLimits limits = {});
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    uint16_t port() const { return port_; }
    // Datagrams forwarded from one id to another so far.
    uint64_t forwarded(const Id& from, const Id& to);
    // Every pair's count so far.
    std::map<std::pair<Id, Id>, uint64_t> counts();
    size_t logged_in();
    RelayDrops drops();
    const RelayLimits& limits() const { return limits_; }

private:
    void run();
    int listener_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    RelayLimits limits_;
    std::atomic<bool> stopping_{false};
    std::mutex stats_lock_;
    std::map<std::pair<Id, Id>, uint64_t> counts_;
    size_t logged_in_ = 0;
    RelayDrops drops_;
    std::thread thread_;
};

}  // namespace vantrel::route
