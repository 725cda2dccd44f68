#include "route/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <map>

#include "crypto/keys.h"
#include "http/url.h"
#include "store/route_address.h"
#include "route/paths.h"
#include "route/quic.h"
#include "route/relay_link.h"
#include "route/relay_protocol.h"
#include "network/waiting.h"
#include <netdb.h>
#include <poll.h>
#include <future>

namespace vantrel::route {
namespace {

Error system_error(std::string_view what, int code) {
    return Error(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

// Wakes the loop from other threads; a write after the loop ended goes nowhere.
struct Waker {
    std::mutex lock;
    int fd = -1;
    void wake() {
        std::lock_guard<std::mutex> guard(lock);
        if (fd < 0) return;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
};

// Fails as the stream's deadline says; `ok` when time remains.
void check_route_deadline(SharedDeadline& deadline) {
    std::lock_guard<std::mutex> guard(deadline.lock);
    if (deadline.poisoned) throw Error("route session deadline unavailable");
    if (Clock::now() >= deadline.instant) throw Error("route session deadline exceeded");
}

// A peer reached through the relay gets one virtual address that QUIC sees as its path:
// fd56 followed by the first 14 bytes of its id.
sockaddr_storage virtual_address(const EndpointId& id) {
    sockaddr_storage out{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(1);
    v6->sin6_addr.s6_addr[0] = 0xfd;
    v6->sin6_addr.s6_addr[1] = 0x56;
    std::memcpy(v6->sin6_addr.s6_addr + 2, id.data(), 14);
    return out;
}

bool is_virtual(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return v6->sin6_addr.s6_addr[0] == 0xfd && v6->sin6_addr.s6_addr[1] == 0x56 && ntohs(v6->sin6_port) == 1;
}

std::string virtual_key(const sockaddr_storage& address) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string(reinterpret_cast<const char*>(v6->sin6_addr.s6_addr + 2), 14);
}

// Waits for `events` on `fd` until `deadline`; false when the time is up.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One attempt: TCP connect, TLS for an https relay, the upgrade, the challenge and the login.
// The link, closed when the attempt failed; `refused` is set when the relay itself said no (it
// was full, or it challenged and then closed instead of welcoming).
RelayLink try_relay(const http::Url& url, const crypto::SecretBuffer& secret, const EndpointId& id,
                    Clock::time_point deadline, std::vector<uint8_t>& leftover, bool& refused) {
    std::string host = url.host;
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string port = std::to_string(url.port ? *url.port : (url.scheme == "https" ? 443 : 80));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return RelayLink();
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        int error = 0;
        socklen_t length = sizeof error;
        if ((rc == 0 || errno == EINPROGRESS) && wait_for(fd, POLLOUT, deadline) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) return RelayLink();
    RelayLink link(fd);
    if (url.scheme == "https" && !link.start_tls(url.host, deadline)) return RelayLink();
    auto send_all = [&](const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = link.send(bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno != EAGAIN) return false;
            if (n > 0) at += static_cast<size_t>(n);
            else if (!wait_for(fd, POLLOUT, deadline)) return false;
        }
        return true;
    };
    std::vector<uint8_t> in;
    bool closed = false;  // by the relay, as against the deadline passing
    auto receive_more = [&] {
        uint8_t buffer[4096];
        for (;;) {
            // TLS may hold a decrypted record already: read before waiting.
            ssize_t n = link.receive(buffer, sizeof buffer);
            if (n > 0) {
                in.insert(in.end(), buffer, buffer + n);
                return true;
            }
            if (n == 0 || errno != EAGAIN) {
                closed = true;
                return false;
            }
            if (!wait_for(fd, POLLIN, deadline)) return false;
        }
    };
    std::string path = url.path + (url.query ? "?" + *url.query : "");
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + url.host + (url.port ? ":" + port : "") +
                          "\r\nConnection: Upgrade\r\nUpgrade: " + std::string(relay::kUpgrade) + "\r\n\r\n";
    bool ok = send_all(std::vector<uint8_t>(request.begin(), request.end()));
    size_t head_end = std::string::npos;
    while (ok) {
        std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
        head_end = text.find("\r\n\r\n");
        if (head_end != std::string::npos) break;
        if (in.size() > 8192) ok = false;
        else ok = receive_more();
    }
    if (ok) {
        std::string_view text(reinterpret_cast<const char*>(in.data()), head_end);
        ok = text.rfind("HTTP/1.1 101", 0) == 0;
        if (text.rfind("HTTP/1.1 503", 0) == 0) refused = true;
        in.erase(in.begin(), in.begin() + static_cast<long>(head_end + 4));
    }
    size_t start = 0;
    bool bad = false;
    auto next_frame = [&]() -> std::optional<std::pair<relay::Frame, std::vector<uint8_t>>> {
        for (;;) {
            auto frame = relay::take_frame(in, start, bad);
            if (frame || bad) return frame;
            if (!receive_more()) return std::nullopt;
        }
    };
    if (ok) {
        auto challenge = next_frame();
        ok = challenge && challenge->first == relay::Frame::challenge && challenge->second.size() == 32;
        if (ok) {
            std::vector<uint8_t> message = relay::login_message(challenge->second);
            crypto::SecretBuffer full(crypto_sign_SECRETKEYBYTES);
            EndpointId pk{};
            crypto_sign_seed_keypair(pk.data(), full.data(), secret.data());
            uint8_t signature[crypto_sign_BYTES];
            crypto_sign_detached(signature, nullptr, message.data(), message.size(), full.data());
            std::vector<uint8_t> login_frame;
            relay::append_frame(login_frame, relay::Frame::login, id, std::span<const uint8_t>(signature, 64));
            ok = send_all(login_frame);
        }
    }
    if (ok) {
        auto welcome = next_frame();
        ok = welcome && welcome->first == relay::Frame::welcome;
        if (!welcome && !bad && closed) refused = true;
    }
    if (!ok) return RelayLink();
    leftover.assign(in.begin() + static_cast<long>(start), in.end());
    return link;
}

// UDP 7842 of the relay's host, in the family of the route's socket.
std::optional<sockaddr_storage> echo_server_of(const std::string& relay_url, int family) {
    std::optional<http::Url> url = http::parse_http_url(relay_url);
    if (!url) return std::nullopt;
    std::string host = url->host;
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = family;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(kEchoPort).c_str(), &hints, &found) != 0 || !found)
        return std::nullopt;
    sockaddr_storage out{};
    std::memcpy(&out, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof out));
    ::freeaddrinfo(found);
    return out;
}

// Tries the candidates in turn until `deadline`, half a second between rounds. The socket and
// the relay that answered; closed when none did.
RelayLink connect_relay(const std::vector<std::string>& candidates, const crypto::SecretBuffer& secret, const EndpointId& id,
                  Clock::time_point deadline, const std::atomic<bool>& stopping, std::vector<uint8_t>& leftover,
                  std::string& answered, bool rounds = true, bool* refused = nullptr) {
    std::vector<http::Url> urls;
    for (const std::string& text : candidates)
        if (std::optional<http::Url> url = http::parse_http_url(text)) urls.push_back(*url);
    if (urls.empty()) return RelayLink();
    while (Clock::now() < deadline && !stopping.load()) {
        for (const http::Url& url : urls) {
            if (Clock::now() >= deadline || stopping.load()) break;
            bool said_no = false;
            RelayLink link = try_relay(url, secret, id, deadline, leftover, said_no);
            if (said_no && refused) *refused = true;
            if (link.open()) {
                answered = url.href();
                return link;
            }
        }
        if (!rounds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return RelayLink();
}
}  // namespace

crypto::SecretBuffer route_endpoint_key(std::string_view transport_secret_hex) {
    crypto::SecretBuffer secret = crypto::parse_secret_key(transport_secret_hex);
    static constexpr std::string_view tag = "vantrel/route-endpoint/1";
    crypto::SecretBuffer out(32);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(tag.data()), tag.size());
    const uint8_t zero = 0;
    crypto_hash_sha256_update(&state, &zero, 1);
    crypto_hash_sha256_update(&state, secret.data(), secret.size());
    crypto_hash_sha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

EndpointId endpoint_id_of(const crypto::SecretBuffer& endpoint_secret) {
    EndpointId id{};
    crypto::SecretBuffer full(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(id.data(), full.data(), endpoint_secret.data());
    return id;
}

// ---- the blocking side of a stream ----

RouteStream::~RouteStream() {
    // The loop still sends what was queued, then finishes the stream.
    queues_->outbound.close_sender();
    queues_->inbound.close_receiver();
}

size_t RouteStream::read(uint8_t* buffer, size_t size) {
    if (size == 0) return 0;
    check_route_deadline(*queues_->deadline);
    if (position_ >= buffer_.size()) {
        std::optional<InboundItem> item = queues_->inbound.pop_wait();
        check_route_deadline(*queues_->deadline);
        if (!item) return 0;
        if (auto* failure = std::get_if<Error>(&*item)) throw *failure;
        buffer_ = std::move(std::get<Bytes>(*item));
        position_ = 0;
    }
    size_t k = std::min(size, buffer_.size() - position_);
    std::memcpy(buffer, buffer_.data() + position_, k);
    position_ += k;
    return k;
}

size_t RouteStream::write(const uint8_t* bytes, size_t size) {
    check_route_deadline(*queues_->deadline);
    Bytes chunk(bytes, bytes + size);
    if (!queues_->outbound.push_wait(std::move(chunk))) throw Error("route session closed");
    check_route_deadline(*queues_->deadline);
    return size;
}

void RouteStream::extend_deadline(Clock::time_point instant) { queues_->deadline->extend(instant); }

// ---- the loop ----

struct RouteHandle::DialRequest {
    DialTarget target;
    std::promise<std::unique_ptr<RouteStream>> reply;
};

namespace {

using DialChannel = Channel<std::shared_ptr<RouteHandle::DialRequest>>;

}  // namespace

// One QUIC connection and the session task riding on its one stream.
struct Connection {
    std::unique_ptr<QuicConnection> quic;
    bool dialled = false;
    // The peer's virtual address key, empty for a connection on a plain socket address.
    std::string peer;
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
        : secret_(std::move(secret)), id_(id), socket_(socket), local_(local), local_length_(local_length),
          waker_(std::move(waker)), event_fd_(event_fd), timer_fd_(timer_fd), dials_(std::move(dials)),
          inbox_(std::move(inbox)), stopping_(std::move(stopping)), connect_timeout_(connect_timeout),
          tls_(make_tls_identity(secret_, id_)) {}

    // The logged-in relay connection and the bytes that came after the login.
    void set_relay(RelayLink link, std::vector<uint8_t> leftover) {
        home_.link = std::move(link);
        home_.fd = home_.link.fd();
        home_.in = std::move(leftover);
    }
    // Where the address echo goes: UDP 7842 of the relay's host.
    void set_echo_server(const sockaddr_storage& server, socklen_t length) {
        echo_server_ = SocketAddress{server, length};
    }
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
        std::optional<SocketAddress> heard;       // where its last sealed ping came from
        Clock::time_point heard_at{};
        Clock::time_point direct_until{};         // first packets go direct before any answer
        Clock::time_point fast_until{};
        Clock::time_point next_probe{};
        Clock::time_point last_reply_ping{};
        Clock::time_point offer_probed{};         // its candidates last probed on arrival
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
    void receive();
    void handle_datagram(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length);
    // False when the link was lost; it is closed then.
    bool relay_io(RelayChannel& channel);
    RelayChannel* channel_for(const PeerPath& peer);
    // Dials `dial` through `relay`: nothing for direct paths only, empty for the home relay,
    // else the URL of an open extra link.
    void open_dial(const std::shared_ptr<RouteHandle::DialRequest>& dial, const std::optional<std::string>& relay);
    size_t dials_in_progress() const;
    bool names_home(const std::vector<std::string>& relays) const;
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
    void take_dials();
    void service(Connection& c);
    // An accepted connection until its first frame has come whole: bridged then, else closed
    // once it fails, ends or runs out of time.
    void wait_for_first_frame(Connection& c);
    // Closes a connection that never became a session.
    void abandon(Connection& c);
    size_t accepted_sessions() const;
    void bridge(Connection& c);
    void end_task(Connection& c, bool deadline);
    void flush(Connection& c);
    void send_datagram(const QuicConnection::Packet& packet);
    void arm_timer();
    void remove_ended();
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

namespace {

constexpr size_t kMaxPeers = 64;
constexpr auto kAnsweredLately = std::chrono::seconds(6);
constexpr auto kDirectFirst = std::chrono::seconds(2);
constexpr auto kFastProbing = std::chrono::seconds(15);
constexpr auto kPeerIdle = std::chrono::seconds(30);
// At most one burst of probes a peer's candidate frames set off, per this gap.
constexpr auto kOfferProbeGap = std::chrono::milliseconds(500);
// Links opened at peers' own relays: how many at once and how long a login may take.
constexpr size_t kMaxRelayLinks = 4;
constexpr std::chrono::milliseconds kRelayLinkLimit{10'000};

// Bound to every interface: no one address of its own.
bool is_wildcard(const sockaddr_storage& address) {
    return (address.ss_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY)) ||
           (address.ss_family == AF_INET6 &&
            IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr));
}

// Where a peer can reach this socket directly: its own address, or, bound to every interface,
// the address of each interface that is up, in the socket's family, with the bound port.
std::vector<std::string> direct_addresses(const sockaddr_storage& local) {
    if (!is_wildcard(local)) return {format_socket_address(local)};
    const uint16_t port = local.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port)
                                                     : ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    std::vector<std::string> out;
    for (std::string& a : interface_addresses(port)) {
        sockaddr_storage parsed{};
        socklen_t length = 0;
        // Only addresses of the socket's own family can be reached from it.
        if (parse_socket_address(a, parsed, length) && parsed.ss_family == local.ss_family) out.push_back(std::move(a));
    }
    return out;
}

std::string address_key(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        return std::string("4") + std::string(reinterpret_cast<const char*>(&v4->sin_port), 2) +
               std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string("6") + std::string(reinterpret_cast<const char*>(&v6->sin6_port), 2) +
           std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
}

// Whom an accepted connection counts against while it waits: the endpoint a relayed (or
// probed) peer logged in or sealed its probes with, else the IP address, whatever the port.
std::string waiting_remote(const sockaddr_storage& from) {
    if (is_virtual(from)) return "endpoint " + virtual_key(from);
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

Loop::PeerPath* Loop::peer_for(const EndpointId& id) {
    sockaddr_storage address = virtual_address(id);
    std::string key = virtual_key(address);
    auto found = peers_.find(key);
    if (found != peers_.end()) return &found->second;
    if (peers_.size() >= kMaxPeers) {
        // Room is made from a peer without a live connection; else from the peer of the oldest
        // connection still waiting for its first frame, when that peer holds no session: what
        // it has waiting is closed. Peers that only connect and wait cannot keep others out.
        auto holds = [&](const std::string& peer, bool waiting_too) {
            return std::any_of(connections_.begin(), connections_.end(), [&](Connection& c) {
                return !c.ended && c.peer == peer && (waiting_too || !waiting_.find(&c));
            });
        };
        auto gives_way = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return !holds(p.first, true); });
        if (gives_way == peers_.end()) {
            for (const auto& entry : waiting_.entries()) {
                const std::string peer = entry.handle->peer;
                if (peer.empty() || !peers_.count(peer) || holds(peer, false)) continue;
                for (Connection& c : connections_)
                    if (!c.ended && c.peer == peer) abandon(c);
                gives_way = peers_.find(peer);
                break;
            }
        }
        if (gives_way != peers_.end()) {
            for (auto a = by_address_.begin(); a != by_address_.end();)
                a = a->second == gives_way->first ? by_address_.erase(a) : std::next(a);
            peers_.erase(gives_way);
        }
        if (peers_.size() >= kMaxPeers) return nullptr;
    }
    PeerPath& peer = peers_[key];
    peer.id = id;
    if (id != id_) peer.key = path_key(secret_, id);
    peer.active_at = Clock::now();
    return &peer;
}

void Loop::map_address(const SocketAddress& address, const std::string& peer) {
    by_address_[address_key(address.address)] = peer;
}

void Loop::send_raw(std::span<const uint8_t> bytes, const SocketAddress& to) {
    ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.address), to.length);
}

