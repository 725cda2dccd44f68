// vantrel-request: a stand-in for the desktop shell's request and logbook commands, for tests
// and for working on the backend without the interface. One JSON value per input line; one
// line out per input line, after the notifications raised while it ran.
//
//   vantrel-request --data DIR [--english] [--memory-secrets] [--notice-numbers] [--speak-as BUILD]
//
// --speak-as VERSION/RULES (e.g. 0.37.0/1) makes the runner's sessions tell the other device that
// build in their handshake, and --speak-as none tell nothing, as builds before that hello did:
// tests play a device on another build with it.
//
// Unlike the program, the runner takes no lock on the data folder: tests may start several on
// one folder, and their writes then meet across processes only SQLite's busy timeout (inside one
// runner every writer waits its turn).
//
// {"fixture":"append","qsos":[<Qso>...]} stores contacts in the active logbook through the real
// append path (one batch, no notification; the log reads' index follows, as after an import) and
// answers their ids in order: tests fill a log fast.
// {"fixture":"preset","name":"..."} stores a preset for station SP1ABC and answers the presets.
// {"fixture":"operating","my_gridsquare":"..."} stores the operating context of station SP1ABC
// with that locator and answers null.
// {"fixture":"meta","key":"operating"|"active_activity","json":{...}} stores that value as it
// stands (no rules run) and answers null: tests set the context the radio services read.
// {"fixture":"keyring","refuse":"save"|"access"|"none"} (with --memory-secrets only) makes the
// credential store refuse from now on as the system's does when its password window is closed:
// "save" fails every new entry, "access" every use; "none" takes it again. Answers null.
//
// A line longer than 32 MiB, or one holding far more values than its length lets a real request
// have, is answered {"error":"<refusal>"} without being read into a tree (the longer one without
// being held whole).
// A line is a request as `desktop_request` receives it, or {"shell":"<command>","args":{...}}
// for one of the logbook commands, the save commands, the pickers, `open_file` {"kind"} (a file
// the page takes in, chosen in the dialog and read within its bound), `set_language`
// {"english": bool} or `open_invite_mail` {"invitation","logbook"} (the mail link goes to
// VANTREL_RECORD_URIS when it is set, as in the shell). The dialogs take their answers from the
// file named by VANTREL_DIALOG_ANSWERS (one line each; none left cancels) and are recorded in
// VANTREL_DIALOG_RECORD when it is set; each starts in the folder its kind of file was last used
// in, kept in the data folder as the shell keeps it. Output: {"ok":<reply>} or {"error":"<text>"}; notifications
// as {"event":"vantrel-changed"} and {"event":"vantrel-progress","payload":...}; with
// --notice-numbers a change notice carries its number as the shell's do:
// {"event":"vantrel-changed","payload":{"notice":N}}.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/memory_storage.h"
#include "crypto/secure_storage.h"
#include "requests/common/after_reply.h"
#include "requests/common/projection.h"
#include "requests/request_run.h"
#include "requests/shell/file_dialogs.h"
#include "requests/files/file_texts.h"
#include "log_index/log_index.h"
#include "requests/request_bound.h"
#include "links.h"
#include "requests/shell_commands.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "store/meta.h"
#include "store/presets.h"
#include "logbooks/logbooks.h"
#include "logbooks/state.h"
#include "network/peer_build.h"

