/*
 * Moves bytes over TCP sockets under a deadline and cuts them into length-prefixed frames. A
 * caller dials an address or hands over a connected socket, and the deadline of the resulting
 * transport starts running at once; the frame functions then loop over its partial reads and
 * writes. Reads and writes wait in slices and look at the shared deadline before each one, so
 * another holder can move it while a thread is blocked. The process-wide times are copied out
 * under a mutex, and a new slice length reaches running transports too.
 */
#include "network/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace vantrel::network {
namespace {

std::mutex times_lock;
SessionTimes current_times;

// The kernel takes a zero time-out as waiting without limit, so anything under 1 ms is raised to 1
// ms. 1500 ms becomes 1 s and 500000 µs.
void set_timeout(int socket, int option, std::chrono::milliseconds duration) {
    if (duration < std::chrono::milliseconds(1)) duration = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
    if (setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) != 0) throw socket_failure("socket option", errno);
}

// Frames go out as two sends, header then payload; with Nagle's algorithm on, a small payload
// could be held until the peer acknowledged the header.
void set_nodelay(int socket) {
    const int one = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) throw socket_failure("socket option", errno);
}

}  // namespace

Error socket_failure(std::string_view what, int code) {
    return Error(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

SessionTimes session_times() {
    std::lock_guard guard(times_lock);
    return current_times;
}

void set_session_times(const SessionTimes& times) {
    std::lock_guard guard(times_lock);
    current_times = times;
}

void SharedDeadline::extend(Clock::time_point at) {
    std::lock_guard guard(lock);
    if (!poisoned && at > instant) instant = at;
}

void SharedDeadline::store(Clock::time_point at) {
    std::lock_guard guard(lock);
    if (!poisoned) instant = at;
}

void read_exact(Transport& transport, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const size_t n = transport.read(buffer + got, size - got);
        if (n == 0) throw Error("unexpected end of stream");
        got += n;
    }
}

void write_all(Transport& transport, const uint8_t* bytes, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const size_t n = transport.write(bytes + sent, size - sent);
        if (n == 0) throw Error("failed to write whole buffer");
        sent += n;
    }
}

Bytes read_frame(Transport& transport) {
    uint8_t header[4];
    read_exact(transport, header, 4);
    const uint32_t length =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    // Checked before the buffer is made, so four bytes from a peer cannot ask for up to 4 GiB. The
    // header 00 00 00 20 gives 32; 00 01 00 00 gives 65536 and is refused.
    if (length == 0 || length > kMaxFramePayload) throw Error("invalid frame size");
    Bytes payload(length);
    read_exact(transport, payload.data(), length);
    return payload;
}

void write_frame(Transport& transport, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxFramePayload) throw Error("frame too large");
    const auto length = static_cast<uint32_t>(payload.size());
    const uint8_t header[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    write_all(transport, header, 4);
    write_all(transport, payload.data(), payload.size());
}

TcpTransport::TcpTransport(int socket, std::shared_ptr<SharedDeadline> deadline, Bytes received)
    : socket_(socket), deadline_(std::move(deadline)), received_(std::move(received)) {}

TcpTransport::~TcpTransport() {
    if (socket_ >= 0) ::close(socket_);
}