void Loop::send_ping(PeerPath& peer, const SocketAddress& to) {
    if (!peer.key || !direct_paths_) return;
    Probe ping;
    ping.kind = ProbeKind::ping;
    ping.from = id_;
    ping.to = peer.id;
    randombytes_buf(&ping.number, sizeof ping.number);
    if (peer.outstanding.size() >= 64) peer.outstanding.clear();
    peer.outstanding[ping.number] = to;
    send_raw(seal_probe(ping, *peer.key), to);
}

void Loop::ping_all(PeerPath& peer) {
    size_t sent = 0;
    auto ping = [&](const SocketAddress& a) {
        if (sent++ < kMaxCandidates + 2) send_ping(peer, a);
    };
    if (peer.heard) ping(*peer.heard);
    for (const SocketAddress& a : peer.dialled) ping(a);
    for (const SocketAddress& a : peer.offered) ping(a);
}

void Loop::handle_probe(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length) {
    auto ids = probe_ids(datagram);
    if (!direct_paths_ || !ids || ids->second != id_ || ids->first == id_) return;
    // A peer is remembered only once its probe opened: forged probes leave no state behind.
    std::string key = virtual_key(virtual_address(ids->first));
    auto known_peer = peers_.find(key);
    std::optional<crypto::SecretBuffer> fresh;
    if (known_peer == peers_.end()) fresh = path_key(secret_, ids->first);
    const crypto::SecretBuffer* box = known_peer != peers_.end() && known_peer->second.key ? &*known_peer->second.key
                                      : fresh                                              ? &*fresh
                                                                                           : nullptr;
    if (!box) return;
    std::optional<Probe> probe = open_probe(datagram, *box);
    if (!probe) return;
    PeerPath* peer = known_peer != peers_.end() ? &known_peer->second : peer_for(ids->first);
    if (!peer || !peer->key) return;
    Clock::time_point now = Clock::now();
    SocketAddress source{from, from_length};
    peer->active_at = now;
    if (probe->kind == ProbeKind::ping) {
        Probe pong;
        pong.kind = ProbeKind::pong;
        pong.from = id_;
        pong.to = peer->id;
        pong.number = probe->number;
        pong.observed = format_socket_address(from);
        send_raw(seal_probe(pong, *peer->key), source);
        bool known = peer->best && same_socket_address(peer->best->address, from) &&
                     now - peer->best_answered < kAnsweredLately;
        if (!peer->best || now - peer->best_answered >= kAnsweredLately) {
            if (!peer->heard) peer->direct_until = now + kDirectFirst;
        }
        peer->heard = source;
        peer->heard_at = now;
        map_address(source, key);
        // Both sides probe at once: that is what opens the way through two NATs.
        if (!known && now - peer->last_reply_ping >= std::chrono::milliseconds(200)) {
            peer->last_reply_ping = now;
            send_ping(*peer, source);
        }
        if (peer->fast_until < now + kFastProbing && !known) peer->fast_until = now + kFastProbing;
        return;
    }
    auto sent = peer->outstanding.find(probe->number);
    if (sent == peer->outstanding.end() || !same_socket_address(sent->second.address, from)) return;
    peer->outstanding.erase(sent);
    peer->best = source;
    peer->best_answered = now;
    map_address(source, key);
}

