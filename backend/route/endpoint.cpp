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
#include "route/quic.h"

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

bool parse_socket_address(std::string_view text, sockaddr_storage& out, socklen_t& length) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = std::string(text.substr(1, close - 1));
        port = std::string(text.substr(close + 2));
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = std::string(text.substr(0, colon));
        port = std::string(text.substr(colon + 1));
    }
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
    unsigned long number = std::stoul(port);
    if (number > 65535) return false;
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(number));
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(number));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

std::string format_socket_address(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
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

    void run();

private:
    void receive();
    void take_dials();
    void service(Connection& c);
    void bridge(Connection& c);
    void end_task(Connection& c, bool deadline);
    void flush(Connection& c);
    void send_datagram(const QuicConnection::Packet& packet);
    void arm_timer();
    void remove_ended();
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
};

void Loop::send_datagram(const QuicConnection::Packet& packet) {
    ::sendto(socket_, packet.bytes.data(), packet.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&packet.to),
             packet.to_length);
}

void Loop::run() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {socket_, event_fd_, timer_fd_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    while (!stopping_->load()) {
        epoll_event events[4];
        int n = ::epoll_wait(epoll, events, 4, 1000);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == event_fd_ || events[i].data.fd == timer_fd_) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(events[i].data.fd, &count, sizeof count);
            }
        }
        receive();
        take_dials();
        for (Connection& c : connections_) service(c);
        remove_ended();
        arm_timer();
    }
    // Stopping: every session ends, its blocking side sees the queues close.
    for (Connection& c : connections_) {
        if (c.dial) {
            c.dial->reply.set_exception(std::make_exception_ptr(Error("route endpoint is not running")));
            c.dial.reset();
        }
        if (!c.ended) end_task(c, false);
    }
    connections_.clear();
    ::close(epoll);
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
        std::optional<std::string> cid = QuicConnection::destination_cid(datagram);
        if (!cid) continue;
        auto found = by_cid_.find(*cid);
        Connection* c = nullptr;
        if (found != by_cid_.end()) {
            c = found->second;
        } else {
            std::unique_ptr<QuicConnection> quic = QuicConnection::accept(tls_, datagram, local_, local_length_, from,
                                                                          from_length);
            if (!quic) continue;
            Connection& fresh = connections_.emplace_back();
            fresh.quic = std::move(quic);
            fresh.connect_by = Clock::now() + connect_timeout_;
            c = &fresh;
        }
        if (c->ended) continue;
        c->quic->receive(datagram, from, from_length);
        for (const std::string& id : c->quic->take_new_cids()) by_cid_[id] = c;
    }
}

void Loop::take_dials() {
    for (;;) {
        std::optional<std::shared_ptr<RouteHandle::DialRequest>> request = dials_->try_pop();
        if (!request) return;
        auto dial = *request;
        sockaddr_storage to{};
        socklen_t to_length = 0;
        bool found = false;
        for (const std::string& address : dial->target.direct) {
            if (parse_socket_address(address, to, to_length)) {
                found = true;
                break;
            }
        }
        if (!found) {
            dial->reply.set_exception(
                std::make_exception_ptr(Error("route connect failed: the address names no reachable path")));
            continue;
        }
        try {
            Connection& c = connections_.emplace_back();
            c.quic = QuicConnection::dial(tls_, dial->target.id, local_, local_length_, to, to_length);
            c.dialled = true;
            c.dial = dial;
            c.connect_by = Clock::now() + connect_timeout_;
            for (const std::string& id : c.quic->take_new_cids()) by_cid_[id] = &c;
        } catch (const std::exception& e) {
            connections_.back().ended = true;
            dial->reply.set_exception(std::make_exception_ptr(Error(std::string("route connect failed: ") + e.what())));
        }
    }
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
        } else if (!c.dialled && q.stream_opened() && !gone) {
            bridge(c);
        } else if (gone || now >= c.connect_by) {
            if (c.dial) {
                std::string why = !failure.empty() ? failure : gone ? "connection closed" : "timed out";
                c.dial->reply.set_exception(std::make_exception_ptr(Error("route connect failed: " + why)));
                c.dial.reset();
            }
            q.close(0, "", [this](const QuicConnection::Packet& p) { send_datagram(p); });
            c.ended = true;
            return;
        }
        flush(c);
        return;
    }
    if (c.ended) return;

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
        throw Error("route endpoint is not running");
    }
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
    auto loop = std::make_shared<Loop>(std::move(secret), id, socket, local, local_length, waker, event_fd, timer_fd,
                                       dials, inbox, stopping, options.connect_timeout);
    handle->thread_ = std::thread([loop, socket, event_fd, timer_fd, waker, dials, inbox] {
        pthread_setname_np(pthread_self(), "vantrel-route");
        loop->run();
        // Requests queued after the loop's last look are answered before the queue closes.
        for (auto& request : dials->close_receiver_take()) {
            request->reply.set_exception(std::make_exception_ptr(Error("route endpoint is not running")));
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
    return handle;
}

}  // namespace vantrel::route
