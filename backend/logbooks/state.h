#pragma once
// One open logbook's live application state: its paths and credential store, the status the
// interface sees, the logbook's stop flag, one slot per long-running service, the caches of
// the request dispatcher and the HTTP fetch function.
//
// No store connection is kept here: every request and every service opens its own from
// `folder` and `secure_storage` and drops it afterwards. Every mutable part has its own lock,
// and no callback is ever called while one of them is held.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "crypto/secure_storage.h"
#include "base/file_read.h"
#include "base/words.h"
#include "base/uuid.h"
#include "json/value.h"
#include "logbooks/guarded.h"
#include "logbooks/request_port.h"
#include "logbooks/thread.h"
#include "store/collection.h"

namespace vantrel::logbooks {

using ChangeCallback = std::function<void()>;
// A change notice with its number: the logbook's count of notices at or after its own.
using NumberedChangeCallback = std::function<void(uint64_t notice)>;
using ProgressCallback = std::function<void(const json::Value&)>;
// The dispatcher's long batch operations report (stage, done, total); stages 0 "sign",
// 1 "verify", 2 "save", and for an import 3 "commit" and 4 "follow". An opening's migration
// reports 5 "pack_events", 6 "pack_views", 7 "event_ids", 8 "node_ids", 9 "compact" and
// 10 "rebuild" (store/progress.h).
using ProgressReporter = std::function<void(uint8_t stage, uint64_t done, uint64_t total)>;
using HttpFetch = std::function<std::string(const std::string& url)>;
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr uint8_t kPairingIdle = 2;  // `pairing_run`: no joining run in progress
inline constexpr uint8_t kPairingWaitsForHost = 1;
inline constexpr uint8_t kMaxPairingAttempts = 5;
inline constexpr size_t kSessionPermits = 8;

// The snapshot's "discovery" while LAN discovery runs.
struct DiscoveryStatus {
    std::string endpoint;
    std::optional<std::string> announced;
    std::optional<int64_t> last_seen;  // Unix seconds
};

// A device asking to join through a pairing code, waiting for the user's answer.
struct PairingRequest {
    std::string check_code;  // empty for code pairing
    store::Device device;
};

// The latest synchronisation with one device (the snapshot's "sync" of that device).
struct DeviceSync {
    bool ok = false;
    int64_t checked_at = 0;  // Unix seconds
    std::optional<std::string> error;
    std::optional<int64_t> confirmed_at;  // Unix seconds
    uint64_t pending = 0;
};

struct SharedStatus {
    std::optional<DiscoveryStatus> discovery;
    // The one-shot answer channel of the waiting pairing request.
    std::shared_ptr<std::promise<bool>> pairing_answer;
    std::optional<std::string> pairing_code;
    std::optional<PairingRequest> pairing_request;
    // Outcome of the last joining pairing run: none yet; "" succeeded; text: failed with it.
    // These texts are kept in both languages, so a language change turns them when read.
    std::optional<Words> pairing_result;
    std::optional<SteadyTime> pairing_deadline;
    uint8_t pairing_run = kPairingIdle;
    uint8_t pairing_attempts = 0;
    std::optional<std::string> lan_address;
    std::optional<std::string> internet_address;
    std::optional<Words> network_error;
    std::optional<Words> connection_diagnostic;
    // Set when this logbook's background thread could not be started.
    std::optional<Words> background_error;
    ChangeCallback on_change;
    ProgressCallback on_progress;
    // Change notices numbered so far (see notify_changed).
    uint64_t notices = 0;
    std::map<Uuid, DeviceSync> device_sync;
    // Devices heard announcing themselves in this collection whose grant is not stored here yet,
    // with the address they gave: the next synchronisation introduces itself there.
    std::map<Uuid, std::string> introductions;
};
// The most such devices kept at once; a crowd of made-up announcers gets no more dialling.
inline constexpr size_t kMaxIntroductions = 8;
using StatusHandle = std::shared_ptr<Guarded<SharedStatus>>;

struct WsjtxStatus {
    bool listening = false;
    std::optional<std::string> client;
    std::optional<std::string> version;
    std::optional<int64_t> heard_at;  // Unix seconds: when the last datagram came
    uint32_t logged = 0;
    uint32_t waiting = 0;  // Logged ADIF texts received and not stored yet
    uint32_t duplicates = 0;
    std::optional<std::string> last;
    // Kept in both languages, so that a language change turns it with the rest of the page.
    std::optional<Words> error;
};

struct RigStatus {
    bool polling = false;
    bool connected = false;
    std::optional<uint64_t> frequency_hz;
    std::optional<std::string> rig_mode;
    std::optional<int64_t> read_at;      // Unix seconds
    std::optional<Words> error;          // in both languages, as the WSJT-X status's
    std::optional<std::string> address;  // "host:port"
};

struct DiscoveryConfig {
    std::string bind = "0.0.0.0:7356";
    std::string target = "255.255.255.255:7356";
    std::chrono::milliseconds interval{5000};
};

// The running Internet route as the state sees it: told to shut down, never waited for.
class RouteHandle {
public:
    virtual ~RouteHandle() = default;
    virtual void shutdown() = 0;
};

using SessionPermits = std::counting_semaphore<kSessionPermits>;

class DesktopState {
public:
    DesktopState(std::filesystem::path folder, std::shared_ptr<crypto::SecureStorage> storage,
                 std::shared_ptr<RequestPort> requests = nullptr);
    DesktopState(const DesktopState&) = delete;
    DesktopState& operator=(const DesktopState&) = delete;
    // Stops the services first.
    ~DesktopState();

