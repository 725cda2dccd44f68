#include "requests/shell/file_dialogs.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/error.h"
#include "base/kept_file.h"
#include "json/reader.h"
#include "base/utf8.h"
#include "json/value.h"
#include "json/writer.h"
#include "requests/common/file_replace.h"

namespace vantrel::requests {
namespace {

// One lock for the test files: dialogs of concurrent commands take distinct lines and write
// whole record lines.
std::mutex& files_mutex() {
    static std::mutex mutex;
    return mutex;
}

const char* kind_word(DialogKind kind) {
    switch (kind) {
        case DialogKind::SaveFile: return "save";
        case DialogKind::ChooseFolder: return "folder";
        case DialogKind::OpenFile: return "open";
    }
    return "save";
}

bool names_a_scheme(const std::string& line) {
    const size_t colon = line.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

DialogAnswer AnswerFileDialogs::show(const DialogRequest&) {
    std::lock_guard lock(files_mutex());
    // A test's script of answers, a line each: a few kB.
    KeptFile file = read_kept_file(path_, 1024 * 1024);
    if (file.refusal) throw Error(*file.refusal);
    const std::string text = std::move(file.text).value_or(std::string());
    if (text.empty()) return DialogAnswer::cancelled();
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << rest;
        if (!out) throw Error("cannot update the dialog answers in " + path_);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return DialogAnswer::cancelled();
    if (names_a_scheme(line)) return DialogAnswer::not_local();
    return DialogAnswer::chosen(line);
}

const char* overwrite_word(const DialogRequest& request) {
    if (request.kind != DialogKind::SaveFile) return nullptr;
    return request.existing == ExistingFile::Replace ? "ask" : "refuse";
}

std::string dialog_record_line(const DialogRequest& request) {
    json::Value v = json::Value::object();
    v.add("kind", json::Value::string(kind_word(request.kind)));
    v.add("title", json::Value::string(request.title));
    v.add("folder", request.folder ? json::Value::string(utf8_lossy(*request.folder)) : json::Value::null());
    v.add("filter", request.filter ? json::Value::string(request.filter->name) : json::Value::null());
    json::Value extensions = json::Value::array();
    if (request.filter)
        for (const std::string& e : request.filter->extensions) extensions.push(json::Value::string(e));
    v.add("extensions", std::move(extensions));
    v.add("suggested", request.suggested_name ? json::Value::string(*request.suggested_name) : json::Value::null());
    const char* overwrite = overwrite_word(request);
    v.add("overwrite", overwrite ? json::Value::string(overwrite) : json::Value::null());
    return json::compact(v);
}

namespace {

std::mutex& folders_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A few folders by kind of file: anything larger is not this file.
constexpr uint64_t kMaxFoldersFileBytes = 64 * 1024;

json::Value read_folders(const std::string& path) {
    // A pipe or a device in its place must not hold the dialog, nor fill the memory: it only
    // loses the remembered folders, and the next choice writes a file there again.
    const KeptFile file = read_kept_file(path, kMaxFoldersFileBytes);
    if (!file.text) return json::Value::object();
    try {
        json::Value v = json::parse_value(*file.text);
        if (v.is_object()) return v;
    } catch (const Error&) {
        // A damaged file only loses the remembered folders.
    }
    return json::Value::object();
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string default_folder(const std::string& kind_of_file) {
    if (kind_of_file == "tqsl") {
        if (gchar* program = g_find_program_in_path("tqsl")) {
            const std::string folder = std::filesystem::path(program).parent_path().string();
            g_free(program);
            if (is_folder(folder)) return folder;
        }
    } else if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && is_folder(documents)) {
        return documents;
    }
    return g_get_home_dir();
}

}  // namespace

std::string DialogFolders::start(const std::string& kind_of_file) const {
    std::string kept;
    {
        std::lock_guard lock(folders_mutex());
        const json::Value folders = read_folders(path_);
        if (const json::Value* v = folders.find(kind_of_file); v && v->is_string()) kept = v->str;
    }
    return is_folder(kept) ? kept : default_folder(kind_of_file);
}

void DialogFolders::chosen(const DialogRequest& request, const std::string& path) {
    if (request.kind_of_file.empty() || path_.empty()) return;
    const std::filesystem::path chosen(path);
    const std::string folder = request.kind == DialogKind::ChooseFolder ? chosen.string() : chosen.parent_path().string();
    // A name the file system holds in other bytes than UTF-8 cannot be kept as text.
    if (!is_folder(folder) || !json::valid_utf8(folder)) return;
    std::lock_guard lock(folders_mutex());
    // Only a regular file (or nothing) is written: a device or a pipe in its place would be
    // written through, or replaced where a link points.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path_, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return;
    json::Value folders = read_folders(path_);
    folders.set(request.kind_of_file, json::Value::string(folder));
    try {
        write_file_replacing(path_, json::compact(folders));
    } catch (const Error&) {
        // Forgetting the folder costs the operator a click next time, nothing more.
    }
}

DialogAnswer FolderDialogs::show(const DialogRequest& request) {
    DialogRequest shown = request;
    if (!shown.folder && !shown.kind_of_file.empty()) shown.folder = folders_.start(shown.kind_of_file);
    DialogAnswer answer = inner_->show(shown);
    if (answer.outcome == DialogAnswer::Outcome::Chosen) folders_.chosen(shown, answer.path);
    return answer;
}

DialogAnswer RecordingDialogs::show(const DialogRequest& request) {
    {
        std::lock_guard lock(files_mutex());
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << dialog_record_line(request) << '\n';
        if (!out) throw Error("cannot write the dialog record " + path_);
    }
    return inner_->show(request);
}

std::unique_ptr<FileDialogs> dialogs_from_environment(std::unique_ptr<FileDialogs> fallback) {
    std::unique_ptr<FileDialogs> dialogs = std::move(fallback);
    if (const char* answers = std::getenv("VANTREL_DIALOG_ANSWERS"); answers && *answers)
        dialogs = std::make_unique<AnswerFileDialogs>(answers);
    if (const char* record = std::getenv("VANTREL_DIALOG_RECORD"); record && *record)
        dialogs = std::make_unique<RecordingDialogs>(record, std::move(dialogs));
    return dialogs;
}

}  // namespace vantrel::requests
