#pragma once
// The route endpoint's event loop, private to the module: the UDP socket, the relay links, the
// timers and every QUIC connection with the session riding on it. The loop's members are spread
// over the files of their concern: the loop itself and its datagrams (loop.cpp), the direct paths
// to peers (peer_paths.cpp), the relay channels (relay_channels.cpp), dials (dials.cpp) and
// sessions (sessions.cpp).
//
// Threading: a `Loop` and every `Connection` belong to the "vantrel-route" thread alone. Other
// threads reach it only through the `Waker`, the bounded channels and a `Reconnect` result, each
// of which has its own lock.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/secret.h"
#include "network/waiting.h"
#include "route/channel.h"
#include "route/endpoint.h"
#include "route/paths.h"
#include "route/quic.h"
#include "route/relay_link.h"

namespace vantrel::route {

// Wakes the loop from other threads; a write after the loop ended goes nowhere.
struct Waker {
    std::mutex lock;
    int fd = -1;
    void wake();
};

struct RouteHandle::DialRequest {
    DialTarget target;
    std::promise<std::unique_ptr<RouteStream>> reply;
};

using DialChannel = Channel<std::shared_ptr<RouteHandle::DialRequest>>;

// A path that answered a probe this recently carries the peer's datagrams.
inline constexpr auto kAnsweredLately = std::chrono::seconds(6);
// How long the first packets to a peer go direct before any answer.
inline constexpr auto kDirectFirst = std::chrono::seconds(2);
// How long a peer is probed every half second after something new about its paths.
inline constexpr auto kFastProbing = std::chrono::seconds(15);

// A peer reached through the relay gets one virtual address that QUIC sees as its path:
// fd56 followed by the first 14 bytes of its id.
sockaddr_storage virtual_address(const EndpointId& id);
bool is_virtual(const sockaddr_storage& address);
std::string virtual_key(const sockaddr_storage& address);
// Family, port and address as one map key.
std::string address_key(const sockaddr_storage& address);
// Where a peer can reach this socket directly: its own address, or, bound to every interface,
// the address of each interface that is up, in the socket's family, with the bound port.
std::vector<std::string> direct_addresses(const sockaddr_storage& local);

// One QUIC connection and the session task riding on its one stream.
struct Connection {
    std::unique_ptr<QuicConnection> quic;
    bool dialled = false;
    // The peer's virtual address key, empty for a connection on a plain socket address.
    std::string peer;
    // Whom an accepted connection counts against (see `RouteStream::remote`).
    std::string remote;
    std::shared_ptr<RouteHandle::DialRequest> dial;  // until the stream is bridged
    Clock::time_point connect_by;
    std::shared_ptr<StreamQueues> queues;  // once bridged
    // Outbound: chunks taken from the queue; kept until the peer acknowledged them.
    std::deque<Bytes> sent;
    size_t unsent_index = 0;
    size_t unsent_offset = 0;
    uint64_t acked_total = 0;
    uint64_t front_start = 0;  // stream offset of sent.front()
    bool outbound_closed = false;
    bool fin_queued = false;
    // Inbound: what arrived and is not yet in the inbound queue.
    std::deque<InboundItem> pending;
    bool inbound_done = false;
    bool failed = false;
    bool ended = false;
};

class Loop {
public:
    Loop(crypto::SecretBuffer secret, EndpointId id, int socket, sockaddr_storage local, socklen_t local_length,
         std::shared_ptr<Waker> waker, int event_fd, int timer_fd, std::shared_ptr<DialChannel> dials,
         std::shared_ptr<Channel<std::unique_ptr<RouteStream>>> inbox, std::shared_ptr<std::atomic<bool>> stopping,
         std::chrono::milliseconds connect_timeout)
        : secret_(std::move(secret)),
          id_(id),
          socket_(socket),
          local_(local),
          local_length_(local_length),
          waker_(std::move(waker)),
          event_fd_(event_fd),
          timer_fd_(timer_fd),
          dials_(std::move(dials)),
          inbox_(std::move(inbox)),
          stopping_(std::move(stopping)),
          connect_timeout_(connect_timeout),
          tls_(make_tls_identity(secret_, id_)) {}

