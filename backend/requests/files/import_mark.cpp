#include "requests/files/import_mark.h"

#include <optional>

#include "base/error.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "requests/common/after_reply.h"
#include "store/meta.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr std::string_view kMarkFile = "import-unfinished.json";
// The id of the last import whose transaction committed in this logbook.
constexpr std::string_view kCommittedKey = "import_committed";
// A mark is a path and two ids: anything larger is not one.
constexpr uint64_t kMaxMarkBytes = 64 * 1024;

// This run of the program: a mark of another run is one it can no longer finish.
const Uuid& this_run() {
    static const Uuid run = Uuid::random_v4();
    return run;
}

struct Mark {
    std::string id, run, path;
    uint64_t contacts = 0;
};

std::optional<Mark> read_mark(const fs::path& file) {
    try {
        std::optional<ReadableFile> opened = ReadableFile::open_if_present(file);
        if (!opened || opened->size() > kMaxMarkBytes) return std::nullopt;
        const Value v = json::parse_value(opened->read_all());
        const auto text = [&](std::string_view key) -> std::string {
            const Value* member = v.find(key);
            return member && member->is_string() ? member->str : std::string();
        };
        Mark mark{text("id"), text("run"), text("path"), 0};
        if (const Value* n = v.find("contacts"); n && n->type == json::Type::U64) mark.contacts = n->u64;
        if (mark.id.empty() || mark.run.empty()) return std::nullopt;
        return mark;
    } catch (const std::exception&) {
        // A mark that cannot be read tells nothing; the log itself is whole either way.
        return std::nullopt;
    }
}

}  // namespace

ImportMark::ImportMark(fs::path folder, const std::string& path, uint64_t contacts)
    : file_(folder / kMarkFile), id_(Uuid::random_v4()) {
    Value v = Value::object();
    v.add("contacts", Value::from_u64(contacts));
    v.add("id", Value::string(id_.str()));
    v.add("path", Value::string(path));
    v.add("run", Value::string(this_run().str()));
    fs::path temporary = file_;
    temporary += ".new";
    if (replace_file_whole(file_, temporary, json::compact(v), 0666) != 0) file_.clear();
}

ImportMark::~ImportMark() {
    if (file_.empty()) return;
    // Only once the import's reply has gone out: a close or a kill before it, after the commit,
    // is told at the next start as an import that completed.
    // A later import's mark in its place stays.
    const auto remove = [file = file_, id = id_.str()] {
        const std::optional<Mark> now = read_mark(file);
        if (now && now->id != id) return;
        std::error_code ec;
        fs::remove(file, ec);
    };
    try {
        after_reply(remove);
    } catch (const std::exception&) {
        remove();
    }
}

void ImportMark::record(store::Connection& connection) const {
    store::put_meta(connection, kCommittedKey, Value::string(id_.str()));
}

Value interrupted_import(const fs::path& folder, store::Connection& connection) {
    const std::optional<Mark> mark = read_mark(folder / kMarkFile);
    // A mark of this run is an import under way.
    if (!mark || mark->run == this_run().str()) return Value::null();
    std::optional<std::string> committed;
    try {
        const std::optional<std::string> stored = store::get_json_text(connection, store::Table::meta, kCommittedKey);
        if (stored) {
            const Value v = json::parse_value(*stored);
            if (v.is_string()) committed = v.str;
        }
    } catch (const std::exception&) {
    }
    const bool completed = committed == mark->id;
    const std::string n = std::to_string(mark->contacts);
    Value v = Value::object();
    v.add("id", Value::string(mark->id));
    v.add("path", Value::string(mark->path));
    v.add("contacts", Value::from_u64(mark->contacts));
    v.add("completed", Value::from_bool(completed));
    v.add(
        "text",
        Value::string(
            completed ? bilingual("Import pliku " + mark->path +
                                      " zakończył się przed zamknięciem programu: dodano wszystkie jego łączności (" + n + ").",
                                  "The import of " + mark->path +
                                      " had completed before the program was closed: all its contacts (" + n + ") were added.")
                      : bilingual("Import pliku " + mark->path +
                                      " przerwało zamknięcie programu: nic z niego nie dodano. Zaimportuj go ponownie.",
                                  "The import of " + mark->path +
                                      " was cut short when the program was closed: nothing of it was added. Import it again.")));
    return v;
}

}  // namespace vantrel::requests
