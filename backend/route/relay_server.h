#pragma once
// The relay: accepts endpoints over HTTP/1.1 upgrade, checks each login against a fresh
// challenge, and forwards datagrams only between logged-in ids. A full queue drops; frames,
// connections and the time to log in are bounded. Datagrams are counted per (from, to) pair.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantrel::route {

struct RelayLimits {
    size_t max_connections = 1024;
    size_t queue_bytes = 1 << 20;  // per connection, waiting to be written
    int login_seconds = 10;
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
    std::thread thread_;
};

}  // namespace vantrel::route
