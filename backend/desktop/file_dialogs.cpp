/*
 * Stands in for the native dialogs by means of two text files. AnswerFileDialogs uses up one line
 * of its file per dialog and turns it into an answer; RecordingDialogs appends what was asked and
 * passes the request on to the dialogs it wraps. dialogs_from_environment puts the chain together,
 * and one process-wide lock guards both files.
 */
#include "desktop/file_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "json/error.h"
#include "json/value.h"
#include "json/writer.h"

namespace vantrel::desktop {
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
    // A scheme needs at least one character before "://".
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                     c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

DialogAnswer AnswerFileDialogs::show(const DialogRequest&) {
    std::lock_guard lock(files_mutex());
    std::string text;
    {
        std::ifstream in(path_, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A file that is missing, unreadable or used up counts as a cancelled dialog, not as an error.
    if (text.empty()) return DialogAnswer::cancelled();
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    {
        // The line is taken out before it is interpreted, so a blank line or a scheme line is used
        // up too: "a\nb\n" leaves "b\n" for the next dialog.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << rest;
        if (!out) throw Error("cannot update the dialog answers in " + path_);
    }
    // Lets an answer file with CRLF line ends work; a line holding only the carriage return then
    // cancels.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return DialogAnswer::cancelled();
    if (names_a_scheme(line)) return DialogAnswer::not_local();
    return DialogAnswer::chosen(line);
}

std::string dialog_record_line(const DialogRequest& request) {
    json::Value v = json::Value::object();
    v.add("kind", json::Value::string(kind_word(request.kind)));
    // A missing filter is written as null with an empty extensions array, so the five keys are
    // present in every record.
    v.add("filter", request.filter ? json::Value::string(request.filter->name) : json::Value::null());
    json::Value extensions = json::Value::array();
    if (request.filter)
        for (const std::string& e : request.filter->extensions) extensions.push(json::Value::string(e));
    v.add("extensions", std::move(extensions));
    v.add("suggested", request.suggested_name ? json::Value::string(*request.suggested_name) : json::Value::null());
    v.add("overwrite", json::Value::from_bool(request.confirm_overwrite));
    return json::compact(v);
}

DialogAnswer RecordingDialogs::show(const DialogRequest& request) {
    {
        // The lock must end with this block: AnswerFileDialogs::show takes the same non-recursive
        // mutex and would deadlock if it were still held. Writing first also keeps the record when
        // the inner dialog throws.
        std::lock_guard lock(files_mutex());
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << dialog_record_line(request) << '\n';
        if (!out) throw Error("cannot write the dialog record " + path_);
    }
    return inner_->show(request);
}

std::unique_ptr<FileDialogs> dialogs_from_environment(std::unique_ptr<FileDialogs> fallback) {
    std::unique_ptr<FileDialogs> dialogs = std::move(fallback);
    // An empty variable counts as unset. The answer file has to replace the fallback before the
    // recorder wraps the result; the other way round, the recorder would be thrown away.
    if (const char* answers = std::getenv("VANTREL_DIALOG_ANSWERS"); answers && *answers)
        dialogs = std::make_unique<AnswerFileDialogs>(answers);
    if (const char* record = std::getenv("VANTREL_DIALOG_RECORD"); record && *record)
        dialogs = std::make_unique<RecordingDialogs>(record, std::move(dialogs));
    return dialogs;
}

}  // namespace vantrel::desktop