    std::filesystem::path folder;       // the logbook folder, holding "vantrel.sqlite3"
    std::filesystem::path data_folder;  // set to the real data folder by the logbooks object
    std::shared_ptr<crypto::SecureStorage> secure_storage;
    // The request layer's port; none in a state made without one (it then neither synchronises
    // in the background nor builds a removal summary).
    std::shared_ptr<RequestPort> requests;
    StatusHandle status = std::make_shared<Guarded<SharedStatus>>();
    StopFlag stopped = make_stop_flag();
    Guarded<std::shared_ptr<RouteHandle>> route;
    std::shared_ptr<SessionPermits> session_permits = std::make_shared<SessionPermits>(kSessionPermits);
    KeptValue catalog_cache;
    DiscoveryConfig discovery_config;
    StopFlag discovery_running = make_stop_flag();
    Guarded<ServiceThread> discovery_thread;             // "vantrel-discovery"
    Guarded<std::optional<ServiceHandle>> lan_listener;  // "vantrel-lan"
    HttpFetch fetch;                                     // HTTPS GET, 8 s, 1 MiB (update check)
    KeptValue lookup_cache;
    Guarded<std::optional<ServiceHandle>> wsjtx_listener;  // "vantrel-wsjtx"
    std::shared_ptr<Guarded<WsjtxStatus>> wsjtx_status = std::make_shared<Guarded<WsjtxStatus>>();
    // The keeper of the WSJT-X contacts (wsjtx/listener.h), made when the logbook opens, and its
    // storing thread "vantrel-wsjtx-store", which runs apart from any listener.
    KeptValue wsjtx_keeper;
    Guarded<std::optional<ServiceHandle>> wsjtx_storer;
    Guarded<std::optional<ServiceHandle>> rig_poller;  // "vantrel-rig"
    std::shared_ptr<Guarded<RigStatus>> rig_status = std::make_shared<Guarded<RigStatus>>();
    KeptValue rig_config;
    KeptValue qrz_comparison;
    KeptValue view_cache;
    // One idle connection held while the logbook is in use (see keep_database_open).
    mutable KeptValue open_database;
    KeptValue log_index;          // the log reads' index of the contacts (log_index/log_index.h)
    std::mutex connection_guard;  // held by "join" and "sync" while they talk to a peer

