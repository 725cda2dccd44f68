#pragma once
// The shell's commands as the page calls them: the allow-list, the five inline commands, and
// the task commands whose work runs on the worker pool and whose answer comes back on the GTK
// thread. Every call is answered exactly once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend_port.h"
#include "json/value.h"
#include "worker_pool.h"

namespace vantrel::desktop {

struct Reply {
    bool ok = false;
    json::Value value;  // when ok
    std::string error;  // the text the interface is rejected with
    static Reply success(json::Value v) { return {true, std::move(v), {}}; }
    static Reply failure(std::string text) { return {false, json::Value::null(), std::move(text)}; }
};
// Called on the GTK thread, but carried by the task to a worker and dropped on either: what it
// holds of the toolkit (the page's reply) it holds in a UiShared (ui_thread.h).
using Responder = std::function<void(Reply)>;

// What the commands need of the window and the desktop.
struct ShellHooks {
    // Runs the function on the GTK thread (later, never inside the caller).
    std::function<void(std::function<void()>)> post_to_ui;
    // Opens a link with the desktop's default handler; throws vantrel::Error.
    std::function<void(const std::string&)> open_uri;
    // Sets the window's colour theme: dark, light, or the system's (nullopt).
    std::function<void(std::optional<bool>)> set_theme;
    // The native dialogs of the save commands and pickers; without them those commands fail.
    requests::FileDialogs* dialogs = nullptr;
    // Tells the web view the interface language (English or Polish), for the texts the engine
    // draws itself, such as the file picker's button; may be empty.
    std::function<void(bool english)> set_web_language;
    // Keeps the operator's language where the shell reads it at its next start; may be empty.
    std::function<void(bool english)> remember_language;
};

// The 21 program commands and the window's colour theme; event listening is the page's own.
bool command_allowed(std::string_view name);
// The refusal of a command that is not on the allow-list.
std::string not_allowed_text(std::string_view name);
// The failure of lost work: the interrupted-operation text of the current language for
// `desktop_request` and the file commands, a plain lost-task text for the others.
std::string lost_work_text(std::string_view command);

class CommandRouter {
public:
    CommandRouter(BackendPort& port, WorkerPool& pool, ShellHooks hooks);

    // Called on the GTK thread with the command's name and its argument object. The answer
    // comes through `respond`, on the GTK thread: at once for an inline or refused command,
    // later for a task.
    void dispatch(const std::string& command, const json::Value& args, Responder respond);

private:
    void run_task(const std::string& command, json::Value args, Responder respond);
    Reply run_inline(const std::string& command, const json::Value& args);

    BackendPort& port_;
    WorkerPool& pool_;
    ShellHooks hooks_;
};

}  // namespace vantrel::desktop