    // The logged-in relay connection and the bytes that came after the login.
    void set_relay(RelayLink link, std::vector<uint8_t> leftover) {
        home_.link = std::move(link);
        home_.fd = home_.link.fd();
        home_.in = std::move(leftover);
    }
    // Where the address echo goes: UDP 7842 of the relay's host.
    void set_echo_server(const sockaddr_storage& server, socklen_t length) { echo_server_ = SocketAddress{server, length}; }
    void set_direct_paths(bool on) { direct_paths_ = on; }
    void set_relay_link_idle(std::chrono::milliseconds idle) { relay_link_idle_ = idle; }
    void set_peer_relays(bool on) { peer_relays_ = on; }
    // The relay to log in to again when the link drops.
    void set_home_relay(std::string url) { home_relay_ = std::move(url); }
    void run();

    struct SocketAddress {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    // What the path layer knows of one peer. QUIC sees only the peer's virtual address; each
    // datagram goes out on the direct path that answered a probe lately, else through the relay.
    struct PeerPath {
        EndpointId id{};
        std::optional<crypto::SecretBuffer> key;  // none for an id that is no usable point
        std::vector<SocketAddress> dialled;       // the ip entries of the address we dialled
        std::vector<SocketAddress> offered;       // what the peer sent through the relay
        std::optional<SocketAddress> best;
        Clock::time_point best_answered{};
        std::optional<SocketAddress> heard;  // where its last sealed ping came from
        Clock::time_point heard_at{};
        Clock::time_point direct_until{};  // first packets go direct before any answer
        Clock::time_point fast_until{};
        Clock::time_point next_probe{};
        Clock::time_point last_reply_ping{};
        Clock::time_point offer_probed{};  // its candidates last probed on arrival
        Clock::time_point active_at{};
        std::map<uint64_t, SocketAddress> outstanding;
        // The relay that carries this peer: empty for the home relay, else a link opened at
        // one of the peer's own relays.
        std::string relay;
    };
    // One logged-in relay connection and its frame buffers.
    struct RelayChannel {
        std::string url;
        RelayLink link;
        int fd = -1;
        std::vector<uint8_t> in;
        size_t in_start = 0;
        std::vector<uint8_t> out;
        size_t out_start = 0;
        bool wants_out = false;
        Clock::time_point next_keep_alive = Clock::now() + std::chrono::seconds(15);
        Clock::time_point used_at = Clock::now();
    };

private:
    // ---- the loop and its datagrams (loop.cpp) ----
    void receive();
    void handle_datagram(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length);
    void arm_timer();
    void remove_ended();

    // ---- relay channels (relay_channels.cpp) ----
    // False when the link was lost; it is closed then.
    bool relay_io(RelayChannel& channel);
    RelayChannel* channel_for(const PeerPath& peer);
    void tend_extra_relays();
    void close_extra(std::map<std::string, RelayChannel>::iterator it);
    // Reads and writes the home relay and every peer's relay; a peer's relay that failed closes.
    void relays_io() {
        relay_io(home_);
        for (auto it = extras_.begin(); it != extras_.end();) {
            auto next = std::next(it);
            if (!relay_io(it->second)) close_extra(it);
            it = next;
        }
    }
    // A live session's peer is carried by the link at `url`.
    bool extra_in_use(const std::string& url) const;
    // Reconnecting to the home relay, off the loop's thread, with a growing pause between tries.
    void tend_relay();
    struct Reconnect {
        std::mutex lock;
        bool done = false;
        RelayLink link;
        std::vector<uint8_t> leftover;
        std::string answered;
    };
    // One round of logins at `relays` on a thread of its own; the loop is woken with the result.
    std::thread log_in_elsewhere(std::vector<std::string> relays, std::chrono::milliseconds limit,
                                 std::shared_ptr<Reconnect> result);