std::vector<std::string> Loop::own_candidates() {
    std::vector<std::string> out;
    if (echoed_) out.push_back(*echoed_);
    for (std::string& a : direct_addresses(local_)) out.push_back(std::move(a));
    if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
    return out;
}

void Loop::send_candidates(PeerPath& peer, bool want_reply) {
    RelayChannel* channel = channel_for(peer);
    if (!peer.key || !channel || !direct_paths_) return;
    std::vector<uint8_t> body = seal_candidates(own_candidates(), want_reply, *peer.key);
    relay::append_frame(channel->out, relay::Frame::candidates, peer.id, body);
}

void Loop::handle_candidates(std::span<const uint8_t> body) {
    if (body.size() <= 32 || !direct_paths_) return;
    EndpointId from{};
    std::copy(body.begin(), body.begin() + 32, from.begin());
    if (from == id_) return;
    PeerPath* peer = peer_for(from);
    if (!peer || !peer->key) return;
    std::optional<CandidateList> list = open_candidates(body.subspan(32), *peer->key);
    if (!list) return;
    Clock::time_point now = Clock::now();
    peer->offered.clear();
    for (const std::string& text : list->addresses) {
        SocketAddress a;
        if (parse_socket_address(text, a.address, a.length) && a.address.ss_family == local_.ss_family)
            peer->offered.push_back(a);
    }
    peer->active_at = now;
    peer->fast_until = now + kFastProbing;
    peer->next_probe = now;
    // Probed the moment they come, session or not: a peer that offers them is dialling now or
    // answering this side's dial, and probes too. Behind two NATs the way opens only once each side
    // has sent through its own, and the accepting side's session comes only once the dialler gives
    // up the direct addresses it dialled, seconds later.
    if (now - peer->offer_probed >= kOfferProbeGap) {
        peer->offer_probed = now;
        ping_all(*peer);
        peer->next_probe = now + kOfferProbeGap;
    }
    if (list->want_reply) send_candidates(*peer, false);
}

