#pragma once
// The shell's whole view of the backend: the logbook commands and `desktop_request`, the two
// event callbacks, and stopping. Each command takes the shell command's JSON arguments (an
// object, already checked for the keys the shell knows) and returns the reply value, or throws
// vantrel::Error whose text goes to the interface as the command's failure. Commands are
// called from worker threads, several at once; callbacks may be called from any thread.
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "json/value.h"
#include "requests/shell/file_dialogs.h"

namespace vantrel::desktop {

class BackendPort {
public:
    // The notice's number: the logbook's count of notices, at or after its own.
    using ChangedCallback = std::function<void(uint64_t notice)>;
    using ProgressCallback = std::function<void(json::Value)>;

    virtual ~BackendPort() = default;

    virtual json::Value logbooks(const json::Value& args) = 0;         // {}
    virtual json::Value add_logbook(const json::Value& args) = 0;      // {}
    virtual json::Value switch_logbook(const json::Value& args) = 0;   // {id}
    virtual json::Value delete_logbook(const json::Value& args) = 0;   // {id, name}
    virtual json::Value logbook_removal(const json::Value& args) = 0;  // {id}
    virtual json::Value desktop_request(const json::Value& args) = 0;  // {request}
    // The save commands and the pickers; their dialogs go through `dialogs` and block the
    // calling worker until answered. A backend without them refuses every one.
    virtual json::Value file_command(const std::string& command, const json::Value& args, requests::FileDialogs& dialogs) {
        throw Error("`" + command + "` is not available in this build yet");
    }

    // "vantrel-changed" ({"notice": number}) and "vantrel-progress" (the value as given).
    virtual void on_changed(ChangedCallback callback) = 0;
    virtual void on_progress(ProgressCallback callback) = 0;

    // Stops every logbook's services; harmless to call again.
    virtual void shutdown() = 0;
};

// The backend over the logbooks in `data_folder`; throws vantrel::Error when they cannot be
// opened or their background work cannot start. The build gives it: backend_factory.cpp in the
// program, tests/window_test_backend.cpp (the stand-in) in the window tests' build only.
std::unique_ptr<BackendPort> open_backend(const std::string& data_folder);

}  // namespace vantrel::desktop