    // The route slot for a try-lock; route_value() only while route_mutex() is held.
    std::mutex& route_mutex() const { return route.mutex(); }
    const std::shared_ptr<RouteHandle>& route_value() const { return route.locked_value(); }
    // Whether the Internet route is running, or its slot is busy just now. Never waits: a slot
    // held by another thread (a route starting or stopping) counts as locked.
    bool relay_is_locked() const {
        std::unique_lock lock(route_mutex(), std::try_to_lock);
        return !lock.owns_lock() || static_cast<bool>(route_value());
    }
};
using StateHandle = std::shared_ptr<DesktopState>;

// A state for the logbook in `folder`; opens nothing and starts nothing.
StateHandle new_desktop_state(const std::filesystem::path& folder, std::shared_ptr<crypto::SecureStorage> storage,
                              std::shared_ptr<RequestPort> requests = nullptr);

// Raises `stopped`, stops and joins discovery, the LAN listener (with the sessions it serves),
// the WSJT-X listener and its storing thread, and the rig poller, and tells the Internet route
// to shut down.
// Reports no change; harmless to call again.
void stop_services(DesktopState& state);

// Clears `discovery_running`, joins the discovery thread and sets the discovery status absent.
void stop_discovery(DesktopState& state);
// Stops the LAN listener, clears `lan_address` and reports a change.
void stop_lan_listener(DesktopState& state);
// Takes a service out of its slot (under the slot's lock), then stops and joins it.
void stop_service_slot(Guarded<std::optional<ServiceHandle>>& slot);

// The state's callbacks, each wrapped with a share of `stopped`: once the logbook is stopped
// they do nothing.
void set_state_change_callback(DesktopState& state, ChangeCallback callback);
void set_state_progress_callback(DesktopState& state, ProgressCallback callback);
// The numbering of change notices, the one rule the interface's reads rest on. Every notice
// gets the next number, taken after the change it announces is stored; a snapshot carries the
// count it read before its store reads, so every change announced with a number up to it is in
// that snapshot. A writing request's own notice is numbered when its snapshot reply reads the
// state (OwnNotice::reply_count, with the snapshot's other live parts), so the reply carries the
// number of its own notice and covers every notice up to it; a request whose reply reads nothing
// has its notice numbered when it is sent.
//
// Counts one more change notice, unless `taken` is the number a request's reply already took
// for it, and calls the stored change callback (after the status lock is released); nothing
// more when none is stored. Returns the notice's number.
uint64_t notify_changed(const StatusHandle& status, std::optional<uint64_t> taken = std::nullopt);

// The change notice of one request, held by whoever runs the request and handed to the reply
// that reads the state. A request that reports no change holds one that numbers nothing and
// sends nothing.
class OwnNotice {
public:
    OwnNotice(StatusHandle status, bool reports);
    OwnNotice(const OwnNotice&) = delete;
    OwnNotice& operator=(const OwnNotice&) = delete;
    // The count a reply carries, called under the lock of `s` before the reply's store reads,
    // once the request's work is stored. The first call numbers the request's own notice (only
    // when `s` is the status the request reports a change of).
    uint64_t reply_count(SharedStatus& s);
    // Sends the notice, when the request reports a change, under the number its reply took, or
    // under the next one when no reply took one. Called once the request is over, failed or not.
    void send() const;

private:
    StatusHandle status_;  // none when the request reports no change
    std::optional<uint64_t> number_;
};

// A share of the stored progress callback, or an empty one.
ProgressCallback progress_callback(const StatusHandle& status);

// Reports {"done","stage","total"} through `callback`, at most once per 100 ms per stage; a
// new stage and done == total always pass. Safe to call from several threads.
ProgressReporter make_progress_reporter(ProgressCallback callback);

// Stores the rig link's state; true when `connected` or the error text changed.
bool set_rig_link(Guarded<RigStatus>& status, bool connected, std::optional<Words> error);
// The start values, for the services that reset their status.
inline void reset_wsjtx_status(Guarded<WsjtxStatus>& status) { status.set(WsjtxStatus{}); }
inline void reset_rig_status(Guarded<RigStatus>& status) { status.set(RigStatus{}); }

// The process-wide interface language.
void set_ui_language(bool english);
bool ui_language_is_english();

using vantrel::read_file_with_context;

}  // namespace vantrel::logbooks