void Loop::tend_paths() {
    Clock::time_point now = Clock::now();
    // The address echo: again each second until it answers, then now and then to keep the
    // mapping the NAT gave this socket.
    if (echo_server_ && now >= next_echo_) {
        send_raw(stun_request(echo_transaction_), *echo_server_);
        echo_tries_++;
        next_echo_ = now + (echoed_ ? std::chrono::seconds(25)
                                    : echo_tries_ < 10 ? std::chrono::seconds(1) : std::chrono::seconds(30));
    }
    for (auto it = peers_.begin(); it != peers_.end();) {
        PeerPath& peer = it->second;
        bool live = std::any_of(connections_.begin(), connections_.end(),
                                [&](const Connection& c) { return !c.ended && c.peer == it->first; });
        if (live) peer.active_at = now;
        if (!live && now - peer.active_at > kPeerIdle) {
            for (auto a = by_address_.begin(); a != by_address_.end();)
                a = a->second == it->first ? by_address_.erase(a) : std::next(a);
            it = peers_.erase(it);
            continue;
        }
        if (!live || !peer.key) {
            // Nothing to probe for: the timer need not come back for this peer soon.
            peer.next_probe = std::max(peer.next_probe, now + std::chrono::seconds(1));
        } else if (now >= peer.next_probe) {
            bool answered = peer.best && now - peer.best_answered < kAnsweredLately;
            if (answered) {
                send_ping(peer, *peer.best);
                peer.next_probe = now + std::chrono::seconds(2);
            } else {
                ping_all(peer);
                peer.next_probe = now + (now < peer.fast_until ? std::chrono::milliseconds(500) : std::chrono::seconds(5));
            }
        }
        ++it;
    }
}

void Loop::send_datagram(const QuicConnection::Packet& packet) {
    if (!is_virtual(packet.to)) {
        send_raw(packet.bytes, SocketAddress{packet.to, packet.to_length});
        return;
    }
    auto found = peers_.find(virtual_key(packet.to));
    if (found == peers_.end()) return;
    PeerPath& peer = found->second;
    Clock::time_point now = Clock::now();
    if (peer.best && now - peer.best_answered < kAnsweredLately) {
        send_raw(packet.bytes, *peer.best);
        return;
    }
    bool direct_known = peer.heard || !peer.dialled.empty();
    auto spray = [&] {
        if (peer.heard && now - peer.heard_at < kAnsweredLately) {
            send_raw(packet.bytes, *peer.heard);
            return;
        }
        size_t sent = 0;
        for (const SocketAddress& a : peer.dialled)
            if (sent++ < 4) send_raw(packet.bytes, a);
    };
    RelayChannel* channel = channel_for(peer);
    if (direct_known && (now < peer.direct_until || !channel)) {
        spray();
        return;
    }
    // A relay that cannot keep up loses datagrams, as a network would.
    if (!channel || channel->out.size() - channel->out_start > (4u << 20)) return;
    relay::append_frame(channel->out, relay::Frame::send, peer.id, packet.bytes);
}

Loop::RelayChannel* Loop::channel_for(const PeerPath& peer) {
    if (peer.relay.empty()) return home_.fd >= 0 ? &home_ : nullptr;
    auto found = extras_.find(peer.relay);
    return found != extras_.end() ? &found->second : nullptr;
}

void Loop::run() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_ = epoll;
    for (int fd : {socket_, event_fd_, timer_fd_, home_.fd}) {
        if (fd < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    while (!stopping_->load()) {
        epoll_event events[16];
        int n = ::epoll_wait(epoll, events, 16, 1000);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == event_fd_ || events[i].data.fd == timer_fd_) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(events[i].data.fd, &count, sizeof count);
            }
        }
        receive();
        relays_io();
        take_dials();
        tend_extra_relays();
        for (Connection& c : connections_) service(c);
        remove_ended();
        tend_paths();
        tend_relay();
        relays_io();
        arm_timer();
    }
    // Stopping: every session ends, its blocking side sees the queues close.
    for (RelayAttempt& attempt : attempts_) {
        for (auto& dial : attempt.dials)
            dial->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
        attempt.dials.clear();
    }
    for (Connection& c : connections_) {
        if (c.dial) {
            c.dial->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
            c.dial.reset();
        }
        if (!c.ended) end_task(c, false);
    }
    relay_io(home_);
    for (auto& [url, channel] : extras_) relay_io(channel);
    connections_.clear();
    home_.link.close();
    extras_.clear();
    if (reconnect_thread_.joinable()) reconnect_thread_.join();
    for (RelayAttempt& attempt : attempts_)
        if (attempt.thread.joinable()) attempt.thread.join();
    attempts_.clear();
    ::close(epoll);
}

