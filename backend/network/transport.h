#pragma once
// The byte stream under every peer session and the length-prefixed frame that travels on it.
//
// A frame is a 4-byte big-endian length (1..65535) and that many payload bytes. A `Transport`
// is blocking and bounded by a deadline that only moves forward; `TcpTransport` wakes at least
// every slice (5 s) to re-read it, so a deadline moved by another holder is honoured promptly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantrel::network {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMaxFramePayload = 65535;

// The session protocol's times. One process-wide value: the defaults are the protocol's, unit
// tests shorten them.
struct SessionTimes {
    std::chrono::milliseconds tcp_initial{30'000};  // accepted and dialled TCP connections
    // An accepted connection waits this long at most for its first handshake message, before
    // it holds a session permit.
    std::chrono::milliseconds first_message{10'000};
    // From then on, the rest of the handshake and, for a peer that is not a paired device, the
    // way to showing it knows the pairing code: all a stranger is given before it holds a permit.
    std::chrono::milliseconds handshake{10'000};
    std::chrono::milliseconds pairing_initial{120'000};  // code-pairing dials
    std::chrono::milliseconds step{30'000};              // after the handshake
    std::chrono::milliseconds step_extension{120'000};
    std::chrono::milliseconds hard{1'200'000};
    std::chrono::milliseconds slice{5'000};    // longest single socket wait
    std::chrono::milliseconds connect{3'000};  // per resolved address
};
SessionTimes session_times();
void set_session_times(const SessionTimes& times);

// A deadline shared by a transport and whoever else must move it (the LAN session server).
struct SharedDeadline {
    explicit SharedDeadline(Clock::time_point at) : instant(at) {}
    std::mutex lock;
    Clock::time_point instant;
    bool poisoned = false;

    // Stores `at` if it is later; a poisoned deadline is left alone.
    void extend(Clock::time_point at);
    // Stores `at` whatever it is (the server's wait for its user).
    void store(Clock::time_point at);
};

class Transport {
public:
    virtual ~Transport() = default;
    // At least one byte, or 0 when the peer closed the stream.
    virtual size_t read(uint8_t* buffer, size_t size) = 0;
    // Some bytes (callers loop).
    virtual size_t write(const uint8_t* bytes, size_t size) = 0;
    virtual void flush() {}
    virtual void extend_deadline(Clock::time_point instant) = 0;
    // After a last message to a peer that may still be writing: ends this side and lets the
    // peer's bytes in flight arrive, so the peer reads that message instead of a reset.
    virtual void finish_after_last_message() {}
    // From another thread, while a read may wait: that read and every later one give the end of
    // the stream, so that the reading thread can be joined; writes go on. A transport that cannot
    // do so leaves the waiting read to end by itself (the peer's next bytes or the deadline).
    virtual void stop_reading() noexcept {}
};

// Loops `read` until `size` bytes have come; the end of the stream first is a failure.
void read_exact(Transport& transport, uint8_t* buffer, size_t size);
void write_all(Transport& transport, const uint8_t* bytes, size_t size);

// "invalid frame size" for a length of 0 or above 65535, before any payload is read.
Bytes read_frame(Transport& transport);
// "frame too large" above 65535 bytes, before anything is written.
void write_frame(Transport& transport, std::span<const uint8_t> payload);

class TcpTransport final : public Transport {
public:
    // `received`: bytes already taken off the socket (the listener's first frame), read first.
    TcpTransport(int socket, std::shared_ptr<SharedDeadline> deadline, Bytes received = {});
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    size_t read(uint8_t* buffer, size_t size) override;
    size_t write(const uint8_t* bytes, size_t size) override;
    void extend_deadline(Clock::time_point instant) override;
    void finish_after_last_message() override;
    void stop_reading() noexcept override;

    const std::shared_ptr<SharedDeadline>& deadline() const { return deadline_; }
    int socket() const { return socket_; }

private:
    int socket_;
    std::shared_ptr<SharedDeadline> deadline_;
    Bytes received_;
    size_t received_at_ = 0;
};

// Takes ownership of a connected socket (closed on failure): 5 s socket time-outs, no-delay,
// and a fresh deadline `initial` from now.
std::unique_ptr<TcpTransport> tcp_transport(int socket, std::chrono::milliseconds initial, Bytes received = {});
// The time left, at most one slice: "session deadline unavailable" (poisoned) or
// "TCP session deadline exceeded".
std::chrono::milliseconds set_tcp_socket_deadline(SharedDeadline& deadline);

// "<what>: <the system's text> (os error N)".
Error socket_failure(std::string_view what, int code);

// host:port (a name or a literal address; IPv6 in brackets). At most the first 8 resolved
// addresses, each with a 3 s connect; the last failure when none answers.
int connect_tcp(std::string_view address);
std::unique_ptr<Transport> dial_direct_tcp(std::string_view address);

}  // namespace vantrel::network
