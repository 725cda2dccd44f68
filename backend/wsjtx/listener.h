#pragma once
// The WSJT-X listener of one logbook: the bound UDP socket, the thread "vantrel-wsjtx" that
// reads datagrams from this machine's programs, and its start and restart under the slot lock.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <string>

#include "logbooks/state.h"
#include "store/projection_port.h"
#include "store/store.h"
#include "wsjtx/settings.h"

namespace vantrel::wsjtx {

inline constexpr std::chrono::milliseconds kReceiveWait{500};
inline constexpr size_t kReceiveBuffer = 65536;

// An owned socket handle.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A dotted-decimal IPv4 address (four numbers 0..255), or none.
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text);

// UDP, address reuse, bound to 0.0.0.0:port, the multicast group joined on every up IPv4
// interface (loopback included), a 500 ms receive time-out.
Socket bind_wsjtx_socket(const WsjtxSettings& settings);

// Whether a datagram's IPv4 sender is this machine: 127.0.0.0/8 or an address of one of its
// interfaces. The interface list is read again, at most once a second, for an unknown sender.
class LocalSenders {
public:
    bool is_local(uint32_t address_host_order);

private:
    std::set<uint32_t> known_;
    std::optional<std::chrono::steady_clock::time_point> read_at_;
};

using StoreOpener = std::function<store::Store()>;

// How soon a Logged ADIF text the log was too busy to take is tried again.
inline constexpr std::chrono::milliseconds kRetryWait{1000};
// The most texts kept waiting (each at most one datagram, 64 KiB).
inline constexpr size_t kMaxPendingTexts = 1000;

// A Logged ADIF text not stored yet because the log was busy, kept until it is.
struct PendingText {
    std::string adif;
    // Contacts of it already appended by an earlier try: they come back as duplicates.
    uint32_t appended = 0;
};

struct ListenerContext {
    Socket socket;
    logbooks::StopFlag stop;
    std::shared_ptr<logbooks::Guarded<logbooks::WsjtxStatus>> status;
    StoreOpener open_store;
    logbooks::StatusHandle shared;
    store::ProjectionPort* projection = nullptr;
    // Oldest first; a new text waits behind these, so the contacts keep their order.
    std::deque<PendingText> pending;
    std::chrono::steady_clock::time_point retry_at{};
};

// Stores the waiting texts in order, stopping at the first the log is still too busy for;
// whether any was tried. The status then names its contact and the reason.
bool log_pending(ListenerContext& context);

// Handles one datagram from `sender`; whether it counted (decoded, from this machine).
bool handle_datagram(ListenerContext& context, LocalSenders& senders, uint32_t sender, std::span<const uint8_t> bytes);
// The thread body: until the stop flag is raised.
void run_wsjtx_listener(ListenerContext& context);

logbooks::ServiceHandle start_wsjtx_listener(const WsjtxSettings& settings, logbooks::DesktopState& state,
                                             store::ProjectionPort& projection);
// Stops the running listener, resets the status and, when enabled, starts a new one; all under
// the slot's lock. A start failure is kept in the status's `error` and thrown.
void apply_wsjtx_settings(logbooks::DesktopState& state, const WsjtxSettings& settings, store::ProjectionPort& projection);

}  // namespace vantrel::wsjtx
