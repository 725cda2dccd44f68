#pragma once
// The Internet route's endpoint: one thread, "vantrel-route", runs an event loop that owns the
// UDP socket, the timers and every QUIC connection (ngtcp2 is not thread-safe). Blocking code
// reaches it only through the bounded queues of a `RouteHandle` and of each `RouteStream`.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "crypto/secret.h"
#include "base/error.h"
#include "network/sync.h"
#include "network/transport.h"
#include "network/waiting.h"
#include "route/channel.h"

namespace vantrel::route {

using network::Bytes;
using network::Clock;
using network::SharedDeadline;
using EndpointId = std::array<uint8_t, 32>;

inline constexpr size_t kQueueCapacity = 8;
// Live sessions each way: dialled ones and accepted ones are counted apart. An accepted
// connection counts only once it is admitted (its peer has shown who it is, see
// `admit_route_session`); until its first frame has come whole it waits, bounded as the LAN
// listener's connections are (network/waiting.h), and from then on until it is admitted it is in
// its acceptor's handshake stage, of which this many may be bridged at once.
inline constexpr size_t kSessionLimit = 8;
inline constexpr size_t kHandshakingLimit = network::kHandshakingTotal + kQueueCapacity;
inline constexpr size_t kMaxChunk = 65536;
inline constexpr std::string_view kAlpn = "vantrel/mesh/1";
inline constexpr std::string_view kDeadlineReason = "session deadline exceeded";

// The 32-byte endpoint secret of a transport secret (64 hex digits, either case): SHA-256 of
// "vantrel/route-endpoint/1", a zero byte and the secret. The hex decoder's error otherwise.
crypto::SecretBuffer route_endpoint_key(std::string_view transport_secret_hex);
// The Ed25519 public key (the endpoint id) of an endpoint secret.
EndpointId endpoint_id_of(const crypto::SecretBuffer& endpoint_secret);

// What the peer sent: a chunk, or the failure of the peer's side.
using InboundItem = std::variant<Bytes, Error>;

// Shared by a `RouteStream` and its connection's state on the loop.
struct StreamQueues {
    StreamQueues(std::function<void()> wake, Clock::time_point deadline_at)
        : outbound(kQueueCapacity, wake),
          inbound(kQueueCapacity, wake),
          deadline(std::make_shared<SharedDeadline>(deadline_at)) {}
    Channel<Bytes> outbound;
    Channel<InboundItem> inbound;
    std::shared_ptr<SharedDeadline> deadline;
    // An accepted session counts against the accepted limit only once it is admitted.
    std::atomic<bool> admitted{false};
    // Raised by `cut_route_session`; the loop then closes the connection.
    std::atomic<bool> cut{false};
};

// From any thread, also while the session's read or write waits: its reads give the end of the
// stream, its writes fail with "route session closed", and the loop closes the connection.
void cut_route_session(StreamQueues& queues);
// The accepted session's peer has shown who it is: it counts as a live session from now on.
void admit_route_session(StreamQueues& queues);

// The blocking side of one route session: one bidirectional QUIC stream.
class RouteStream final : public network::Transport {
public:
    RouteStream(std::shared_ptr<StreamQueues> queues, EndpointId peer, std::string remote = {})
        : queues_(std::move(queues)), peer_(peer), remote_(std::move(remote)) {}
    ~RouteStream() override;
    RouteStream(const RouteStream&) = delete;
    RouteStream& operator=(const RouteStream&) = delete;

    size_t read(uint8_t* buffer, size_t size) override;
    size_t write(const uint8_t* bytes, size_t size) override;
    void extend_deadline(Clock::time_point instant) override;
    // A read waiting on the queue returns the end of the stream at once, as does every later
    // one; what the peer sends from then on is dropped, and writes go on.
    void stop_reading() noexcept override;

