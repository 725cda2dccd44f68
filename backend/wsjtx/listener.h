#pragma once
// The WSJT-X listener of one logbook: the bound UDP socket, the thread "vantrel-wsjtx" that
// reads datagrams from this machine's programs and keeps their contacts in the spool at once,
// the thread "vantrel-wsjtx-store" that stores them from there in their order, and their start
// and restart under the slot lock.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "logbooks/state.h"
#include "store/store.h"
#include "wsjtx/logging.h"
#include "wsjtx/settings.h"
#include "wsjtx/spool.h"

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

// How long one try to store a waiting contact waits for the log before it gives up and is made
// again: the stop never waits longer than this for a write in hand.
inline constexpr std::chrono::milliseconds kStoreTryWait{250};
// How soon a contact the log refused for another reason (a full disk, a folder that cannot be
// written) is tried again.
inline constexpr std::chrono::milliseconds kRetryWait{1000};
// How long a stop goes on storing what waits; what is left stays in the spool for the next start.
inline constexpr std::chrono::milliseconds kStopStoreBound{600};

// How many refused contacts the status names by their calls.
inline constexpr size_t kMaxNamedRefused = 200;

// How long a Logged ADIF text of a program that sends QSO Logged messages too waits for the
// message of its contact, should the message come second; and how long a message that came
// first waits for its text. WSJT-X sends the two one right after the other.
inline constexpr std::chrono::milliseconds kPairWait{1000};
inline constexpr std::chrono::seconds kPartnerLife{30};
inline constexpr size_t kMaxPartners = 16;

// A Logged ADIF text received and not stored yet.
struct WaitingText {
    SpoolEntry entry;
    bool kept = true;  // in the spool; false: only in memory (and in WSJT-X's own log)
    Words why;         // when not kept: why
    // When it arrived, for the wait for its QSO Logged message; none for one read from the spool.
    std::optional<std::chrono::steady_clock::time_point> arrived;
    bool in_hand = false;  // the storing thread is storing it
};

// A QSO Logged message whose Logged ADIF text has not come yet.
struct WaitingPartner {
    std::string client;
    std::string datagram;
    QsoLogged qso;
    std::chrono::steady_clock::time_point arrived;
};

// What the receiving thread hands the storing one, oldest first, and what the status says of it.
struct Backlog {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WaitingText> texts;
    bool stopping = false;
    std::chrono::steady_clock::time_point stop_by{};
    // Why the oldest text is not stored yet (none while the log takes them), whether the log
    // was busy, and how many tries in a row met it busy.
    std::optional<Words> failure;
    bool busy = false;
    unsigned busy_tries = 0;
    // The contacts refused past the spool's bounds (the calls of the first kMaxNamedRefused),
    // named until the listener is started again.
    std::vector<std::string> refused_calls;
    uint32_t refused = 0;
    // What reading the spool found, named until the listener is started again.
    std::vector<SpoolNote> notes;
    // QSO Logged messages waiting for their texts, and the programs that send them.
    std::deque<WaitingPartner> partners;
    std::set<std::string> pairing_clients;
    // The contacts the reader or the contact rules refused, and those stored with a text cut to
    // its bound (the calls of the first kMaxNamedRefused), named until the listener is started again.
    uint32_t not_logged = 0;
    std::vector<std::string> not_logged_calls;
    uint32_t cut = 0;
    std::vector<std::string> cut_calls;
    // What of the last stored text will never be logged.
    std::optional<Words> problem;
};

struct ListenerContext {
    Socket socket;
    logbooks::StopFlag stop;
    std::shared_ptr<logbooks::Guarded<logbooks::WsjtxStatus>> status;
    StoreOpener open_store;
    logbooks::StatusHandle shared;
    std::shared_ptr<WsjtxLog> log;
    std::shared_ptr<WsjtxSpool> spool;
    Backlog backlog;
    // Raised to stop a logbook's keeper (its storing thread runs apart from any listener).
    logbooks::StopFlag storer_stop;
};

// Handles one datagram from `sender`; whether it counted (decoded, from this machine). A Logged
// ADIF text is kept in the spool and handed to the storing thread; nothing here waits on the log.
bool handle_datagram(ListenerContext& context, LocalSenders& senders, uint32_t sender, std::span<const uint8_t> bytes);
// Takes in what waited in the spool, ahead of what arrives.
void take_spooled(ListenerContext& context);
// One try to store the oldest waiting text; whether one was stored (false: none waits, or the
// log did not take it, and the status says why).
bool store_oldest(ListenerContext& context);
// After a text is stored, when no other waits: the spool settles (the log flushed, the spool
// emptied), off the time a contact takes to reach the log.
void settle_when_idle(ListenerContext& context);
// The storing thread's body: stores the texts in their order until the stop, then for at most
// kStopStoreBound.
void run_wsjtx_storer(ListenerContext& context);
// The receiving loop: hands what `socket` receives to `context` until `stop` is raised, then what
// is left in the socket.
void receive_wsjtx(ListenerContext& context, const Socket& socket, const logbooks::StopFlag& stop);
// The receiving thread's body with a storing thread of its own: until the stop flag is raised;
// then reads what is left in the socket, lets the storing thread finish and joins it.
void run_wsjtx_listener(ListenerContext& context);

// The logbook's keeper of WSJT-X contacts, made once when the logbook opens: the spool read and
// what it holds stored by the thread "vantrel-wsjtx-store", whatever the listener settings and
// whether or not a listener can start; each listener hands it what it receives. The storing
// thread runs until the logbook's services stop (in the slot `wsjtx_storer`).
std::shared_ptr<ListenerContext> open_wsjtx_keeper(logbooks::DesktopState& state, std::shared_ptr<WsjtxLog> log);
// Puts the keeper's count of waiting contacts and their reasons into the status.
void show_wsjtx_backlog(ListenerContext& keeper);

logbooks::ServiceHandle start_wsjtx_listener(const WsjtxSettings& settings, logbooks::DesktopState& state,
                                             std::shared_ptr<WsjtxLog> log);
// Stops the running listener, resets the status and, when enabled, starts a new one; all under
// the slot's lock. A start failure is kept in the status's `error` and thrown.
void apply_wsjtx_settings(logbooks::DesktopState& state, const WsjtxSettings& settings, std::shared_ptr<WsjtxLog> log);

}  // namespace vantrel::wsjtx
