#pragma once
// Accepted LAN connections whose first handshake message has not come whole yet. They hold no
// session permit, so connections that send nothing cannot keep a peer out: each waits at most
// the first-message time (10 s), at most 16 wait from one remote address and at most 256 in
// all. Room is made by closing the oldest connection of the address with the most waiting, so
// a peer that sends its first message at once is never pushed out by a crowd from elsewhere.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "network/transport.h"

namespace vantrel::network {

inline constexpr size_t kWaitingPerAddress = 16;
inline constexpr size_t kWaitingTotal = 256;

// A connection whose first frame came whole: `received` is exactly that frame.
struct ArrivedConnection {
    int socket = -1;  // owned by whoever takes it
    Bytes received;
    Clock::time_point accepted;
};

class WaitingConnections {
public:
    struct Round {
        bool incoming = false;  // the listener has connections to accept
        std::vector<ArrivedConnection> arrived;
        // What sessions on the closed connections would have failed with, rendered with causes.
        std::vector<std::string> failures;
    };

    WaitingConnections() = default;
    ~WaitingConnections() { close_all(); }
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;

    // Takes an accepted socket (owned from here on) that came from `from`.
    void add(int socket, const sockaddr_storage& from, Clock::time_point now);
    // Waits at most `longest` for the listener or a waiting connection, then reads what came
    // and closes the connections that failed or ran out of time.
    Round poll(int listener, std::chrono::milliseconds longest);
    size_t size() const { return entries_.size(); }
    void close_all();

private:
    struct Entry {
        int socket;
        std::string address;
        Clock::time_point accepted;
        Bytes buffer;
    };
    // True when the entry is done with: arrived or failed (then in `round`).
    bool read_some(Entry& entry, Round& round);
    void drop_oldest_of(const std::string& address);

    std::list<Entry> entries_;  // in the order they came
};

}  // namespace vantrel::network
