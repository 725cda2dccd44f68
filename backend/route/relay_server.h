#pragma once
// The relay: accepts endpoints over HTTP/1.1 upgrade, checks each login against a fresh
// challenge, and forwards datagrams only between logged-in ids. A full queue drops; frames,
// connections and the time to log in are bounded. Datagrams are counted per (from, to) pair.
//
// A login costs only a key the client makes itself, so one remote address cannot take the
// relay: it may have only so many connections waiting to log in and so many logins, a login
// that says nothing (endpoints send a keep-alive every 15 s) is dropped, and a full relay
// makes room for a newcomer by closing a connection that has not logged in, or a login that
// has been silent for longer than a keep-alive period.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantrel::route {

struct RelayLimits {
    size_t max_connections = 1024;  // at most the open-file limit less a reserve
    size_t queue_bytes = 1 << 20;  // per connection, waiting to be written
    int login_seconds = 10;
    std::chrono::milliseconds silence{60'000};     // a login heard nothing from this long is dropped
    std::chrono::milliseconds yield_after{20'000};  // silent this long, a login gives way to a newcomer
    size_t waiting_per_address = 16;  // connections not logged in yet, per remote address
    size_t logins_per_address = 64;
};

// Connections the relay closed to keep to its limits, by reason.
struct RelayDrops {
    uint64_t silent = 0;           // a login silent for `silence`
    uint64_t address_waiting = 0;  // an address over `waiting_per_address`: its oldest one
    uint64_t address_logins = 0;   // a login refused: its address holds `logins_per_address`
    uint64_t made_room = 0;        // closed so that a newcomer fits
    uint64_t full = 0;             // a newcomer refused: every place taken by a live login
};

class RelayServer {
public:
    using Id = std::array<uint8_t, 32>;
    // Listens on `bind` ("127.0.0.7:0" picks a port) at once; serves on its own thread.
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