void TcpTransport::finish_after_last_message() {
    // Closing with the peer's unread bytes in the buffer sends a reset, and a peer still writing
    // its first request then sees a broken pipe, not the answer. Half a second and 1 MiB at most.
    if (socket_ < 0 || ::shutdown(socket_, SHUT_WR) != 0) return;
    // Short waits bring the loop back to its clock: with a silent peer, about five of them pass
    // before the 500 ms are over.
    const timeval wait{0, 100'000};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto end = Clock::now() + std::chrono::milliseconds(500);
    uint8_t sink[16384];
    size_t drained = 0;
    while (Clock::now() < end && drained < (1u << 20)) {
        const ssize_t n = ::recv(socket_, sink, sizeof sink, 0);
        if (n > 0) {
            drained += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
    }
}

// Computes the wait; the caller puts it on the socket. With 7.2 s left and a 5 s slice it gives 5
// s, then about 2.2 s, then throws. Rounding up turns 0.4 ms into 1 ms, so a deadline still ahead
// is not taken for a passed one. times_lock is taken inside the deadline's lock, so the opposite
// order could deadlock.
std::chrono::milliseconds set_tcp_socket_deadline(SharedDeadline& deadline) {
    std::lock_guard guard(deadline.lock);
    if (deadline.poisoned) throw Error("session deadline unavailable");
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.instant - Clock::now());
    if (remaining <= std::chrono::milliseconds(0)) throw Error("TCP session deadline exceeded");
    return std::min(remaining, session_times().slice);
}

size_t TcpTransport::read(uint8_t* buffer, size_t size) {
    // Bytes taken off the socket earlier are given first, without a look at the deadline. The
    // count may be short of the request; read_exact comes back for the rest.
    if (received_at_ < received_.size() && size > 0) {
        const size_t n = std::min(size, received_.size() - received_at_);
        std::memcpy(buffer, received_.data() + received_at_, n);
        received_at_ += n;
        return n;
    }
    for (;;) {
        const auto wait = set_tcp_socket_deadline(*deadline_);
        set_timeout(socket_, SO_RCVTIMEO, wait);
        const ssize_t n = ::recv(socket_, buffer, size, 0);
        if (n >= 0) return static_cast<size_t>(n);
        // The end of a slice or a signal is no failure: the next round works out the time left
        // again and throws once there is none.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        throw socket_failure("read", errno);
    }
}

size_t TcpTransport::write(const uint8_t* bytes, size_t size) {
    for (;;) {
        const auto wait = set_tcp_socket_deadline(*deadline_);
        set_timeout(socket_, SO_SNDTIMEO, wait);
        // Without MSG_NOSIGNAL, sending to a peer that has closed could raise SIGPIPE, which ends
        // the process by default; this way it comes back as EPIPE.
        const ssize_t n = ::send(socket_, bytes, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        throw socket_failure("write", errno);
    }
}

void TcpTransport::extend_deadline(Clock::time_point instant) { deadline_->extend(instant); }

void TcpTransport::stop_reading() noexcept {
    // A receive waiting on the socket returns at once with the end of the stream.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RD);
}

std::unique_ptr<TcpTransport> tcp_transport(int socket, std::chrono::milliseconds initial, Bytes received) {
    try {
        const auto slice = session_times().slice;
        set_timeout(socket, SO_RCVTIMEO, slice);
        set_timeout(socket, SO_SNDTIMEO, slice);
        set_nodelay(socket);
    } catch (...) {
        ::close(socket);
        throw;
    }
    return std::make_unique<TcpTransport>(socket, std::make_shared<SharedDeadline>(Clock::now() + initial), std::move(received));
}

namespace {

// Non-blocking connect bounded by `timeout`; the socket is left blocking.
int connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, int& failure) {
    const int s = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (s < 0) {
        failure = errno;
        return -1;
    }
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (rc == 0) {
            failure = ETIMEDOUT;
            ::close(s);
            return -1;
        }
        // Writable means that the attempt has ended, not that it succeeded. SO_ERROR holds the
        // outcome, which goes into errno so that the check below serves immediate and delayed
        // failures alike.
        int err = 0;
        socklen_t len = sizeof err;
        if (rc < 0) err = errno;
        else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        rc = err == 0 ? 0 : -1;
        errno = err;
    }
    if (rc != 0) {
        failure = errno;
        ::close(s);
        return -1;
    }
    // The transport's time-outs act on blocking sockets; left non-blocking, a read with no data
    // would get EAGAIN at once and spin until the deadline.
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

}  // namespace

int connect_tcp(std::string_view address) {
    // The last colon counts, since IPv6 addresses contain their own: "[::1]:80" splits into
    // "[::1]" and "80", and the brackets come off below because getaddrinfo does not accept them.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) throw Error("invalid socket address");
    std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) throw Error(std::string("failed to lookup address information: ") + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, freeaddrinfo);
    const SessionTimes times = session_times();
    int failure = 0;
    int tried = 0;
    // Each address gets the full connect time, so eight at 3 s can take 24 s; failure keeps the
    // latest errno.
    for (addrinfo* ai = list; ai && tried < 8; ai = ai->ai_next, ++tried) {
        const int s = connect_one(*ai, times.connect, failure);
        if (s < 0) continue;
        try {
            set_timeout(s, SO_RCVTIMEO, times.slice);
            set_timeout(s, SO_SNDTIMEO, times.slice);
            set_nodelay(s);
        } catch (...) {
            ::close(s);
            throw;
        }
        return s;
    }
    if (tried == 0) throw Error("address did not resolve");
    throw socket_failure("connect", failure);
}

std::unique_ptr<Transport> dial_direct_tcp(std::string_view address) {
    // The transport's deadline starts after this returns, so time spent connecting is not taken
    // from tcp_initial.
    const int s = connect_tcp(address);
    return tcp_transport(s, session_times().tcp_initial);
}

}  // namespace vantrel::network
