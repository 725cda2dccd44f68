/*
 * Builds a logbook's state, stops its services and carries its change and progress reports to the
 * listeners. The stopped flag links these parts: stop_services raises it first, and the wrapped
 * callbacks check it before each call. Callbacks are copied out under the status lock and called
 * after its release, so a listener may use the status itself. Change notices are numbered from a
 * count in SharedStatus, and OwnNotice lets a request's reply and its notice share one number.
 */
#include "logbooks/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "base/language.h"
#include "logbooks/update_check.h"

namespace vantrel::logbooks {

namespace fs = std::filesystem;

// data_folder is copied from the member because the parameter has already been moved from. This
// relies on folder being declared before data_folder, since members are initialised in order of
// declaration.
DesktopState::DesktopState(fs::path folder_, std::shared_ptr<crypto::SecureStorage> storage,
                           std::shared_ptr<RequestPort> requests_)
    : folder(std::move(folder_)),
      data_folder(folder),
      secure_storage(std::move(storage)),
      requests(std::move(requests_)),
      fetch(default_update_fetch()) {}

DesktopState::~DesktopState() {
    try {
        stop_services(*this);
    } catch (...) {
        // Nothing can be reported from here; the threads were told to stop.
    }
}

StateHandle new_desktop_state(const fs::path& folder, std::shared_ptr<crypto::SecureStorage> storage,
                              std::shared_ptr<RequestPort> requests) {
    StateHandle state = std::make_shared<DesktopState>(folder, std::move(storage), std::move(requests));
    // Test settings: tests cross-wire two instances on loopback instead of broadcasting.
    if (const char* bind = std::getenv("VANTREL_DISCOVERY_BIND"); bind && *bind) state->discovery_config.bind = bind;
    // A variable that is set but empty counts as unset and keeps the default.
    if (const char* target = std::getenv("VANTREL_DISCOVERY_TARGET"); target && *target) state->discovery_config.target = target;
    return state;
}

void stop_service_slot(Guarded<std::optional<ServiceHandle>>& slot) {
    std::optional<ServiceHandle> handle = slot.take();
    // The slot's lock is released before the join, so the thread can still reach its slot.
    if (handle) handle->stop_and_join();
}

void stop_discovery(DesktopState& state) {
    state.discovery_running->store(false);
    ServiceThread thread = state.discovery_thread.take();
    thread.join();
    // Cleared after the join, so the ended thread cannot write its discovery status back.
    state.status->with([](SharedStatus& s) { s.discovery.reset(); });
}

void stop_lan_listener(DesktopState& state) {
    stop_service_slot(state.lan_listener);
    state.status->with([](SharedStatus& s) { s.lan_address.reset(); });
    notify_changed(state.status);
}

// Raising the flag first silences the wrapped callbacks while the services end. The address is
// therefore cleared without a notice, unlike in stop_lan_listener. The destructor calls this as
// well, so it must cope with services that were stopped before.
void stop_services(DesktopState& state) {
    raise(state.stopped);
    stop_discovery(state);
    // The listener cuts and joins its sessions before it ends.
    stop_service_slot(state.lan_listener);
    state.status->with([](SharedStatus& s) { s.lan_address.reset(); });
    stop_service_slot(state.wsjtx_listener);
    stop_service_slot(state.wsjtx_storer);
    stop_service_slot(state.rig_poller);
    std::shared_ptr<RouteHandle> route = state.route.take();
    if (route) route->shutdown();
}

// The wrapper holds the flag and not the state, so the callback stored in the status does not keep
// the state alive. An empty callback stays empty: wrapped, it would pass the test in
// notify_changed and throw when called.
void set_state_change_callback(DesktopState& state, ChangeCallback callback) {
    ChangeCallback wrapped;
    if (callback) {
        wrapped = [stopped = state.stopped, callback = std::move(callback)]() {
            if (!raised(stopped)) callback();
        };
    }
    state.status->with([&](SharedStatus& s) { s.on_change = std::move(wrapped); });
}

void set_state_progress_callback(DesktopState& state, ProgressCallback callback) {
    ProgressCallback wrapped;
    if (callback) {
        wrapped = [stopped = state.stopped, callback = std::move(callback)](const json::Value& value) {
            if (!raised(stopped)) callback(value);
        };
    }
    state.status->with([&](SharedStatus& s) { s.on_progress = std::move(wrapped); });
}

// With reports false the status stays null, so reply_count takes no number and send does nothing.
OwnNotice::OwnNotice(StatusHandle status, bool reports) : status_(reports ? std::move(status) : nullptr) {}

// Must be called with the status lock held, as it changes the count directly. The number is taken
// once per request: with notices at 7, the first call makes it 8 and the notice later goes out as
// 8, even if another change has raised the count to 9 meanwhile.
uint64_t OwnNotice::reply_count(SharedStatus& s) {
    // Another logbook's status is only read: its count knows nothing of this request.
    if (status_ && &status_->locked_value() == &s && !number_) number_ = ++s.notices;
    return s.notices;
}

void OwnNotice::send() const {
    if (status_) notify_changed(status_, number_);
}

// A number already taken is used as it is and the count does not move; otherwise the next one is
// drawn. A null status gives 0. The number is returned even when no callback is set.
uint64_t notify_changed(const StatusHandle& status, std::optional<uint64_t> taken) {
    if (!status) return 0;
    uint64_t number = 0;
    ChangeCallback callback = status->with([&](SharedStatus& s) {
        number = taken ? *taken : ++s.notices;
        return s.on_change;
    });
    if (callback) callback();
    return number;
}

ProgressCallback progress_callback(const StatusHandle& status) {
    if (!status) return {};
    return status->with([](const SharedStatus& s) { return s.on_progress; });
}

namespace {

// A stage without a name is reported as its number, so 12 becomes "12".
std::string stage_name(uint8_t stage) {
    switch (stage) {
        case 0: return "sign";
        case 1: return "verify";
        case 2: return "save";
        case 3: return "commit";
        case 4: return "follow";
        case 5: return "pack_events";
        case 6: return "pack_views";
        case 7: return "event_ids";
        case 8: return "node_ids";
        case 9: return "compact";
        case 10: return "rebuild";
        case 11: return "node_uuids";
        default: return std::to_string(stage);
    }
}

// Held through a shared pointer because std::function needs a copyable target and a mutex cannot
// be copied; copies of one reporter therefore share one throttle.
struct ReporterState {
    std::mutex mutex;
    std::optional<uint8_t> last_stage;
    SteadyTime last_at{};
};

constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

ProgressReporter make_progress_reporter(ProgressCallback callback) {
    auto shared = std::make_shared<ReporterState>();
    return [callback = std::move(callback), shared](uint8_t stage, uint64_t done, uint64_t total) {
        if (!callback) return;
        {
            std::lock_guard lock(shared->mutex);
            const SteadyTime now = std::chrono::steady_clock::now();
            // Drops a report only within the interval, in the same stage and before completion.
            // With reports of one stage at 0, 40 and 100 ms, the second is dropped and the third
            // passes, because a dropped report does not move last_at. A new stage or done equal to
            // total passes at once.
            if (shared->last_stage && done != total && *shared->last_stage == stage && now - shared->last_at < kProgressInterval)
                return;
            shared->last_stage = stage;
            shared->last_at = now;
        }
        json::Value value = json::Value::object();
        value.add("done", json::Value::from_u64(done));
        value.add("stage", json::Value::string(stage_name(stage)));
        value.add("total", json::Value::from_u64(total));
        // Called outside the mutex, so a slow listener does not hold up other threads that report.
        callback(value);
    };
}

bool set_rig_link(Guarded<RigStatus>& status, bool connected, std::optional<Words> error) {
    return status.with([&](RigStatus& s) {
        // Compared before error is moved into the status; the result tells the caller whether
        // anything really changed.
        const bool changed = s.connected != connected || s.error != error;
        s.connected = connected;
        s.error = std::move(error);
        return changed;
    });
}

void set_ui_language(bool english) { set_interface_language(english ? Language::English : Language::Polish); }

bool ui_language_is_english() { return english(); }

}  // namespace vantrel::logbooks