namespace {

using vantrel::json::Value;

std::mutex output_mutex;

// Without an answer file every dialog is closed unanswered.
class CancellingDialogs : public vantrel::requests::FileDialogs {
public:
    vantrel::requests::DialogAnswer show(const vantrel::requests::DialogRequest&) override {
        return vantrel::requests::DialogAnswer::cancelled();
    }
};

// The data folder, where the dialogs keep the folder each kind of file was last used in, as the
// shell does.
std::string data_folder;

// The credential store held in memory (--memory-secrets), which the keyring fixture makes refuse.
std::shared_ptr<vantrel::crypto::MemoryStorage> memory_store;

vantrel::requests::FileDialogs& dialogs() {
    static const std::unique_ptr<vantrel::requests::FileDialogs> instance = std::make_unique<vantrel::requests::FolderDialogs>(
        data_folder + "/" + vantrel::requests::kDialogFoldersFile,
        vantrel::requests::dialogs_from_environment(std::make_unique<CancellingDialogs>()));
    return *instance;
}

void emit(const Value& line) {
    const std::string text = vantrel::json::sorted(line);
    std::lock_guard lock(output_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Value one_member(const char* key, Value value) {
    Value v = Value::object();
    v.add(key, std::move(value));
    return v;
}

Value run_line(vantrel::logbooks::Logbooks& logbooks, const std::string& line) {
    vantrel::requests::check_request_text(line);
    Value input = vantrel::json::parse_value(line);
    if (input.is_object()) {
        if (const Value* fixture = input.find("fixture")) {
            if (fixture->is_string() && fixture->str == "preset") {
                const Value* name = input.find("name");
                if (!name || !name->is_string()) throw vantrel::Error("a preset fixture names its preset");
                const vantrel::logbooks::StateHandle state = logbooks.active_logbook();
                vantrel::store::Store store = vantrel::logbooks::open_logbook_store(*state);
                vantrel::model::Operating operating;
                operating.station_callsign = "SP1ABC";
                vantrel::store::save_preset(store, name->str, operating);
                Value list = Value::array();
                for (const auto& p : vantrel::store::load_presets(store)) list.push(vantrel::store::reply_value(p));
                return list;
            }
            if (fixture->is_string() && fixture->str == "operating") {
                const Value* grid = input.find("my_gridsquare");
                if (!grid || !grid->is_string()) throw vantrel::Error("an operating fixture names my_gridsquare");
                const vantrel::logbooks::StateHandle state = logbooks.active_logbook();
                vantrel::store::Store store = vantrel::logbooks::open_logbook_store(*state);
                vantrel::model::Operating operating;
                operating.station_callsign = "SP1ABC";
                operating.my_gridsquare = grid->str;
                vantrel::store::save_operating(store, operating);
                return Value::null();
            }
            if (fixture->is_string() && fixture->str == "meta") {
                const Value* key = input.find("key");
                const Value* json = input.find("json");
                if (!key || !key->is_string() || (key->str != "operating" && key->str != "active_activity") || !json)
                    throw vantrel::Error("a meta fixture names \"operating\" or \"active_activity\" and its json");
                const vantrel::logbooks::StateHandle state = logbooks.active_logbook();
                vantrel::store::Store store = vantrel::logbooks::open_logbook_store(*state);
                vantrel::store::put_meta(store.connection(), key->str, *json);
                return Value::null();
            }
            if (fixture->is_string() && fixture->str == "keyring") {
                const Value* refuse = input.find("refuse");
                const std::string how = refuse && refuse->is_string() ? refuse->str : "";
                if (how != "save" && how != "access" && how != "none")
                    throw vantrel::Error("a keyring fixture says \"refuse\": \"save\", \"access\" or \"none\"");
                if (!memory_store) throw vantrel::Error("the keyring fixture needs --memory-secrets");
                memory_store->fail_writes = how == "save";
                memory_store->unavailable = how == "access";
                return Value::null();
            }
            const Value* qsos = input.find("qsos");
            if (!fixture->is_string() || fixture->str != "append" || !qsos || !qsos->is_array())
                throw vantrel::Error("a fixture line is {\"fixture\":\"append\",\"qsos\":[...]}");
            const vantrel::json::Decoder d = vantrel::json::Decoder::buffered();
            std::vector<vantrel::model::Qso> list;
            for (const Value& q : qsos->items) list.push_back(vantrel::model::read_qso(d, q));
            const vantrel::logbooks::StateHandle state = logbooks.active_logbook();
            vantrel::store::Store store = vantrel::logbooks::open_logbook_store(*state);
            Value ids = Value::array();
            for (const vantrel::Uuid& id :
                 vantrel::projection::append_events(store, std::move(list), {}, vantrel::requests::projection_port()))
                ids.push(Value::string(id.str()));
            vantrel::log_index::follow_log_changes(*state);
            return ids;
        }
        if (const Value* shell = input.find("shell")) {
            if (!shell->is_string()) throw vantrel::Error("\"shell\" must name a command");
            const Value* args = input.find("args");
            // The shell answers this one itself; the runner stands in for it.
            if (shell->str == "set_language") {
                const Value* english = args && args->is_object() ? args->find("english") : nullptr;
                if (!english || english->type != vantrel::json::Type::Bool)
                    throw vantrel::Error("invalid args `english` for command `set_language`: expected a boolean");
                vantrel::logbooks::set_ui_language(english->boolean);
                return Value::null();
            }
            // The shell's own link and opener: with VANTREL_RECORD_URIS set the link is recorded.
            if (shell->str == "open_invite_mail") {
                const Value* invitation = args && args->is_object() ? args->find("invitation") : nullptr;
                const Value* logbook = args && args->is_object() ? args->find("logbook") : nullptr;
                if (!invitation || !invitation->is_string() || !logbook || !logbook->is_string())
                    throw vantrel::Error(
                        "invalid args for command `open_invite_mail`: expected strings `invitation` and `logbook`");
                vantrel::desktop::open_uri(vantrel::desktop::invite_mail_url(invitation->str, logbook->str));
                return Value::null();
            }
            const Value given = args ? *args : Value::object();
            if (vantrel::requests::is_file_command(shell->str))
                return vantrel::requests::file_command(logbooks, shell->str, given, dialogs());
            return vantrel::requests::logbook_command(logbooks, shell->str, given);
        }
    }
    Value args = Value::object();
    args.add("request", std::move(input));
    return vantrel::requests::desktop_request(logbooks, args);
}

enum class LineRead { Line, TooLong, End };

// One input line without its newline. A line longer than `limit` is read to its end and
// dropped, never held whole; the next line is read as usual.
LineRead read_line(std::streambuf& in, std::string& line, size_t limit) {
    line.clear();
    bool over = false;
    bool any = false;
    for (;;) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (!any) return LineRead::End;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (over) continue;
        if (line.size() == limit) {
            over = true;
            std::string().swap(line);
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
    return over ? LineRead::TooLong : LineRead::Line;
}

// --speak-as: "VERSION/RULES" or "none".
std::optional<vantrel::network::PeerBuild> build_setting(std::string_view text) {
    if (text == "none") return std::nullopt;
    const size_t slash = text.rfind('/');
    vantrel::network::PeerBuild build;
    if (slash != std::string_view::npos) {
        build.version = std::string(text.substr(0, slash));
        const std::string_view rules = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(rules.data(), rules.data() + rules.size(), build.rules);
        if (ec == std::errc() && end == rules.data() + rules.size() && !rules.empty() &&
            vantrel::network::valid_build_version(build.version))
            return build;
    }
    throw vantrel::Error("--speak-as takes VERSION/RULES (0.37.0/1, say) or none");
}

int usage() {
    std::fprintf(stderr,
                 "usage: vantrel-request --data DIR [--english] [--memory-secrets] [--notice-numbers] "
                 "[--speak-as VERSION/RULES|none]\n"
                 "Several runners may share one data folder (the program allows one window per folder);\n"
                 "their writes then meet SQLite's busy timeout.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data;
    bool english = false, memory = false, numbered = false;
    std::optional<std::string> speak_as;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
        else if (!std::strcmp(argv[i], "--english")) english = true;
        else if (!std::strcmp(argv[i], "--memory-secrets")) memory = true;
        else if (!std::strcmp(argv[i], "--notice-numbers")) numbered = true;
        else if (!std::strcmp(argv[i], "--speak-as") && i + 1 < argc) speak_as = argv[++i];
        else return usage();
    }
    if (data.empty()) return usage();
    data_folder = data;

    try {
        vantrel::logbooks::set_ui_language(english);
        if (speak_as) vantrel::network::speak_as_build(build_setting(*speak_as));
        if (memory) memory_store = std::make_shared<vantrel::crypto::MemoryStorage>();
        std::shared_ptr<vantrel::crypto::SecureStorage> storage =
            memory ? std::shared_ptr<vantrel::crypto::SecureStorage>(memory_store) : vantrel::crypto::system_secure_storage();
        std::unique_ptr<vantrel::logbooks::Logbooks> logbooks =
            vantrel::logbooks::open_logbooks(data, storage, vantrel::requests::request_port());
        logbooks->set_change_listener([numbered](uint64_t notice) {
            Value v = one_member("event", Value::string("vantrel-changed"));
            if (numbered) v.add("payload", one_member("notice", Value::from_u64(notice)));
            emit(v);
        });
        logbooks->set_progress_listener([](const Value& payload) {
            Value v = one_member("event", Value::string("vantrel-progress"));
            v.add("payload", payload);
            emit(v);
        });
        logbooks->start_background();

        std::string line;
        for (;;) {
            const LineRead read = read_line(*std::cin.rdbuf(), line, vantrel::requests::kMaxRequestBytes);
            if (read == LineRead::End) break;
            if (read == LineRead::TooLong) {
                emit(one_member("error", Value::string(vantrel::requests::request_too_long_text())));
                continue;
            }
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // What waits for the reply (an import's mark) is done once the line is out.
            vantrel::requests::AfterReply after;
            Value out;
            try {
                out = one_member("ok", run_line(*logbooks, line));
            } catch (const std::exception& e) {
                out = one_member("error", Value::string(e.what()));
            }
            after.stop_collecting();
            emit(out);
            after.run();
        }
        logbooks->shutdown_logbooks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-request: %s\n", e.what());
        return 1;
    }
    return 0;
}