    // The endpoint id the peer proved in the TLS handshake.
    const EndpointId& peer() const { return peer_; }
    // Whom an accepted session came from: "endpoint …" for a peer carried by a relay (or known
    // by its probes), else its IP address. Empty for a dialled one.
    const std::string& remote() const { return remote_; }
    // What other threads hold to cut or admit the session (`cut_route_session`,
    // `admit_route_session`), which outlives the stream.
    const std::shared_ptr<StreamQueues>& queues() const { return queues_; }
    // The session deadline, for a server that must move it while its user is asked.
    std::shared_ptr<SharedDeadline> deadline() const { return queues_->deadline; }

private:
    std::shared_ptr<StreamQueues> queues_;
    EndpointId peer_;
    std::string remote_;
    Bytes buffer_;
    size_t position_ = 0;
    std::atomic<bool> reading_stopped_{false};
};

// Where a dial goes: the peer's id and its direct UDP addresses ("ip:port", "[v6]:port").
struct DialTarget {
    EndpointId id{};
    std::vector<std::string> direct;
    // Relays through which the peer is reached; the home relay carries the session when no
    // direct address is given.
    std::vector<std::string> relays;
};

// The start could not reach the relay in time; callers tell it apart from other failures.
class RelayUnreachable : public Error {
public:
    RelayUnreachable() : Error("no route relay answered within 30 s") {}

protected:
    explicit RelayUnreachable(std::string message) : Error(std::move(message)) {}
};

// The trust file named by VANTREL_EXTRA_CA cannot be used for an https relay: its text says why,
// in the interface's language, and is what the operator sees. Raised before any relay is tried.
class RelayTrustUnusable : public Error {
public:
    explicit RelayTrustUnusable(const Error& reason) : Error(reason.what(), reason) {}
};

// The relay was reached but would not take this endpoint in time: it was full, or it refused
// the login (its address had its share). Not the network's doing.
class RelayRefused : public RelayUnreachable {
public:
    RelayRefused() : RelayUnreachable("route relay is full or refused this endpoint") {}
};

struct EndpointOptions {
    // The local UDP address bound ("127.0.0.1:0" picks a port).
    std::string bind = "0.0.0.0:0";
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds start_limit{35'000};
    std::chrono::milliseconds readiness_limit{30'000};
    // The home relay's serialised URL ("http://host:port/path"); none: the first of `relays`
    // that answers, and with none of those either, direct paths only.
    std::optional<std::string> relay;
    std::vector<std::string> relays;
    // False: no probes and no candidates, so every peer stays on the relay (or on the plain
    // direct address dialled).
    bool direct_paths = true;
    // A link opened at a dialled peer's own relay closes after this long with no session or
    // dial on it.
    std::chrono::milliseconds relay_link_idle{60'000};
    // False: dials go only through the home relay (or direct), never through a peer's own relay;
    // an operator who sets a relay gets exactly that one.
    bool peer_relays = true;
};

class Loop;

class RouteHandle {
public:
    ~RouteHandle();
    RouteHandle(const RouteHandle&) = delete;
    RouteHandle& operator=(const RouteHandle&) = delete;

    const EndpointId& id() const { return id_; }
    // The local UDP address the endpoint listens on.
    const std::string& local_address() const { return local_; }
    // The home relay's URL, empty without one.
    const std::string& relay() const { return relay_; }
    // "route:…": this endpoint's id, its home relay and its direct address when bound to one.
    const std::string& address() const { return address_; }

    // Queues a dial without waiting, then blocks for its outcome: "route dial queue full; retry
    // later", "route endpoint is not running", "route connect failed: …", "route stream failed: …".
    std::unique_ptr<RouteStream> dial(const DialTarget& target);
    // The next session a peer opened: "route endpoint closed" once the route has ended.
    std::unique_ptr<RouteStream> next_incoming();
    // Tells the route thread to stop; a second call does nothing.
    void stop();

    struct DialRequest;

private:
    friend std::shared_ptr<RouteHandle> start_route_endpoint(std::string_view, const EndpointOptions&);
    RouteHandle() = default;

    EndpointId id_{};
    std::string local_;
    std::string relay_;
    std::string address_;
    std::shared_ptr<Channel<std::shared_ptr<DialRequest>>> dials_;
    std::shared_ptr<Channel<std::unique_ptr<RouteStream>>> inbox_;
    std::mutex inbox_lock_;
    std::mutex stop_lock_;
    std::function<void()> stop_;
    std::mutex thread_lock_;
    std::thread thread_;
    friend class Loop;
};

// The dial target a route address names: "not a route address" and the reader's errors.
DialTarget dial_target(std::string_view route_address);

// The Internet route as the synchronisation and pairing code dial it.
class RouteDialer final : public network::Dialer {
public:
    explicit RouteDialer(std::shared_ptr<RouteHandle> route) : route_(std::move(route)) {}
    std::unique_ptr<network::Transport> dial(std::string_view address) override { return route_->dial(dial_target(address)); }
    std::string_view kind() const override { return "route"; }

private:
    std::shared_ptr<RouteHandle> route_;
};

// Starts "vantrel-route" and waits for it to come up (at most `start_limit`).
std::shared_ptr<RouteHandle> start_route_endpoint(std::string_view transport_secret_hex, const EndpointOptions& options = {});

}  // namespace vantrel::route
