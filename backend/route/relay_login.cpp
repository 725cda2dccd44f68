/*
 * Finds a relay that will take the endpoint and returns the logged-in byte stream. connect_relay
 * goes through the candidates that parse, in order, and gives each one attempt per round; an
 * attempt runs connect, TLS, upgrade, challenge, signature and welcome in that order over one
 * RelayLink, against the caller's deadline. One input buffer serves the whole attempt, since a
 * single read can carry bytes of a later step; what is left in it at the end goes to the caller.
 * The echo address lookup stands apart and keeps no state.
 */
#include "route/relay_login.h"

#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <thread>

#include "http/url.h"
#include "route/paths.h"
#include "route/relay_protocol.h"

namespace vantrel::route {
namespace {

// Waits for `events` on `fd` until `deadline`; false when the time is up.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    // Polls in slices of at most a second and measures the time left anew each time, so an
    // interrupted poll neither fails the wait nor lengthens it. With 2500 ms left the slices are
    // 1000, 1000 and about 500 ms. True can also mean an error or hang-up on the socket, which the
    // caller's next call on it reports.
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
RelayLink try_relay(const http::Url& url, const crypto::SecretBuffer& secret, const EndpointId& id, Clock::time_point deadline,
                    std::vector<uint8_t>& leftover, bool& refused) {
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
        // A non-blocking connect usually ends in EINPROGRESS; the socket turning writable says
        // only that it finished, and SO_ERROR says whether it succeeded. On failure the next
        // address gets what remains of the deadline.
        if ((rc == 0 || errno == EINPROGRESS) && wait_for(fd, POLLOUT, deadline) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) return RelayLink();
    // From here the link owns the socket, so each early return below closes it through the
    // destructor. fd is kept only for polling.
    RelayLink link(fd);
    if (url.scheme == "https" && !link.start_tls(url.host, deadline)) return RelayLink();
    auto send_all = [&](const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // After EAGAIN the same position is offered again, which RelayLink::send relies on
            // when it finishes a partly sent TLS record and returns that record's size.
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
        // Only the head and its blank line go; a challenge that arrived in the same read stays for
        // next_frame.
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
            // libsodium signs with the 64-byte key expanded from the seed in secret. The public
            // key written here is not used: id goes into the login frame as given, so it must
            // belong to this seed or the relay's signature check fails.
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
    // These bytes have already left the link, so the caller must parse them before anything it
    // receives.
    leftover.assign(in.begin() + static_cast<long>(start), in.end());
    return link;
}

}  // namespace

std::optional<sockaddr_storage> echo_server_of(const std::string& relay_url, int family) {
    std::optional<http::Url> url = http::parse_http_url(relay_url);
    if (!url) return std::nullopt;
    std::string host = url->host;
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = family;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(kEchoPort).c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    sockaddr_storage out{};
    std::memcpy(&out, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof out));
    ::freeaddrinfo(found);
    return out;
}

RelayLink connect_relay(const std::vector<std::string>& candidates, const crypto::SecretBuffer& secret, const EndpointId& id,
                        Clock::time_point deadline, const std::atomic<bool>& stopping, std::vector<uint8_t>& leftover,
                        std::string& answered, bool rounds, bool* refused) {
    std::vector<http::Url> urls;
    // A candidate that does not parse is skipped; with none left the call returns at once,
    // whatever the deadline.
    for (const std::string& text : candidates)
        if (std::optional<http::Url> url = http::parse_http_url(text)) urls.push_back(*url);
    if (urls.empty()) return RelayLink();
    // stopping is looked at between attempts, not inside one, so a stop takes effect when the
    // attempt in progress ends.
    while (Clock::now() < deadline && !stopping.load()) {
        for (const http::Url& url : urls) {
            if (Clock::now() >= deadline || stopping.load()) break;
            bool said_no = false;
            RelayLink link = try_relay(url, secret, id, deadline, leftover, said_no);
            // Only set, never cleared: a refusal by one relay stands even if a later one answers,
            // so the caller starts it at false.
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

}  // namespace vantrel::route
