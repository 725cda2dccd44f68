#pragma once
// A stand-in backend for tests and for trying the window: one logbook "main", not set up until
// an `init` request names it. It answers the logbook commands as the real logbooks do for that
// state, and raises one change after `init`.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "backend_port.h"

namespace vantrel::desktop {

class FakeBackend : public BackendPort {
public:
    // With a journal path, each command's name (never its arguments) is appended to that file,
    // one a line, so a test can see what the page called.
    explicit FakeBackend(std::string journal_path = {});

    json::Value logbooks(const json::Value& args) override;
    json::Value add_logbook(const json::Value& args) override;
    json::Value switch_logbook(const json::Value& args) override;
    json::Value delete_logbook(const json::Value& args) override;
    json::Value logbook_removal(const json::Value& args) override;
    json::Value desktop_request(const json::Value& args) override;

    void on_changed(ChangedCallback callback) override;
    void on_progress(ProgressCallback callback) override;
    void shutdown() override;

    int shutdowns() const { return shutdowns_.load(); }

protected:
    // The callbacks as last set, for a stand-in that raises notices of its own.
    ChangedCallback changed_callback() const;
    ProgressCallback progress_callback() const;

private:
    void note(const std::string& name);
    json::Value snapshot_locked() const;

    std::string journal_path_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    ChangedCallback changed_;
    uint64_t notices_ = 0;
    ProgressCallback progress_;
    std::atomic<int> shutdowns_{0};
};

}  // namespace vantrel::desktop
