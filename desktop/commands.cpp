/*
 * Takes a command from the page to its answer. The command table gives each name a kind, and the
 * kind picks the path: inline commands run on the calling thread and answer before `dispatch`
 * returns, while the others run on the worker pool and answer through `post_to_ui`. On both paths
 * an Error becomes a failure reply carrying its text.
 */
#include "commands.h"

#include <array>
#include <memory>

#include "json/decode.h"
#include "base/error.h"
#include "base/language.h"
#include "links.h"
#include "requests/common/after_reply.h"
#include "requests/files/file_texts.h"

namespace vantrel::desktop {
namespace {

// Task and File both go to the pool; they differ in that a Task has its arguments checked before
// it is queued.
enum class Kind { Task, Inline, File };

struct Command {
    std::string_view name;
    Kind kind;
};

// The list of what the page may call; any other name is refused before its arguments are looked
// at. A new entry also needs its branch: without one a Task fails as unknown, while an Inline
// command does nothing and still reports success. Keep the size equal to the number of entries,
// since a spare element would have an empty name and match an empty command.
constexpr std::array<Command, 23> kCommands{{
    {"desktop_request", Kind::Task}, {"logbooks", Kind::Task},           {"switch_logbook", Kind::Task},
    {"add_logbook", Kind::Task},     {"delete_logbook", Kind::Task},     {"logbook_removal", Kind::Task},
    {"pick_adif", Kind::File},       {"pick_tqsl", Kind::File},          {"pick_recovery", Kind::File},
    {"open_file", Kind::File},       {"save_adif", Kind::File},          {"save_cabrillo", Kind::File},
    {"save_qsl", Kind::File},        {"save_qsl_folder", Kind::File},    {"save_package", Kind::File},
    {"save_program", Kind::File},    {"save_recovery", Kind::File},      {"open_site", Kind::Inline},
    {"open_mail", Kind::Inline},     {"open_invite_mail", Kind::Inline}, {"open_download_page", Kind::Inline},
    {"set_language", Kind::Inline},  {"set_theme", Kind::Inline},
}};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Arguments that are not an object count as lacking the key, while a key present with null passes
// here and is left to the type checks. For `switch_logbook` without an id the text reads: invalid
// args `id` for command `switch_logbook`: command switch_logbook missing required key id.
const json::Value& required(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value* v = args.is_object() ? args.find(key) : nullptr;
    if (!v) {
        throw Error(invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    return *v;
}

std::string wrong_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + json::Decoder::buffered().found(v) + ", expected " + std::string(expected);
}

// The result refers into `args` and lives no longer than it does. An empty string passes; only the
// type is checked.
const std::string& string_arg(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value& v = required(command, args, key);
    if (!v.is_string()) throw Error(invalid_args(command, key, wrong_type(v, "a string")));
    return v.str;
}

bool bool_arg(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value& v = required(command, args, key);
    if (v.type != json::Type::Bool) throw Error(invalid_args(command, key, wrong_type(v, "a boolean")));
    return v.boolean;
}

// The arguments a task command needs, checked before its work is queued.
void check_task_args(const std::string& command, const json::Value& args) {
    // `request` need only be present, whatever its type. `logbooks` and `add_logbook` require
    // nothing, so they have no branch.
    if (command == "desktop_request") {
        required(command, args, "request");
    } else if (command == "switch_logbook" || command == "logbook_removal") {
        string_arg(command, args, "id");
    } else if (command == "delete_logbook") {
        string_arg(command, args, "id");
        string_arg(command, args, "name");
    }
}

// Runs on a worker. Which commands need dialogs is decided by `is_file_command`, not by the
// table's kind, so the two must agree: a File entry it does not recognize would end as an unknown
// command.
json::Value call_port(BackendPort& port, requests::FileDialogs* dialogs, const std::string& command, const json::Value& args) {
    if (requests::is_file_command(command)) {
        if (!dialogs) throw Error("`" + command + "` has no dialogs to show in this shell");
        return port.file_command(command, args, *dialogs);
    }
    if (command == "desktop_request") return port.desktop_request(args);
    if (command == "logbooks") return port.logbooks(args);
    if (command == "switch_logbook") return port.switch_logbook(args);
    if (command == "add_logbook") return port.add_logbook(args);
    if (command == "delete_logbook") return port.delete_logbook(args);
    if (command == "logbook_removal") return port.logbook_removal(args);
    throw Error("unknown command " + command);
}

}  // namespace

bool command_allowed(std::string_view name) { return find_command(name) != nullptr; }

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// The answer when the work gave no outcome of its own: it threw something other than Error, or the
// pool abandoned it.
std::string lost_work_text(std::string_view command) {
    if (command == "desktop_request") {
        return bilingual("Operacja backendu została przerwana.", "The backend operation was interrupted.");
    }
    if (requests::is_file_command(command)) return requests::file_command_interrupted_text(command);
    return "the " + std::string(command) + " task ended without an answer";
}

// Queued work keeps a plain pointer to the port, so the port must outlive the pool's tasks as well
// as the router.
CommandRouter::CommandRouter(BackendPort& port, WorkerPool& pool, ShellHooks hooks)
    : port_(port), pool_(pool), hooks_(std::move(hooks)) {}

// `respond` may run before this returns (a refused name, bad arguments, an inline command) or
// later from the posted closure, so callers must be ready for both.
void CommandRouter::dispatch(const std::string& command, const json::Value& args, Responder respond) {
    const Command* known = find_command(command);
    if (!known) {
        respond(Reply::failure(not_allowed_text(command)));
        return;
    }
    switch (known->kind) {
        case Kind::Inline: respond(run_inline(command, args)); return;
        case Kind::File:
            // Their arguments are the backend's to read, on the worker, before any dialog.
            run_task(command, args, std::move(respond));
            return;
        // Bad arguments are answered at once, without waiting for a free worker.
        case Kind::Task: try { check_task_args(command, args);
            } catch (const Error& e) {
                respond(Reply::failure(e.what()));
                return;
            }
            run_task(command, args, std::move(respond));
            return;
    }
}

// `args` is taken by value because the work runs after the caller's object may be gone.
void CommandRouter::run_task(const std::string& command, json::Value args, Responder respond) {
    // One answer, whichever of the work and the abandonment gets to it.
    struct Call {
        std::string command;
        json::Value args;
        Responder respond;
    };
    // Shared because the work and the abandonment closures both need it, though the responder is
    // used by just one of them.
    auto call = std::make_shared<Call>(Call{command, std::move(args), std::move(respond)});
    // A copy of the hook, so that the closures do not capture the router itself.
    auto post = hooks_.post_to_ui;
    // What the request left waiting for its reply (an import's mark) is done once the page has
    // been answered, not before: a close or a kill in between leaves it as it was.
    auto answer = [post](const std::shared_ptr<Call>& c, Reply reply, std::shared_ptr<requests::AfterReply> after) {
        post([c, reply = std::move(reply), after = std::move(after)]() mutable {
            c->respond(std::move(reply));
            if (after) after->run();
        });
    };
    BackendPort* port = &port_;
    requests::FileDialogs* dialogs = hooks_.dialogs;
    pool_.submit(
        [call, answer, port, dialogs] {
            // Made before the backend is called, so that it is there while the request runs.
            auto after = std::make_shared<requests::AfterReply>();
            Reply reply;
            try {
                reply = Reply::success(call_port(*port, dialogs, call->command, call->args));
            } catch (const Error& e) {
                reply = Reply::failure(e.what());
            } catch (...) {
                // Anything but the backend's own error means the work broke off: the language
                // is read now, when the outcome is mapped.
                reply = Reply::failure(lost_work_text(call->command));
            }
            // Reached after success and failure alike, and before the object is handed to the UI
            // thread. A failed request's leftovers are therefore run after its reply too.
            after->stop_collecting();
            answer(call, std::move(reply), std::move(after));
        },
        [call, answer] { answer(call, Reply::failure(lost_work_text(call->command)), nullptr); });
}

// Runs on the thread that called `dispatch`, so nothing here should block. Success carries no
// value, just null.
Reply CommandRouter::run_inline(const std::string& command, const json::Value& args) {
    try {
        if (command == "set_language") {
            // Read first, so a missing or mistyped argument leaves the language as it was.
            const bool english = bool_arg(command, args, "english");
            set_interface_language(english ? Language::English : Language::Polish);
            // These two hooks may be left unset; `open_uri` and `set_theme` are called without a
            // test and must be given.
            if (hooks_.set_web_language) hooks_.set_web_language(english);
            if (hooks_.remember_language) hooks_.remember_language(english);
        } else if (command == "open_site") {
            hooks_.open_uri(site_url(vantrel::english()));
        } else if (command == "open_download_page") {
            hooks_.open_uri(download_url(vantrel::english()));
        } else if (command == "open_mail") {
            hooks_.open_uri(contact_mail_url());
        } else if (command == "open_invite_mail") {
            // Both texts are checked before the address is built, so a bad argument opens no mail
            // window.
            const std::string& invitation = string_arg(command, args, "invitation");
            const std::string& logbook = string_arg(command, args, "logbook");
            hooks_.open_uri(invite_mail_url(invitation, logbook));
        } else if (command == "set_theme") {
            // A missing key, null, or arguments that are not an object all clear the choice and
            // pass nullopt. Otherwise "dark" gives true and "light" false; the match is exact, so
            // "Dark" is an error.
            const json::Value* theme = args.is_object() ? args.find("theme") : nullptr;
            if (!theme || theme->is_null()) {
                hooks_.set_theme(std::nullopt);
            } else if (theme->is_string() && (theme->str == "dark" || theme->str == "light")) {
                hooks_.set_theme(theme->str == "dark");
            } else {
                throw Error(invalid_args(command, "theme", "expected \"light\", \"dark\" or null"));
            }
        }
        return Reply::success(json::Value::null());
    } catch (const Error& e) {
        return Reply::failure(e.what());
    }
}

}  // namespace vantrel::desktop
