/*
 * Answers the logbook commands from memory, with an optional name guarded by one mutex as the
 * logbook's whole state. Until an `init` request sets that name, `logbooks` and snapshots report
 * it as null and `switch_logbook` refuses. `desktop_request` changes the state and copies the
 * callback under the lock, then raises the notice after releasing it. `note` takes the same mutex,
 * so commands journal their name before they lock.
 */
#include "fake_backend.h"

#include <fstream>

#include "base/language.h"

namespace vantrel::desktop {
namespace {

// The reference points into `args`, so it holds only as long as the caller's arguments do.
const std::string& text_arg(const json::Value& args, std::string_view key) {
    // The shell has checked the arguments; a test that calls the fake directly may not have.
    const json::Value* v = args.find(key);
    if (!v || !v->is_string()) throw Error("missing argument `" + std::string(key) + "`");
    return v->str;
}

[[noreturn]] void refuse_main() {
    throw Error(bilingual("najpierw przełącz się na inny dziennik", "switch to another logbook first"));
}

}  // namespace

FakeBackend::FakeBackend(std::string journal_path) : journal_path_(std::move(journal_path)) {}

// Must be called without `mutex_` held: it locks it here, and a std::mutex locked twice by one
// thread deadlocks. The stream lives for this one statement, so the line is flushed to the file
// before the lock is released.
void FakeBackend::note(const std::string& name) {
    if (journal_path_.empty()) return;
    std::lock_guard lock(mutex_);
    std::ofstream(journal_path_, std::ios::app) << name << '\n';
}

// The caller holds `mutex_`; locking here would deadlock `desktop_request`.
json::Value FakeBackend::snapshot_locked() const {
    json::Value logbook = json::Value::object();
    logbook.add("id", json::Value::string("main"));
    logbook.add("name", name_ ? json::Value::string(*name_) : json::Value::null());
    json::Value snapshot = json::Value::object();
    snapshot.add("logbook", std::move(logbook));
    return snapshot;
}

json::Value FakeBackend::logbooks(const json::Value&) {
    note("logbooks");
    json::Value info = json::Value::object();
    std::lock_guard lock(mutex_);
    info.add("id", json::Value::string("main"));
    info.add("name", name_ ? json::Value::string(*name_) : json::Value::null());
    info.add("active", json::Value::from_bool(true));
    info.add("unreadable", json::Value::from_bool(false));
    json::Value list = json::Value::array();
    list.push(std::move(info));
    return list;
}

json::Value FakeBackend::add_logbook(const json::Value&) {
    note("add_logbook");
    std::lock_guard lock(mutex_);
    if (!name_) throw Error("finish this logbook first");
    throw Error("adding logbooks is not part of the fake backend");
}

json::Value FakeBackend::switch_logbook(const json::Value& args) {
    note("switch_logbook");
    // The id is checked before the setup state, so a wrong id gives "unknown logbook" even before
    // `init`.
    if (text_arg(args, "id") != "main") throw Error("unknown logbook");
    std::lock_guard lock(mutex_);
    if (!name_) throw Error("this logbook is not ready");
    return json::Value::null();
}

json::Value FakeBackend::delete_logbook(const json::Value& args) {
    note("delete_logbook");
    if (text_arg(args, "id") != "main") throw Error("unknown logbook");
    // Both paths throw; `refuse_main` is [[noreturn]], so no value is returned here.
    refuse_main();
}

json::Value FakeBackend::logbook_removal(const json::Value& args) {
    note("logbook_removal");
    if (text_arg(args, "id") != "main") throw Error("unknown logbook");
    refuse_main();
}

json::Value FakeBackend::desktop_request(const json::Value& args) {
    const json::Value* request = args.find("request");
    const json::Value* command = request && request->is_object() ? request->find("command") : nullptr;
    // A malformed request throws before `note`, so it leaves no journal line. A good one looks
    // like {"request": {"command": "init", "name": "Home"}}.
    if (!command || !command->is_string()) throw Error("missing field `command`");
    note("desktop_request " + command->str);

    json::Value reply;
    ChangedCallback changed;
    uint64_t notice = 0;
    {
        std::lock_guard lock(mutex_);
        if (command->str == "init") {
            const json::Value* name = request->find("name");
            // A missing or non-string name becomes "vantrel", while an empty string is kept as it
            // is. A second `init` renames the logbook and raises another notice.
            name_ = name && name->is_string() ? name->str : "vantrel";
            changed = changed_;
            // Counts up even when no callback is set; the first `init` gives 1.
            notice = ++notices_;
        } else if (command->str != "snapshot") {
            throw Error("unknown variant `" + command->str + "`");
        }
        // Built under the same lock as the change, so the reply to `init` carries the name it just
        // set.
        reply = snapshot_locked();
    }
    // Callbacks run outside the lock, as the real logbooks call theirs.
    if (changed) changed(notice);
    return reply;
}

void FakeBackend::on_changed(ChangedCallback callback) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(callback);
}

void FakeBackend::on_progress(ProgressCallback callback) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(callback);
}

// Returns a copy, so the caller can run it with the mutex released.
BackendPort::ChangedCallback FakeBackend::changed_callback() const {
    std::lock_guard lock(mutex_);
    return changed_;
}

BackendPort::ProgressCallback FakeBackend::progress_callback() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void FakeBackend::shutdown() {
    shutdowns_.fetch_add(1);
    note("shutdown");
}

}  // namespace vantrel::desktop
