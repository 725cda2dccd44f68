/*
 * Starts the route's thread and gives blocking callers their way to it. The start derives the
 * endpoint's key and id, binds the UDP socket and passes them to a `Loop` on a new thread, which
 * logs in at a relay if one is named and reports the outcome through a promise before it runs.
 * Dials go to that thread through one bounded queue and are answered through futures; accepted
 * sessions come back through a second. Stopping raises a shared flag and wakes the loop, after
 * which the thread answers leftover dials and closes its own descriptors.
 */
#include "route/endpoint.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "crypto/keys.h"
#include "http/fetch.h"
#include "store/route_address.h"
#include "route/loop.h"
#include "route/paths.h"
#include "route/relay_login.h"

namespace vantrel::route {
namespace {

// Takes the code as an argument because later calls may change `errno`. Code 98 from "bind" reads
// "bind: Address already in use (os error 98)" on Linux.
Error system_error(std::string_view what, int code) {
    return Error(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

}  // namespace

crypto::SecretBuffer route_endpoint_key(std::string_view transport_secret_hex) {
    crypto::SecretBuffer secret = crypto::parse_secret_key(transport_secret_hex);
    static constexpr std::string_view tag = "vantrel/route-endpoint/1";
    crypto::SecretBuffer out(32);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(tag.data()), tag.size());
    // The zero byte marks where the tag ends, so a longer tag can never run into the secret's
    // bytes and give the same hash input.
    const uint8_t zero = 0;
    crypto_hash_sha256_update(&state, &zero, 1);
    crypto_hash_sha256_update(&state, secret.data(), secret.size());
    crypto_hash_sha256_final(&state, out.data());
    // The hash state buffers its input, the secret included, so it is wiped before the stack is
    // reused.
    sodium_memzero(&state, sizeof state);
    return out;
}

EndpointId endpoint_id_of(const crypto::SecretBuffer& endpoint_secret) {
    EndpointId id{};
    // libsodium also writes the full signing key, which is not needed here; a `SecretBuffer` holds
    // it for the call. The seed is read as 32 bytes with no length check, so `endpoint_secret`
    // must be that long.
    crypto::SecretBuffer full(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(id.data(), full.data(), endpoint_secret.data());
    return id;
}

// ---- the handle ----

RouteHandle::~RouteHandle() {
    // Must come before the join, which would otherwise wait for a loop nobody told to end. After a
    // failed start `thread_` was never set, and nothing is joined.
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
        // A moved-from `std::function` has no specified content, so it is emptied explicitly; that
        // makes a second call find nothing to do. The callback itself runs outside the lock.
        stop_ = nullptr;
    }
    if (stop) stop();
}

std::unique_ptr<RouteStream> RouteHandle::dial(const DialTarget& target) {
    auto request = std::make_shared<DialRequest>();
    request->target = target;
    std::future<std::unique_ptr<RouteStream>> reply = request->reply.get_future();
    // Never waits for room: with 8 dials queued and not yet taken, the ninth fails at once.
    PushResult pushed = dials_->try_push(request);
    if (pushed == PushResult::full) throw Error("route dial queue full; retry later");
    if (pushed == PushResult::closed) throw Error("route endpoint is not running");
    // `try_push` wakes only threads waiting on the channel itself, so the event loop has to be
    // woken separately.
    dials_->notify();
    // The loop may have ended between the push and now: it answers every request it took, and
    // the queue's receiving end is closed only after the last one.
    try {
        return reply.get();
    } catch (const std::future_error&) {
        // Reached when a request is destroyed with its promise unset. Errors the loop did set are
        // rethrown by `get()` and pass through unchanged.
        throw Error("route endpoint stopped before dialling");
    }
}

DialTarget dial_target(std::string_view route_address) {
    store::EndpointAddress address = store::parse_route_address(route_address);
    DialTarget target;
    target.id = address.id;
    for (const store::AddressEntry& e : address.entries) {
        // Order is kept, and entries of any other kind are ignored.
        if (e.kind == store::EntryKind::relay) target.relays.push_back(e.text);
        if (e.kind == store::EntryKind::ip) target.direct.push_back(e.text);
    }
    return target;
}

std::unique_ptr<RouteStream> RouteHandle::next_incoming() {
    // Held through the wait, so with several callers one waits on the queue and the others on this
    // lock.
    std::lock_guard<std::mutex> guard(inbox_lock_);
    std::optional<std::unique_ptr<RouteStream>> stream = inbox_->pop_wait();
    if (!stream) throw Error("route endpoint closed");
    return std::move(*stream);
}

std::shared_ptr<RouteHandle> start_route_endpoint(std::string_view transport_secret_hex, const EndpointOptions& options) {
    crypto::SecretBuffer secret = route_endpoint_key(transport_secret_hex);
    EndpointId id = endpoint_id_of(secret);
    // An https relay's trust file is read here first, so that one that cannot be used (a device,
    // a pipe, far too large) is told at once rather than as a relay that never answered.
    std::vector<std::string> tried = options.relay ? std::vector<std::string>{*options.relay} : options.relays;
    if (std::any_of(tried.begin(), tried.end(), [](const std::string& r) { return r.rfind("https:", 0) == 0; })) {
        try {
            // Called only for the error it may throw; the text is dropped.
            http::extra_ca_text();
        } catch (const Error& e) {
            throw RelayTrustUnusable(e);
        }
    }

    sockaddr_storage local{};
    socklen_t local_length = 0;
    if (!parse_socket_address(options.bind, local, local_length)) {
        throw Error("route bind failed: invalid socket address " + options.bind);
    }
    int socket = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) throw Error("route bind failed", system_error("socket", errno));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), local_length) != 0) {
        // Saved first, because `close` may overwrite `errno`.
        int code = errno;
        ::close(socket);
        throw Error("route bind failed", system_error("bind", code));
    }
    // `getsockname` takes the buffer's size here and returns the address's. It replaces a
    // requested port 0 with the port the system picked.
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
        // The flag is set before the wake, so the woken loop finds it raised.
        stopping->store(true);
        waker->wake();
    };

    auto dials = handle->dials_;
    auto inbox = handle->inbox_;
    std::vector<std::string> candidates = options.relay ? std::vector<std::string>{*options.relay} : options.relays;
    auto answered = std::make_shared<std::string>();
    // A second copy for the relay login, since the next statement moves `secret` into the loop.
    crypto::SecretBuffer relay_secret(secret.data(), secret.size());
    auto loop = std::make_shared<Loop>(std::move(secret), id, socket, local, local_length, waker, event_fd, timer_fd, dials,
                                       inbox, stopping, options.connect_timeout);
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
            RelayLink link = connect_relay(candidates, *relay_secret, id, Clock::now() + readiness, *stopping, leftover,
                                           *answered, true, &refused);
            if (!link.open()) {
                // Only `run()` is skipped; the clean-up below still happens, so a failed login
                // closes the descriptors too.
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
            // Must precede `run()`, which lasts as long as the route does; the starter would
            // otherwise wait until its limit.
            report->set_value();
            loop->run();
        }
        // Requests queued after the loop's last look are answered before the queue closes.
        for (auto& request : dials->close_receiver_take()) {
            request->reply.set_exception(std::make_exception_ptr(Error("route endpoint stopped before dialling")));
        }
        // Sessions already queued can still be taken; `next_incoming` reports the end only after
        // the last one.
        inbox->close_sender();
        {
            std::lock_guard<std::mutex> guard(waker->lock);
            // The channels and the handle can keep the waker longer than this thread lives. Its
            // descriptor is withdrawn before the close, because the system may give that number to
            // another file at once.
            waker->fd = -1;
        }
        ::close(socket);
        ::close(event_fd);
        ::close(timer_fd);
    });
    // By default the login gets 30 s and this wait 35 s, so a silent relay is normally reported by
    // its own error first.
    if (reported.wait_for(options.start_limit) != std::future_status::ready) {
        handle->stop();
        // Joining could block for as long as the thread is stuck. It shares ownership of what it
        // uses and closes the descriptors itself, so it can finish alone.
        thread.detach();
        throw Error("route endpoint did not become reachable in time", Error("timed out"));
    }
    try {
        reported.get();
    } catch (...) {
        // The thread is already ending, so the handle has nothing left to stop, and the join is
        // short.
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
    // Adds one address at a time and keeps the last text that fits. The id, with the relay if
    // there is one, was stored before the loop, so the address is usable even when no direct one
    // is added.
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