void Loop::tend_relay() {
    if (home_relay_.empty() || home_.fd >= 0) return;
    Clock::time_point now = Clock::now();
    if (reconnect_) {
        std::unique_lock<std::mutex> guard(reconnect_->lock);
        if (!reconnect_->done) return;
        RelayLink link = std::move(reconnect_->link);
        std::vector<uint8_t> leftover = std::move(reconnect_->leftover);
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
            backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, std::chrono::seconds(30));
            next_reconnect_ = now + backoff_;
        }
        return;
    }
    if (now < next_reconnect_) return;
    // One round of tries; the loop spaces the rounds.
    reconnect_ = std::make_shared<Reconnect>();
    reconnect_thread_ = log_in_elsewhere({home_relay_}, std::chrono::seconds(5), reconnect_);
}

std::thread Loop::log_in_elsewhere(std::vector<std::string> relays, std::chrono::milliseconds limit,
                                   std::shared_ptr<Reconnect> result) {
    auto secret = std::make_shared<crypto::SecretBuffer>(secret_.data(), secret_.size());
    auto waker = waker_;
    auto stopping = stopping_;
    EndpointId id = id_;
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
        waker->wake();
    });
}

bool Loop::relay_io(RelayChannel& channel) {
    if (channel.fd < 0) return true;
    const bool home = &channel == &home_;
    bool lost = false;
    uint8_t buffer[65536];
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
        channel.in.clear();
        channel.in_start = 0;
        channel.out.clear();
        channel.out_start = 0;
        channel.wants_out = false;
        if (home) next_reconnect_ = Clock::now() + backoff_;
        return false;
    }
    bool wants_out = channel.out.size() > channel.out_start;
    if (wants_out != channel.wants_out) {
        epoll_event event{};
        event.events = EPOLLIN | (wants_out ? EPOLLOUT : 0);
        event.data.fd = channel.fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, channel.fd, &event);
        channel.wants_out = wants_out;
    }
    return true;
}

void Loop::receive() {
    uint8_t buffer[65536];
    for (;;) {
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &from_length);
        if (n < 0) return;
        std::span<const uint8_t> datagram(buffer, static_cast<size_t>(n));
        if (is_probe(datagram)) {
            handle_probe(datagram, from, from_length);
            continue;
        }
        if (is_stun(datagram)) {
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

void Loop::handle_datagram(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length) {
    {
        std::optional<std::string> cid = QuicConnection::destination_cid(datagram);
        if (!cid) return;
        auto found = by_cid_.find(*cid);
        Connection* c = nullptr;
        if (found != by_cid_.end()) {
            c = found->second;
        } else {
            if (accepted_sessions() >= kSessionLimit) {
                network::Bytes refusal = QuicConnection::refusal(datagram);
                if (!refusal.empty()) send_datagram(QuicConnection::Packet{std::move(refusal), from, from_length});
                return;
            }
            std::unique_ptr<QuicConnection> quic = QuicConnection::accept(tls_, datagram, local_, local_length_, from,
                                                                          from_length);
            if (!quic) return;
            Connection& fresh = connections_.emplace_back();
            fresh.quic = std::move(quic);
            if (is_virtual(from)) fresh.peer = virtual_key(from);
            const Clock::time_point now = Clock::now();
            fresh.connect_by = now + std::min(connect_timeout_, network::session_times().first_message);
            if (std::optional<Connection*> gone = waiting_.add(&fresh, waiting_remote(from), now)) abandon(**gone);
            c = &fresh;
        }
        if (c->ended) return;
        c->quic->receive(datagram, from, from_length);
        for (const std::string& id : c->quic->take_new_cids()) by_cid_[id] = c;
    }
}

void Loop::take_dials() {
    for (;;) {
        std::optional<std::shared_ptr<RouteHandle::DialRequest>> request = dials_->try_pop();
        if (!request) return;
        auto dial = *request;
        if (dials_in_progress() >= kSessionLimit) {
            dial->reply.set_exception(std::make_exception_ptr(Error("route session limit reached; retry later")));
            continue;
        }
        // Relay links are keyed by the serialised URL.
        std::vector<std::string> relays;
        for (const std::string& url : dial->target.relays) {
            std::optional<http::Url> parsed = http::parse_http_url(url);
            if (parsed && std::find(relays.begin(), relays.end(), parsed->href()) == relays.end())
                relays.push_back(parsed->href());
        }
        if (relays.empty() || names_home(relays) || !peer_relays_) {
            open_dial(dial, std::string());
            continue;
        }
        // The peer lives at another relay: an open link to one of its relays carries the dial,
        // else one is opened off the loop's thread and the dial waits for it.
        auto open = std::find_if(relays.begin(), relays.end(), [&](const std::string& url) {
            auto found = extras_.find(url);
            return found != extras_.end() && found->second.fd >= 0;
        });
        if (open != relays.end()) {
            open_dial(dial, *open);
            continue;
        }
        auto waiting = std::find_if(attempts_.begin(), attempts_.end(),
                                    [&](const RelayAttempt& a) { return a.relays == relays; });
        if (waiting != attempts_.end()) {
            waiting->dials.push_back(dial);
            continue;
        }
        if (extras_.size() + attempts_.size() >= kMaxRelayLinks) {
            // Room is made by closing a link no session uses; with every link busy only the
            // direct addresses remain.
            auto idle = std::find_if(extras_.begin(), extras_.end(),
                                     [&](const auto& entry) { return !extra_in_use(entry.first); });
            if (idle != extras_.end()) {
                close_extra(idle);
            } else if (dial->target.direct.empty()) {
                dial->reply.set_exception(
                    std::make_exception_ptr(Error("route connect failed: too many relay links in use; retry later")));
                continue;
            } else {
                open_dial(dial, std::nullopt);
                continue;
            }
        }
        RelayAttempt& attempt = attempts_.emplace_back();
        attempt.relays = relays;
        if (attempt.relays.size() > kMaxRelayLinks) attempt.relays.resize(kMaxRelayLinks);
        attempt.dials.push_back(dial);
        // One round: the first of the peer's relays that lets this endpoint log in.
        attempt.result = std::make_shared<Reconnect>();
        attempt.thread = log_in_elsewhere(attempt.relays, std::min<std::chrono::milliseconds>(connect_timeout_, kRelayLinkLimit),
                                          attempt.result);
    }
}

size_t Loop::dials_in_progress() const {
    size_t count = std::count_if(connections_.begin(), connections_.end(),
                                 [](const Connection& c) { return c.dialled && !c.ended; });
    for (const RelayAttempt& attempt : attempts_) count += attempt.dials.size();
    return count;
}

bool Loop::names_home(const std::vector<std::string>& relays) const {
    return !home_relay_.empty() && std::find(relays.begin(), relays.end(), home_relay_) != relays.end();
}

bool Loop::extra_in_use(const std::string& url) const {
    return std::any_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
        if (c.ended || c.peer.empty()) return false;
        auto peer = peers_.find(c.peer);
        return peer != peers_.end() && peer->second.relay == url;
    });
}