    // ---- dials (dials.cpp) ----
    void take_dials();
    // Dials `dial` through `relay`: nothing for direct paths only, empty for the home relay,
    // else the URL of an open extra link.
    void open_dial(const std::shared_ptr<RouteHandle::DialRequest>& dial, const std::optional<std::string>& relay);
    size_t dials_in_progress() const;
    bool names_home(const std::vector<std::string>& relays) const;

    // ---- sessions (sessions.cpp) ----
    void service(Connection& c);
    // An accepted connection until its first frame has come whole: bridged then, else closed
    // once it fails, ends or runs out of time.
    void wait_for_first_frame(Connection& c);
    // Closes a connection that never became a session.
    void abandon(Connection& c);
    // Accepted sessions admitted by their acceptor, and those bridged but not admitted yet.
    size_t accepted_sessions() const;
    size_t handshaking_sessions() const;
    void bridge(Connection& c);
    void end_task(Connection& c, bool deadline);
    void flush(Connection& c);

    // ---- direct paths, probes and candidates (peer_paths.cpp) ----
    // Sends a QUIC packet on the peer's best path: direct, sprayed or through its relay.
    void send_datagram(const QuicConnection::Packet& packet);
    PeerPath* peer_for(const EndpointId& id);
    void map_address(const SocketAddress& address, const std::string& peer);
    void send_raw(std::span<const uint8_t> bytes, const SocketAddress& to);
    void send_ping(PeerPath& peer, const SocketAddress& to);
    void ping_all(PeerPath& peer);
    void handle_probe(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length);
    void send_candidates(PeerPath& peer, bool want_reply);
    void handle_candidates(std::span<const uint8_t> body);
    std::vector<std::string> own_candidates();
    void tend_paths();

    std::function<void()> wake_function() {
        auto waker = waker_;
        return [waker] { waker->wake(); };
    }

    crypto::SecretBuffer secret_;
    EndpointId id_;
    int socket_;
    sockaddr_storage local_;
    socklen_t local_length_;
    std::shared_ptr<Waker> waker_;
    int event_fd_;
    int timer_fd_;
    std::shared_ptr<DialChannel> dials_;
    std::shared_ptr<Channel<std::unique_ptr<RouteStream>>> inbox_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::chrono::milliseconds connect_timeout_;
    TlsIdentity tls_;
    std::list<Connection> connections_;
    std::map<std::string, Connection*> by_cid_;
    // Accepted connections before their first frame: they count against no session limit.
    network::WaitingRoom<Connection*> waiting_;
    int epoll_ = -1;
    RelayChannel home_;
    // Peers by the key of their virtual address, and the direct addresses that lead to them.
    std::map<std::string, PeerPath> peers_;
    std::map<std::string, std::string> by_address_;
    std::optional<SocketAddress> echo_server_;
    StunTransaction echo_transaction_{};
    Clock::time_point next_echo_{};
    int echo_tries_ = 0;
    std::optional<std::string> echoed_;
    bool direct_paths_ = true;
    std::string home_relay_;
    // A peer whose address does not name the home relay is reached by logging in at one of its
    // own relays too; those links are few and close once nothing has used them for a while.
    std::map<std::string, RelayChannel> extras_;
    struct RelayAttempt {
        std::vector<std::string> relays;
        std::shared_ptr<Reconnect> result;
        std::thread thread;
        std::vector<std::shared_ptr<RouteHandle::DialRequest>> dials;
    };
    std::list<RelayAttempt> attempts_;
    std::chrono::milliseconds relay_link_idle_{60'000};
    bool peer_relays_ = true;
    std::shared_ptr<Reconnect> reconnect_;
    std::thread reconnect_thread_;
    Clock::time_point next_reconnect_{};
    std::chrono::milliseconds backoff_{500};
};

}  // namespace vantrel::route
