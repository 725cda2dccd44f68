#pragma once
// Accepted connections whose first handshake message has not come whole yet, on the LAN and on
// the Internet route. They hold no session permit, so connections that send nothing cannot keep
// a peer out: each waits at most the first-message time (10 s), at most 16 wait from one remote
// (an address, or a route peer's endpoint) and at most 256 in all. Room is made by closing the
// oldest connection of a remote with the most waiting, so a peer that sends its first message at
// once is never pushed out by a crowd from elsewhere.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/transport.h"

namespace vantrel::network {

inline constexpr size_t kWaitingPerAddress = 16;
inline constexpr size_t kWaitingTotal = 256;
// Connections in the rest of the handshake (see HandshakeStage).
inline constexpr size_t kHandshakingPerAddress = 4;
inline constexpr size_t kHandshakingTotal = 64;

// The bytes the first frame takes in all, length prefix included: 4 while `head` is shorter than
// the prefix. Nothing for a length that no frame has (0, or above 65535).
std::optional<size_t> first_frame_size(std::span<const uint8_t> head);

// Which connections wait, from whom and since when, whatever carries their bytes. `Handle` names
// a connection for its owner, who closes the one that gives way.
template <class Handle>
class WaitingRoom {
public:
    explicit WaitingRoom(size_t per_remote = kWaitingPerAddress, size_t total = kWaitingTotal)
        : per_remote_(per_remote), total_(total) {}

    struct Entry {
        Handle handle;
        std::string remote;
        Clock::time_point accepted;
        Bytes received;  // what came so far
        // A second remote it counts against besides `remote` (a route peer's endpoint and the
        // address it came from); empty for none.
        std::string also = {};
        bool counts_against(std::string_view r) const { return remote == r || (!also.empty() && also == r); }
    };

    // Takes a newcomer from `remote` (and `also`, when given). The one that gave way for it,
    // already out of the room: the oldest sharing a remote whose share is taken, else, with
    // every place taken, the oldest of a remote holding most.
    std::optional<Handle> add(Handle handle, std::string remote, Clock::time_point now, std::string also = {}) {
        if (also == remote) also.clear();
        std::map<std::string_view, size_t> counts;
        size_t most = 0;
        for (const Entry& e : entries_) {
            most = std::max(most, ++counts[e.remote]);
            if (!e.also.empty()) most = std::max(most, ++counts[e.also]);
        }
        auto gives_way = entries_.end();
        for (const std::string* own : {&remote, &also}) {
            if (own->empty() && own == &also) continue;
            const auto found = counts.find(*own);
            if (found == counts.end() || found->second < per_remote_) continue;
            gives_way = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.counts_against(*own); });
            break;
        }
        if (gives_way == entries_.end() && entries_.size() >= total_)
            gives_way = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return counts[e.remote] == most || (!e.also.empty() && counts[e.also] == most);
            });
        std::optional<Handle> out;
        if (gives_way != entries_.end()) {
            out.emplace(std::move(gives_way->handle));
            entries_.erase(gives_way);
        }
        entries_.push_back(Entry{std::move(handle), std::move(remote), now, {}, std::move(also)});
        return out;
    }
    Entry* find(const Handle& handle) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.handle == handle; });
        return it == entries_.end() ? nullptr : &*it;
    }
    void erase(const Handle& handle) {
        entries_.remove_if([&](const Entry& e) { return e.handle == handle; });
    }
    // In the order they came.
    std::list<Entry>& entries() { return entries_; }
    size_t size() const { return entries_.size(); }

private:
    size_t per_remote_;
    size_t total_;
    std::list<Entry> entries_;
};

// Connections whose first handshake message has come, served each on its own thread, until the
// handshake has shown that the peer is a paired device or a pairing that knows its code. Only
// then does a session take a permit, so strangers that answer the first message and then stall
// hold nothing a paired device needs. The stage's own bound: at most 4 from one remote and 64 in
// all; room is made as in the waiting room, by cutting the oldest of a remote with the most.
class HandshakeStage {
public:
    class Place {
    public:
        explicit Place(std::function<void()> cut) : cut_(std::move(cut)) {}

    private:
        friend class HandshakeStage;
        std::function<void()> cut_;  // ends the connection's blocking reads and writes
        bool cut = false;
    };

    HandshakeStage() : room_(kHandshakingPerAddress, kHandshakingTotal) {}

    // A newcomer from `remote` (and `also`: a route peer counts against its endpoint and the
    // address it came from); `cut` is what ends its connection when it has to give way, callable
    // from any thread. The one that gives way is cut here, on the caller's thread.
    std::shared_ptr<Place> enter(std::string remote, std::function<void()> cut, std::string also = {});
    // Out of the stage for good, admitted; false when it was cut before.
    bool admit(const std::shared_ptr<Place>& place);
    // Out of the stage (the session ended), if it is still in.
    void leave(const std::shared_ptr<Place>& place);
    size_t size() const;

private:
    mutable std::mutex lock_;
    WaitingRoom<std::shared_ptr<Place>> room_;
};

// A connection whose first frame came whole: `received` is exactly that frame.
struct ArrivedConnection {
    int socket = -1;  // owned by whoever takes it
    Bytes received;
    Clock::time_point accepted;
    std::string remote;  // the address it came from
};

// The LAN listener's accepted TCP sockets, read without blocking until their first frame.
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
    size_t size() const { return room_.size(); }
    void close_all();

private:
    using Entry = WaitingRoom<int>::Entry;
    // True when the entry is done with: arrived or failed (then in `round`).
    bool read_some(Entry& entry, Round& round);

    WaitingRoom<int> room_;
};

}  // namespace vantrel::network