void Loop::close_extra(std::map<std::string, RelayChannel>::iterator it) {
    if (it->second.fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    for (auto& [key, peer] : peers_)
        if (peer.relay == it->first) peer.relay.clear();
    extras_.erase(it);
}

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
        Reconnect& result = *it->result;
        std::optional<std::string> via;
        if (result.link.open()) {
            RelayChannel& channel = extras_[result.answered];
            // Two attempts may have reached one relay; the relay keeps the newer login, so the
            // newer link replaces the older one.
            if (channel.fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, channel.fd, nullptr);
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
        auto next = std::next(it);
        if (extra_in_use(it->first)) it->second.used_at = now;
        else if (now - it->second.used_at > relay_link_idle_) close_extra(it);
        it = next;
    }
}

void Loop::open_dial(const std::shared_ptr<RouteHandle::DialRequest>& dial, const std::optional<std::string>& relay) {
    sockaddr_storage to{};
    socklen_t to_length = 0;
    std::vector<SocketAddress> direct;
    for (const std::string& address : dial->target.direct) {
        SocketAddress a;
        if (direct.size() < kMaxCandidates && parse_socket_address(address, a.address, a.length))
            direct.push_back(a);
    }
    bool via_relay = !dial->target.relays.empty() && relay &&
                     (relay->empty() ? home_.fd >= 0 : extras_.count(*relay) > 0);
    PeerPath* peer = (via_relay || !direct.empty()) ? peer_for(dial->target.id) : nullptr;
    if (peer && via_relay) peer->relay = *relay;
    std::string peer_key;
    if (peer && peer->key) {
        // Probes go out before the first QUIC packet, so the peer knows the path it comes on.
        Clock::time_point now = Clock::now();
        peer_key = virtual_key(virtual_address(peer->id));
        peer->active_at = now;
        for (const SocketAddress& a : direct) {
            if (std::none_of(peer->dialled.begin(), peer->dialled.end(),
                             [&](const SocketAddress& b) { return same_socket_address(a.address, b.address); })) {
                peer->dialled.push_back(a);
                map_address(a, peer_key);
            }
        }
        if (peer->dialled.size() > kMaxCandidates) peer->dialled.resize(kMaxCandidates);
        bool answered = peer->best && now - peer->best_answered < kAnsweredLately;
        if (!answered) {
            if (!direct.empty()) peer->direct_until = now + kDirectFirst;
            peer->fast_until = now + kFastProbing;
            // Every address known so far is tried at once; the peer answers each ping with one
            // of its own, so both sides probe together.
            ping_all(*peer);
            peer->next_probe = now + std::chrono::milliseconds(500);
            if (via_relay) send_candidates(*peer, true);
        }
        to = virtual_address(peer->id);
        to_length = sizeof(sockaddr_in6);
    } else if (!direct.empty()) {
        to = direct.front().address;
        to_length = direct.front().length;
    } else if (via_relay && peer) {
        peer_key = virtual_key(virtual_address(peer->id));
        to = virtual_address(peer->id);
        to_length = sizeof(sockaddr_in6);
    } else {
        dial->reply.set_exception(
            std::make_exception_ptr(Error("route connect failed: the address names no reachable path")));
        return;
    }
    try {
        Connection& c = connections_.emplace_back();
        c.quic = QuicConnection::dial(tls_, dial->target.id, local_, local_length_, to, to_length);
        c.dialled = true;
        c.peer = peer_key;
        c.dial = dial;
        c.connect_by = Clock::now() + connect_timeout_;
        for (const std::string& id : c.quic->take_new_cids()) by_cid_[id] = &c;
    } catch (const std::exception& e) {
        connections_.back().ended = true;
        dial->reply.set_exception(std::make_exception_ptr(Error(std::string("route connect failed: ") + e.what())));
    }
}

size_t Loop::accepted_sessions() const {
    return std::count_if(connections_.begin(), connections_.end(),
                         [](const Connection& c) { return !c.dialled && !c.ended && c.queues; });
}

void Loop::abandon(Connection& c) {
    waiting_.erase(&c);
    c.quic->close(0, "", [this](const QuicConnection::Packet& p) { send_datagram(p); });
    c.ended = true;
}

void Loop::wait_for_first_frame(Connection& c) {
    QuicConnection& q = *c.quic;
    network::WaitingRoom<Connection*>::Entry* entry = waiting_.find(&c);
    if (!entry) {
        abandon(c);
        return;
    }
    // The bytes are not given back to the peer's window here: that happens as the session reads.
    for (const Bytes& chunk : q.take_received()) entry->received.insert(entry->received.end(), chunk.begin(), chunk.end());
    const std::optional<size_t> wanted = network::first_frame_size(entry->received);
    const bool whole = wanted && *wanted > 4 && entry->received.size() >= *wanted;
    if (!whole && (!wanted || q.peer_finished())) {
        abandon(c);
        return;
    }
    if (!whole) return;
    Bytes received = std::move(entry->received);
    waiting_.erase(&c);
    // Sessions filled up while it waited: it goes as a ninth would have.
    if (accepted_sessions() >= kSessionLimit) {
        abandon(c);
        return;
    }
    for (size_t at = 0; at < received.size(); at += kMaxChunk)
        c.pending.emplace_back(Bytes(received.begin() + static_cast<long>(at),
                                     received.begin() + static_cast<long>(std::min(received.size(), at + kMaxChunk))));
    bridge(c);
}

void Loop::bridge(Connection& c) {
    c.queues = std::make_shared<StreamQueues>(wake_function(), Clock::now() + connect_timeout_);
    auto stream = std::make_unique<RouteStream>(c.queues, c.quic->peer());
    if (c.dialled) {
        c.dial->reply.set_value(std::move(stream));
        c.dial.reset();
        return;
    }
    // An accepted session nobody can take now is dropped.
    if (inbox_->try_push(stream) != PushResult::ok) {
        c.queues->outbound.close_sender();
        c.queues->inbound.close_receiver();
        end_task(c, false);
    }
}

