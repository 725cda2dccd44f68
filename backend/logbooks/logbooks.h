#pragma once
// The logbooks of one data folder: which are open, which one is active, and the operations
// behind the shell's logbook commands. Exactly one logbook is active; the interface works on
// it and only its reports reach the shell. Every other open logbook runs in the background,
// where it only synchronises with its peers.
//
// One object per data folder, shared by every command task; all operations may be called from
// several threads at once. Lock order: entries, then a listener, then a state's status; the
// active-id lock is never held while another is taken.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "crypto/secure_storage.h"
#include "json/value.h"
#include "logbooks/removal.h"
#include "logbooks/state.h"
#include "logbooks/thread.h"

namespace vantrel::logbooks {

using StateFactory = std::function<StateHandle(const std::filesystem::path& folder)>;

// One line of the "logbooks" reply.
struct LogbookInfo {
    std::string id;
    std::optional<std::string> name;  // none: not set up, or unreadable
    bool active = false;
    bool unreadable = false;
    // Why this background logbook's thread could not be started; the member is left out of the
    // written form while the thread runs (or for the active logbook, which has none).
    std::optional<std::string> background_error;
    // On the active logbook only, and only when the active-logbook marker could not be read at
    // the start: why the main logbook opened instead. Left out of the written form otherwise.
    std::optional<std::string> marker_error;
};
json::Value to_value(const LogbookInfo& info);
json::Value to_value(const std::vector<LogbookInfo>& infos);

struct LogbookEntry {
    std::string id;
    StateHandle state;
    StopFlag background_stop;  // present while a background thread runs for this logbook
};

// The active logbook's id, shared with every forwarding callback.
struct ActiveId {
    mutable std::shared_mutex mutex;
    std::string id;
    std::string read() const {
        std::shared_lock lock(mutex);
        return id;
    }
};

class Logbooks {
public:
    Logbooks(std::filesystem::path data_folder, StateFactory make_state);
    Logbooks(const Logbooks&) = delete;
    Logbooks& operator=(const Logbooks&) = delete;

    const std::filesystem::path& data_folder() const { return data_folder_; }
    // The first wait of every background thread (15 s); set before start_background.
    void set_wake_interval(std::chrono::milliseconds interval) { wake_interval_ = interval; }

    std::string active_id() const { return active_->read(); }
    // The active logbook's state; "the active logbook is missing".
    StateHandle active_logbook() const;
    std::vector<LogbookInfo> list_logbooks() const;
    // A new, unfinished logbook becomes active; the old one moves to the background.
    std::string create_logbook();
    void activate_logbook(const std::string& id);
    // A logbook other than the active one, for removal and its summary.
    StateHandle check_logbook_choice(const std::string& id) const;
    LogbookRemoval logbook_removal_summary(const std::string& id) const;
    void remove_logbook(const std::string& id, const std::string& typed_name);
    // At exit: raises every background flag (not waiting) and stops every logbook's services.
    void shutdown_logbooks();

    // The shell's listeners; every logbook forwards its reports only while it is active. A change
    // notice carries the logbook's count of notices, read after its own was numbered: its own
    // number or a later one (notify_changed).
    void set_change_listener(NumberedChangeCallback listener);
    void set_progress_listener(ProgressCallback listener);
    void attach_listeners(const std::string& id, DesktopState& state);
    // One background thread for every logbook but the active one; called once after opening.
    void start_background();
    StopFlag spawn_logbook_background(const StateHandle& state);

    // A copy of the entries, for inspection.
    std::vector<LogbookEntry> entries() const;

private:
    friend std::unique_ptr<Logbooks> open_logbooks_with(const std::filesystem::path&, StateFactory);
    StateHandle make_state(const std::string& id) const;
    LogbookEntry* find_entry(const std::string& id);

    std::filesystem::path data_folder_;
    std::chrono::milliseconds wake_interval_;
    StateFactory make_state_;
    std::shared_ptr<ActiveId> active_ = std::make_shared<ActiveId>();
    // Set once at the opening: the marker was there but could not be read (it stays for the
    // whole run; the reason is told again in the language in force when asked).
    bool marker_unread_ = false;
    mutable std::mutex entries_mutex_;
    std::vector<LogbookEntry> entries_;
    mutable std::mutex change_mutex_;
    std::shared_ptr<NumberedChangeCallback> change_listener_;
    mutable std::mutex progress_mutex_;
    std::shared_ptr<ProgressCallback> progress_listener_;
};

// Opens the logbooks of the data folder with the given state constructor. Starts nothing; the
// shell registers its listeners and then calls start_background. Throws the system's error
// when the folder "logbooks" cannot be listed.
std::unique_ptr<Logbooks> open_logbooks_with(const std::filesystem::path& data_folder, StateFactory make_state);
// The same with states over `storage` (the program passes crypto::system_secure_storage()), each
// holding `requests`, the request layer's port (requests::request_port()).
std::unique_ptr<Logbooks> open_logbooks(const std::filesystem::path& data_folder, std::shared_ptr<crypto::SecureStorage> storage,
                                        std::shared_ptr<RequestPort> requests);

// What a logbook does first when it opens, through its request port (start_background calls it
// for every logbook): a failure is written to the program's log and the logbook opens anyway.
void open_logbook_services(DesktopState& state);

// Stops what only the active logbook runs: the pairing window, discovery, the LAN listener,
// the WSJT-X listener and the rig poller (each joined), and resets their statuses.
void deactivate_logbook(DesktopState& state);

}  // namespace vantrel::logbooks
