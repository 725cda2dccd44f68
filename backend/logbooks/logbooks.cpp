/*
 * Holds one entry per known logbook, one of them active, and keeps the marker on disk, the active
 * id in memory and the background threads of the other logbooks in step as the choice changes.
 * Opening builds the entries from the folders found, start_background then starts services and
 * threads, and shutdown_logbooks stops them. Creating and activating hold entries_mutex_ and write
 * the marker before they change anything in memory, so a failed write leaves the old choice
 * standing. The active id has a mutex of its own, because the listener callbacks read it without
 * touching the entries.
 */
#include "logbooks/logbooks.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "base/uuid.h"
#include "logbooks/background.h"
#include "logbooks/data_folder.h"
#include "logbooks/pairing.h"
#include "logbooks/store_access.h"
#include "model/text.h"

namespace vantrel::logbooks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void missing_active() { throw Error("the active logbook is missing"); }
[[noreturn]] void unknown_logbook() { throw Error("unknown logbook"); }

// Folders of "logbooks" that hold a logbook. Only canonical ids are taken, so that every listed
// logbook can also be selected and removed; "removed-" folders and stray files are passed over.
std::vector<std::string> listed_logbooks(const fs::path& data_folder) {
    std::vector<std::string> ids;
    const fs::path folder = data_folder / kLogbooksFolder;
    std::error_code ec;
    // No folder yet means that no logbook besides "main" was made, which is not an error.
    if (!fs::is_directory(folder, ec)) return ids;
    fs::directory_iterator it(folder, ec);
    if (ec) throw Error(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw Error(ec.message());
        const std::string name = it->path().filename().string();
        if (!json::valid_utf8(name) || name == kMainLogbook || !is_logbook_id(name)) continue;
        if (!regular_file_exists(it->path() / kStoreFile)) continue;
        ids.push_back(name);
    }
    // A failed increment turns the iterator into the end one, so the loop stops before its own
    // check and the error shows only here. Without this line a half-read folder would pass for the
    // full list.
    if (ec) throw Error(ec.message());
    // A directory is read in no set order; sorting gives the same list at each start.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// A missing name is written as null, while the two error members are left out when there is
// nothing to tell.
json::Value to_value(const LogbookInfo& info) {
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(info.id));
    v.add("name", info.name ? json::Value::string(*info.name) : json::Value::null());
    v.add("active", json::Value::from_bool(info.active));
    v.add("unreadable", json::Value::from_bool(info.unreadable));
    if (info.background_error) v.add("background_error", json::Value::string(*info.background_error));
    if (info.marker_error) v.add("marker_error", json::Value::string(*info.marker_error));
    return v;
}

json::Value to_value(const std::vector<LogbookInfo>& infos) {
    json::Value list = json::Value::array();
    for (const LogbookInfo& info : infos) list.push(to_value(info));
    return list;
}

Logbooks::Logbooks(fs::path data_folder, StateFactory make_state)
    : data_folder_(std::move(data_folder)), wake_interval_(kFirstBackgroundWait), make_state_(std::move(make_state)) {}

StateHandle Logbooks::make_state(const std::string& id) const {
    StateHandle state = make_state_(logbook_folder(data_folder_, id));
    state->data_folder = data_folder_;
    return state;
}

// The pointer goes into the vector: hold entries_mutex_ while using it, and drop it once an entry
// is added or erased.
LogbookEntry* Logbooks::find_entry(const std::string& id) {
    for (LogbookEntry& entry : entries_)
        if (entry.id == id) return &entry;
    return nullptr;
}

std::unique_ptr<Logbooks> open_logbooks_with(const fs::path& data_folder, StateFactory make_state) {
    auto logbooks = std::make_unique<Logbooks>(data_folder, std::move(make_state));
    // "main" is always listed and comes first, whether or not it has a store file; listed_logbooks
    // passes over that name.
    std::vector<std::string> ids{std::string(kMainLogbook)};
    for (std::string& id : listed_logbooks(data_folder)) ids.push_back(std::move(id));
    std::optional<std::string> marker_problem;
    const std::string active = read_active_marker(data_folder, &marker_problem);
    logbooks->marker_unread_ = marker_problem.has_value();
    // A new logbook that was never set up has no store file yet, but it is the active one.
    if (std::find(ids.begin(), ids.end(), active) == ids.end()) ids.push_back(active);
    // The entries start without a stop flag: no thread runs until start_background.
    for (const std::string& id : ids) logbooks->entries_.push_back(LogbookEntry{id, logbooks->make_state(id), nullptr});
    logbooks->active_->id = active;
    return logbooks;
}