void Loop::service(Connection& c) {
    if (c.ended) return;
    QuicConnection& q = *c.quic;
    Clock::time_point now = Clock::now();
    q.handle_expiry();
    if (!c.queues) {
        std::string failure = q.failure();
        bool gone = q.closed() || !failure.empty();
        if (c.dialled && q.handshake_done() && !gone) {
            try {
                q.open_stream();
                bridge(c);
            } catch (const std::exception& e) {
                c.dial->reply.set_exception(
                    std::make_exception_ptr(Error(std::string("route stream failed: ") + e.what())));
                c.dial.reset();
                c.ended = true;
            }
        } else if (!c.dialled && !gone && now < c.connect_by) {
            wait_for_first_frame(c);
        } else if (gone || now >= c.connect_by) {
            if (c.dial) {
                std::string message = !failure.empty() ? "route connect failed: " + failure
                                      : gone                ? std::string("route connect failed: connection refused or closed")
                                                            : std::string("route connection timed out");
                c.dial->reply.set_exception(std::make_exception_ptr(Error(message)));
                c.dial.reset();
            }
            q.close(0, "", [this](const QuicConnection::Packet& p) { send_datagram(p); });
            c.ended = true;
            return;
        }
        if (c.ended) return;
        // Bridged just now: what came with the first frame goes to the session at once.
        if (!c.queues) {
            flush(c);
            return;
        }
    }

    // The watcher: a passed deadline closes the connection with code 0 and its reason.
    {
        bool passed;
        {
            std::lock_guard<std::mutex> guard(c.queues->deadline->lock);
            passed = c.queues->deadline->poisoned || now >= c.queues->deadline->instant;
        }
        if (passed) {
            end_task(c, true);
            return;
        }
    }

    // Inbound pump: hand over what arrived while the queue has room; the stream's flow-control
    // window opens only as the session reads.
    for (Bytes& chunk : q.take_received()) c.pending.emplace_back(std::move(chunk));
    if (!c.inbound_done && !c.failed && q.peer_finished() && !q.has_received()) {
        // End of the peer's stream: nothing more to queue.
    }
    if (!c.inbound_done && (q.closed() || !q.failure().empty()) && !q.peer_finished()) {
        c.pending.emplace_back(Error("route read failed: " + q.close_description()));
        c.failed = true;
    }
    while (!c.pending.empty()) {
        if (c.queues->inbound.receiver_closed()) {
            c.pending.clear();
            c.inbound_done = true;
            break;
        }
        size_t length = 0;
        if (auto* chunk = std::get_if<Bytes>(&c.pending.front())) length = chunk->size();
        if (c.queues->inbound.try_push(c.pending.front()) != PushResult::ok) break;
        c.pending.pop_front();
        if (length) q.consumed(length);
    }
    if (c.pending.empty() && (q.peer_finished() || c.failed)) c.inbound_done = true;
    if (c.queues->inbound.receiver_closed()) c.inbound_done = true;

    // Outbound pump: take chunks while the connection can send them.
    for (;;) {
        size_t waiting = 0;
        for (size_t i = c.unsent_index; i < c.sent.size(); ++i) waiting += c.sent[i].size();
        if (waiting >= kMaxChunk || c.outbound_closed) break;
        bool closed = false;
        std::optional<Bytes> chunk = c.queues->outbound.try_pop(&closed);
        if (!chunk) {
            if (closed) c.outbound_closed = true;
            break;
        }
        if (chunk->empty()) continue;
        if (q.closed() || !q.failure().empty()) {
            end_task(c, false);  // a write to a gone connection fails the pair
            return;
        }
        c.sent.push_back(std::move(*chunk));
    }
    flush(c);

    bool outbound_done = c.outbound_closed && c.unsent_index == c.sent.size() &&
                         (q.all_acked() || q.closed() || !q.failure().empty());
    if (outbound_done && c.inbound_done) end_task(c, false);
}

void Loop::flush(Connection& c) {
    QuicConnection& q = *c.quic;
    // Gives the stream the unsent chunks; the bytes stay alive in `sent` until acknowledged.
    while (q.stream_writable() && c.unsent_index < c.sent.size()) {
        const Bytes& chunk = c.sent[c.unsent_index];
        size_t taken = q.write_stream(std::span<const uint8_t>(chunk).subspan(c.unsent_offset),
                                      [this](const QuicConnection::Packet& p) { send_datagram(p); });
        c.unsent_offset += taken;
        if (c.unsent_offset < chunk.size()) break;
        c.unsent_index++;
        c.unsent_offset = 0;
    }
    if (c.queues && c.outbound_closed && !c.fin_queued && c.unsent_index == c.sent.size() && q.stream_writable()) {
        q.finish_stream([this](const QuicConnection::Packet& p) { send_datagram(p); });
        c.fin_queued = true;
    }
    q.write_pending([this](const QuicConnection::Packet& p) { send_datagram(p); });
    // Frees acknowledged chunks.
    uint64_t acked = q.acked_offset();
    while (!c.sent.empty() && c.unsent_index > 0 && c.front_start + c.sent.front().size() <= acked) {
        c.front_start += c.sent.front().size();
        c.sent.pop_front();
        c.unsent_index--;
    }
}

void Loop::end_task(Connection& c, bool deadline) {
    if (c.ended) return;
    c.ended = true;
    if (c.queues) {
        c.queues->inbound.close_sender();
        c.queues->outbound.close_receiver();
    }
    c.quic->close(0, deadline ? kDeadlineReason : std::string_view(),
                  [this](const QuicConnection::Packet& p) { send_datagram(p); });
}

