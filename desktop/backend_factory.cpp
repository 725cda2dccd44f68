/*
 * Connects the shell's backend interface to the logbooks. Commands pass straight through to the
 * request functions, while change and progress notices come back through two listeners that look
 * up the shell's callback for each notice. One mutex guards both callbacks, since a notice may
 * come from another thread while the shell is registering.
 */
#include <mutex>

#include "backend_port.h"
#include "crypto/secure_storage.h"
#include "logbooks/logbooks.h"
#include "requests/request_run.h"
#include "requests/shell_commands.h"

namespace vantrel::desktop {
namespace {

// The real backend: the data folder's logbooks with the request dispatcher, secrets in the
// Secret Service.
class LogbooksBackend : public BackendPort {
public:
    // The listeners are set before the background work starts, so a notice raised by that work
    // already finds them. They capture `this`, and the mutex member keeps the object from being
    // moved away from under them.
    explicit LogbooksBackend(const std::string& data_folder) {
        logbooks_ = logbooks::open_logbooks(data_folder, crypto::system_secure_storage(), requests::request_port());
        logbooks_->set_change_listener([this](uint64_t notice) {
            ChangedCallback callback;
            {
                // The callback is copied under the lock and called without it: one that registers
                // another callback would otherwise deadlock on this non-recursive mutex.
                std::lock_guard lock(mutex_);
                callback = changed_;
            }
            // Empty until the shell registers; a notice that comes earlier is dropped, not kept.
            if (callback) callback(notice);
        });
        logbooks_->set_progress_listener([this](const json::Value& payload) {
            ProgressCallback callback;
            {
                std::lock_guard lock(mutex_);
                callback = progress_;
            }
            if (callback) callback(payload);
        });
        logbooks_->start_background();
    }

    json::Value logbooks(const json::Value& args) override { return requests::logbook_command(*logbooks_, "logbooks", args); }
    json::Value add_logbook(const json::Value& args) override {
        return requests::logbook_command(*logbooks_, "add_logbook", args);
    }
    json::Value switch_logbook(const json::Value& args) override {
        return requests::logbook_command(*logbooks_, "switch_logbook", args);
    }
    json::Value delete_logbook(const json::Value& args) override {
        return requests::logbook_command(*logbooks_, "delete_logbook", args);
    }
    json::Value logbook_removal(const json::Value& args) override {
        return requests::logbook_command(*logbooks_, "logbook_removal", args);
    }
    json::Value desktop_request(const json::Value& args) override { return requests::desktop_request(*logbooks_, args); }
    json::Value file_command(const std::string& command, const json::Value& args, requests::FileDialogs& dialogs) override {
        return requests::file_command(*logbooks_, command, args, dialogs);
    }
    // Replaces the previous callback. A notice that has already copied the old one may still call
    // it after this returns.
    void on_changed(ChangedCallback callback) override {
        std::lock_guard lock(mutex_);
        changed_ = std::move(callback);
    }
    void on_progress(ProgressCallback callback) override {
        std::lock_guard lock(mutex_);
        progress_ = std::move(callback);
    }
    void shutdown() override { logbooks_->shutdown_logbooks(); }

private:
    std::unique_ptr<logbooks::Logbooks> logbooks_;
    std::mutex mutex_;
    ChangedCallback changed_;
    ProgressCallback progress_;
};

}  // namespace

// An exception while opening or starting leaves the constructor, so the caller gets a started
// backend or none.
std::unique_ptr<BackendPort> open_backend(const std::string& data_folder) {
    return std::make_unique<LogbooksBackend>(data_folder);
}

}  // namespace vantrel::desktop