std::unique_ptr<Logbooks> open_logbooks(const fs::path& data_folder, std::shared_ptr<crypto::SecureStorage> storage,
                                        std::shared_ptr<RequestPort> requests) {
    return open_logbooks_with(data_folder, [storage = std::move(storage), requests = std::move(requests)](
                                               const fs::path& folder) { return new_desktop_state(folder, storage, requests); });
}

StateHandle Logbooks::active_logbook() const {
    const std::string active = active_id();
    std::lock_guard lock(entries_mutex_);
    for (const LogbookEntry& entry : entries_)
        if (entry.id == active) return entry.state;
    missing_active();
}

// Gives a copy, so the caller can walk the entries without the lock while others are added or
// removed.
std::vector<LogbookEntry> Logbooks::entries() const {
    std::lock_guard lock(entries_mutex_);
    return entries_;
}

std::vector<LogbookInfo> Logbooks::list_logbooks() const {
    const std::string active = active_id();
    std::vector<std::pair<std::string, StateHandle>> pairs;
    {
        // Only the ids and handles are taken under the lock; the names are read from the stores
        // after it is released, so a slow store does not hold up the other methods.
        std::lock_guard lock(entries_mutex_);
        for (const LogbookEntry& entry : entries_) pairs.emplace_back(entry.id, entry.state);
    }
    std::vector<LogbookInfo> infos;
    for (const auto& [id, state] : pairs) {
        LogbookInfo info{id, std::nullopt, id == active, false, std::nullopt};
        try {
            info.name = logbook_name(*state);
        } catch (const std::exception&) {
            info.unreadable = true;
        }
        // A store that can be read but has no name is a logbook not yet set up: it is shown only
        // while it is active. An unreadable one stays in the list, marked as such.
        if (!info.name && !info.active && !info.unreadable) continue;
        if (!info.active)
            info.background_error = said(state->status->with([](const SharedStatus& s) { return s.background_error; }));
        else if (marker_unread_) {
            std::optional<std::string> reason;
            // Read again only for the reason, worded at the time of the call. If the marker can be
            // read by now, `reason` stays empty and the message ends without it.
            read_active_marker(data_folder_, &reason);
            info.marker_error = bilingual("otwarto główny dziennik, bo nie udało się odczytać, który był otwarty ostatnio",
                                          "the main logbook was opened, as the one open last could not be read") +
                                (reason ? ": " + *reason : std::string());
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

std::string Logbooks::create_logbook() {
    std::lock_guard lock(entries_mutex_);
    // The id cannot change during this call, since the methods that switch it hold entries_mutex_
    // too.
    const std::string old_id = active_id();
    LogbookEntry* old_entry = find_entry(old_id);
    if (!old_entry) missing_active();
    // An active logbook without a name is still being set up, so no second one is begun beside it.
    if (!logbook_name(*old_entry->state)) throw Error("finish this logbook first");

    const std::string id = Uuid::random_v4().str();
    write_active_marker(data_folder_, id);

    StateHandle state = make_state(id);
    // Attached before the logbook is active: the callbacks compare ids when they run, so they stay
    // silent until the id is switched below.
    attach_listeners(id, *state);
    // Nothing is written into the new folder here: the requests that set a logbook up make it.

    deactivate_logbook(*old_entry->state);
    old_entry->background_stop = spawn_logbook_background(old_entry->state);

    // Adding may move the whole vector, after which old_entry points nowhere; its last use has to
    // come before this line.
    entries_.push_back(LogbookEntry{id, std::move(state), nullptr});
    {
        // Held for the assignment alone, because callbacks on other threads read the id under this
        // mutex.
        std::unique_lock active(active_->mutex);
        active_->id = id;
    }
    return id;
}

void Logbooks::activate_logbook(const std::string& id) {
    if (!is_logbook_id(id)) unknown_logbook();
    if (id == active_id()) return;

    std::lock_guard lock(entries_mutex_);
    LogbookEntry* target = find_entry(id);
    if (!target) unknown_logbook();
    if (!logbook_name(*target->state)) throw Error("this logbook is not ready");

    const std::string old_id = active_id();
    LogbookEntry* old_entry = find_entry(old_id);
    if (!old_entry) missing_active();
    bool unfinished = false;
    // "main" never counts as unfinished: its folder is the data folder, which holds all the other
    // logbooks.
    if (old_id != kMainLogbook) {
        try {
            unfinished = !logbook_name(*old_entry->state);
        } catch (const std::exception&) {
            unfinished = false;  // an unreadable logbook is never discarded
        }
    }

    // Comes before the old logbook is discarded, so a program that ends in between finds the
    // marker on a logbook that is still there.
    write_active_marker(data_folder_, id);

    bool old_listed = true;
    if (unfinished) {
        try {
            // If discarding fails, the old logbook stays active and the marker is put back. A
            // failure to put it back is swallowed, so that the caller gets the first error.
            discard_unfinished_logbook(*old_entry->state);
        } catch (...) {
            try {
                write_active_marker(data_folder_, old_id);
            } catch (...) {
            }
            throw;
        }
        // Erasing shifts the later entries down: with four entries and the old one at index 2, the
        // entry at 3 moves to 2. Neither `target` nor `old_entry` may be used after this, which is
        // why the loop below looks by id again.
        entries_.erase(entries_.begin() + (old_entry - entries_.data()));
        old_listed = false;
    } else {
        deactivate_logbook(*old_entry->state);
    }

    {
        std::unique_lock active(active_->mutex);
        active_->id = id;
    }

    // The threads change places: the logbook now active loses its thread, and the old one gets one
    // unless it was discarded.
    for (LogbookEntry& entry : entries_) {
        if (entry.id == id) {
            raise(entry.background_stop);
            entry.background_stop.reset();
        } else if (old_listed && entry.id == old_id) {
            entry.background_stop = spawn_logbook_background(entry.state);
        }
    }
}

// The lock is gone when this returns, so the handle may belong to an entry that is removed
// meanwhile; a caller that changes the list must look the id up again.
StateHandle Logbooks::check_logbook_choice(const std::string& id) const {
    if (!is_logbook_id(id)) unknown_logbook();
    if (id == active_id()) throw Error(bilingual("najpierw przełącz się na inny dziennik", "switch to another logbook first"));
    std::lock_guard lock(entries_mutex_);
    for (const LogbookEntry& entry : entries_)
        if (entry.id == id) return entry.state;
    unknown_logbook();
}

LogbookRemoval Logbooks::logbook_removal_summary(const std::string& id) const {
    StateHandle state = check_logbook_choice(id);
    return build_logbook_removal(*state);
}

void Logbooks::remove_logbook(const std::string& id, const std::string& typed_name) {
    StateHandle state = check_logbook_choice(id);
    const std::optional<std::string> name = logbook_name(*state);
    // Only the typed text is trimmed, so " Home " matches "Home" but "home" does not. A logbook
    // without a name cannot be removed this way.
    if (!name || *name != model::trim_unicode_whitespace(typed_name))
        throw Error(bilingual("wpisz dokładnie nazwę dziennika", "type the logbook's name exactly"));

    std::lock_guard lock(entries_mutex_);
    // Looked up again, as the checks above ran without the lock and the entry may have gone since.
    LogbookEntry* entry = find_entry(id);
    if (!entry) unknown_logbook();
    raise(entry->background_stop);
    entry->background_stop.reset();

    // The error is kept rather than thrown at once, so that the list is first matched to what is
    // left on disk.
    std::exception_ptr failure;
    try {
        delete_logbook_data(*entry->state);
    } catch (...) {
        failure = std::current_exception();
    }

    std::error_code ec;
    // The store file alone decides. When the system cannot tell whether it exists, `ec` is set and
    // the logbook is kept.
    if (!fs::exists(entry->state->folder / kStoreFile, ec) && !ec) {
        entries_.erase(entries_.begin() + (entry - entries_.data()));
    } else {
        // The data is still there: the logbook stays, with a new state and its thread.
        StateHandle fresh = make_state(id);
        attach_listeners(id, *fresh);
        entry->state = fresh;
        entry->background_stop = spawn_logbook_background(fresh);
    }
    // The caller gets the error even when the store file is gone and the entry with it.
    if (failure) std::rethrow_exception(failure);
}

// The entries stay in the list; only their threads are told to stop and their services ended.
void Logbooks::shutdown_logbooks() {
    std::lock_guard lock(entries_mutex_);
    for (LogbookEntry& entry : entries_) {
        raise(entry.background_stop);
        stop_services(*entry.state);
    }
}

void Logbooks::set_change_listener(NumberedChangeCallback listener) {
    {
        std::lock_guard lock(change_mutex_);
        change_listener_ = listener ? std::make_shared<NumberedChangeCallback>(std::move(listener)) : nullptr;
    }
    // change_mutex_ is already released here, and must be: attach_listeners locks it again for
    // each entry, and it is also taken while entries_mutex_ is held, so keeping it would lock the
    // thread against itself.
    std::lock_guard lock(entries_mutex_);
    for (LogbookEntry& entry : entries_) attach_listeners(entry.id, *entry.state);
}

void Logbooks::set_progress_listener(ProgressCallback listener) {
    {
        std::lock_guard lock(progress_mutex_);
        progress_listener_ = listener ? std::make_shared<ProgressCallback>(std::move(listener)) : nullptr;
    }
    // Same order as for the change listener: progress_mutex_ is let go before the entries are
    // locked.
    std::lock_guard lock(entries_mutex_);
    for (LogbookEntry& entry : entries_) attach_listeners(entry.id, *entry.state);
}

void Logbooks::attach_listeners(const std::string& id, DesktopState& state) {
    std::shared_ptr<NumberedChangeCallback> change;
    {
        std::lock_guard lock(change_mutex_);
        change = change_listener_;
    }
    std::shared_ptr<ProgressCallback> progress;
    {
        std::lock_guard lock(progress_mutex_);
        progress = progress_listener_;
    }
    if (change) {
        // Weak: the callback lives inside the status it reads.
        std::weak_ptr<Guarded<SharedStatus>> status = state.status;
        // The id is compared at each call, not when attaching, so a switch of logbooks needs no
        // new callbacks. The shared `active` lets the callback read it without a pointer to this
        // object.
        set_state_change_callback(state, [id, active = active_, change, status]() {
            if (active->read() != id) return;
            // The number is read under the status lock, which is released before the listener
            // runs; a status that is already gone gives 0.
            const std::shared_ptr<Guarded<SharedStatus>> held = status.lock();
            (*change)(held ? held->with([](const SharedStatus& s) { return s.notices; }) : 0);
        });
    }
    if (progress) {
        set_state_progress_callback(state, [id, active = active_, progress](const json::Value& value) {
            if (active->read() == id) (*progress)(value);
        });
    }
}

// Services are opened for every logbook, threads started only for those not active. Call it once:
// it stores new stop flags without raising the ones before.
void Logbooks::start_background() {
    const std::string active = active_id();
    std::lock_guard lock(entries_mutex_);
    for (LogbookEntry& entry : entries_) {
        open_logbook_services(*entry.state);
        if (entry.id != active) entry.background_stop = spawn_logbook_background(entry.state);
    }
}

void open_logbook_services(DesktopState& state) {
    if (!state.requests) return;
    try {
        state.requests->logbook_opened(state);
    } catch (const std::exception& e) {
        // The program's log: the logbook opens all the same, and what waits stays where it is.
        std::fprintf(stderr, "vantrel: %s: %s\n", state.folder.string().c_str(), e.what());
    }
}

StopFlag Logbooks::spawn_logbook_background(const StateHandle& state) { return spawn_background_thread(state, wake_interval_); }

// The first two stops are tried apart, so a failure in one does not keep the rest from being
// stopped. Each status is reset after its service is told to stop; in the other order, a service
// still running could write over the reset.
void deactivate_logbook(DesktopState& state) {
    state.status->with([](SharedStatus& s) { close_pairing_window(s); });
    try {
        stop_discovery(state);
    } catch (...) {
    }
    try {
        stop_lan_listener(state);
    } catch (...) {
    }
    stop_service_slot(state.wsjtx_listener);
    reset_wsjtx_status(*state.wsjtx_status);
    stop_service_slot(state.rig_poller);
    reset_rig_status(*state.rig_status);
}

}  // namespace vantrel::logbooks