void Loop::remove_ended() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->ended) {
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

void Loop::arm_timer() {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    if (echo_server_) next = std::min(next, next_echo_);
    for (const auto& [key, peer] : peers_) next = std::min(next, std::max(peer.next_probe, Clock::now()));
    for (Connection& c : connections_) {
        next = std::min(next, c.quic->expiry());
        if (!c.queues) next = std::min(next, c.connect_by);
        if (c.queues) {
            std::lock_guard<std::mutex> guard(c.queues->deadline->lock);
            next = std::min(next, c.queues->deadline->instant);
        }
    }
    auto since = next.time_since_epoch();
    itimerspec spec{};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// ---- the handle ----

RouteHandle::~RouteHandle() {
    stop();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(thread_lock_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

void RouteHandle::stop() {
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> guard(stop_lock_);
        stop = std::move(stop_);
        stop_ = nullptr;
    }
    if (stop) stop();
}

std::unique_ptr<RouteStream> RouteHandle::dial(const DialTarget& target) {
    auto request = std::make_shared<DialRequest>();
    request->target = target;
    std::future<std::unique_ptr<RouteStream>> reply = request->reply.get_future();
    PushResult pushed = dials_->try_push(request);
    if (pushed == PushResult::full) throw Error("route dial queue full; retry later");
    if (pushed == PushResult::closed) throw Error("route endpoint is not running");
    dials_->notify();
    // The loop may have ended between the push and now: it answers every request it took, and
    // the queue's receiving end is closed only after the last one.
    try {
        return reply.get();
    } catch (const std::future_error&) {
        throw Error("route endpoint stopped before dialling");
    }
}

DialTarget dial_target(std::string_view route_address) {
    store::EndpointAddress address = store::parse_route_address(route_address);
    DialTarget target;
    target.id = address.id;
    for (const store::AddressEntry& e : address.entries) {
        if (e.kind == store::EntryKind::relay) target.relays.push_back(e.text);
        if (e.kind == store::EntryKind::ip) target.direct.push_back(e.text);
    }
    return target;
}

std::unique_ptr<RouteStream> RouteHandle::next_incoming() {
    std::lock_guard<std::mutex> guard(inbox_lock_);
    std::optional<std::unique_ptr<RouteStream>> stream = inbox_->pop_wait();
    if (!stream) throw Error("route endpoint closed");
    return std::move(*stream);
}

std::shared_ptr<RouteHandle> start_route_endpoint(std::string_view transport_secret_hex,
                                                  const EndpointOptions& options) {
    crypto::SecretBuffer secret = route_endpoint_key(transport_secret_hex);
    EndpointId id = endpoint_id_of(secret);

    sockaddr_storage local{};
    socklen_t local_length = 0;
    if (!parse_socket_address(options.bind, local, local_length)) {
        throw Error("route bind failed: invalid socket address " + options.bind);
    }
    int socket = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) throw Error("route bind failed", system_error("socket", errno));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), local_length) != 0) {
        int code = errno;
        ::close(socket);
        throw Error("route bind failed", system_error("bind", code));
    }
    local_length = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length);
    int event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);

    auto waker = std::make_shared<Waker>();
    waker->fd = event_fd;
    auto wake = [waker] { waker->wake(); };
    auto stopping = std::make_shared<std::atomic<bool>>(false);

    std::shared_ptr<RouteHandle> handle(new RouteHandle());
    handle->id_ = id;
    handle->local_ = format_socket_address(local);
    handle->dials_ = std::make_shared<DialChannel>(kQueueCapacity, wake);
    handle->inbox_ = std::make_shared<Channel<std::unique_ptr<RouteStream>>>(kQueueCapacity, wake);
    handle->stop_ = [stopping, waker] {
        stopping->store(true);
        waker->wake();
    };

    auto dials = handle->dials_;
    auto inbox = handle->inbox_;
    std::vector<std::string> candidates = options.relay ? std::vector<std::string>{*options.relay} : options.relays;
    auto answered = std::make_shared<std::string>();
    crypto::SecretBuffer relay_secret(secret.data(), secret.size());
    auto loop = std::make_shared<Loop>(std::move(secret), id, socket, local, local_length, waker, event_fd, timer_fd,
                                       dials, inbox, stopping, options.connect_timeout);
    loop->set_direct_paths(options.direct_paths);
    loop->set_relay_link_idle(options.relay_link_idle);
    loop->set_peer_relays(options.peer_relays);
    auto report = std::make_shared<std::promise<void>>();
    std::future<void> reported = report->get_future();
    auto readiness = options.readiness_limit;
    int family = local.ss_family;
    std::thread thread([loop, socket, family, event_fd, timer_fd, waker, dials, inbox, report, candidates, answered, readiness,
                        id, stopping, relay_secret = std::make_shared<crypto::SecretBuffer>(std::move(relay_secret))] {
        pthread_setname_np(pthread_self(), "vantrel-route");
        bool online = true;
        if (!candidates.empty()) {
            std::vector<uint8_t> leftover;
            bool refused = false;
            RelayLink link = connect_relay(candidates, *relay_secret, id, Clock::now() + readiness, *stopping,
                                           leftover, *answered, true, &refused);
            if (!link.open()) {
                online = false;
                report->set_exception(refused ? std::make_exception_ptr(RelayRefused())
                                              : std::make_exception_ptr(RelayUnreachable()));
            } else {
                loop->set_relay(std::move(link), std::move(leftover));
                loop->set_home_relay(*answered);
                if (std::optional<sockaddr_storage> echo = echo_server_of(*answered, family)) {
                    loop->set_echo_server(*echo, echo->ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                }
            }
        }
        if (online) {
            report->set_value();
            loop->run();
        }
        // Requests queued after the loop's last look are answered before the queue closes.
        for (auto& request : dials->close_receiver_take()) {
            request->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
        }
        inbox->close_sender();
        {
            std::lock_guard<std::mutex> guard(waker->lock);
            waker->fd = -1;
        }
        ::close(socket);
        ::close(event_fd);
        ::close(timer_fd);
    });
    if (reported.wait_for(options.start_limit) != std::future_status::ready) {
        handle->stop();
        thread.detach();
        throw Error("route endpoint did not become reachable in time", Error("timed out"));
    }
    try {
        reported.get();
    } catch (...) {
        handle->stop_ = nullptr;
        thread.join();
        throw;
    }
    handle->thread_ = std::move(thread);
    // The report came after the relay thread wrote `answered`.
    handle->relay_ = *answered;
    store::EndpointAddress own;
    own.id = id;
    if (!handle->relay_.empty()) {
        if (std::optional<store::AddressEntry> relay_entry = store::relay_entry(handle->relay_)) {
            own.entries.push_back(*relay_entry);
        }
    }
    // The direct addresses known now, as many as a typed peer address may carry.
    handle->address_ = store::format_route_address(own);
    for (const std::string& direct : direct_addresses(local)) {
        std::optional<store::AddressEntry> entry = store::ip_entry(direct);
        if (!entry) continue;
        own.entries.push_back(*entry);
        own.normalise();
        const std::string longer = store::format_route_address(own);
        if (longer.size() > network::kMaxPeerAddressBytes) break;
        handle->address_ = longer;
    }
    return handle;
}

}  // namespace vantrel::route
