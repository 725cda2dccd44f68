/*
 * Answers the shell's own commands: those that manage logbooks, and those that put a native file
 * dialog between the page and the work. The two ways in, logbook_command and file_command, pick a
 * branch by command name, check the JSON arguments and answer with a JSON value; what they refuse
 * is thrown as an Error. A save into or out of a logbook runs in a fixed order: arguments decoded,
 * active logbook taken, file name asked for, dialog shown, and only then the chosen path put into
 * a request for handle_request. Picking a path, opening a file and saving a program need no
 * logbook. A dialog the user closes is no failure: the command answers null.
 */
#include "requests/shell_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "json/decode.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "requests/common/file_replace.h"
#include "requests/files/file_texts.h"
#include "requests/request.h"
#include "requests/request_run.h"
#include "requests/programs/program_arms.h"
#include "base/file_write.h"

namespace vantrel::requests {
namespace {

// The shell's refusal of a missing or mistyped string argument.
std::string string_arg(const json::Value& args, const std::string& command, const char* key) {
    // Arguments that are no object at all, such as null, count as a missing key and not as a wrong
    // type.
    const json::Value* v = args.is_object() ? args.find(key) : nullptr;
    if (!v) {
        // For example, switch_logbook without an id fails with "invalid args `id` for command
        // `switch_logbook`: command switch_logbook missing required key id".
        throw Error("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                    " missing required key " + key);
    }
    if (!v->is_string()) {
        // The value found is written out as compact JSON here, while wrong_type, which serves the
        // file commands, takes its wording from the buffered json::Decoder.
        throw Error("invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: " + json::compact(*v) +
                    ", expected a string");
    }
    return v->str;
}

}  // namespace

// Works on the set of logbooks directly, without handle_request. Queries answer with data,
// add_logbook with the string create_logbook returns, and the other two changes with null. A name
// matched by no branch is an Error.
json::Value logbook_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args) {
    if (command == "logbooks") return logbooks::to_value(logbooks.list_logbooks());
    if (command == "add_logbook") return json::Value::string(logbooks.create_logbook());
    if (command == "switch_logbook") {
        logbooks.activate_logbook(string_arg(args, command, "id"));
        return json::Value::null();
    }
    if (command == "logbook_removal")
        return logbooks::to_value(logbooks.logbook_removal_summary(string_arg(args, command, "id")));
    if (command == "delete_logbook") {
        // Read in a statement of its own because C++ leaves the order of call arguments open: with
        // both keys missing, the refusal names "id" every time.
        const std::string id = string_arg(args, command, "id");
        // The name is decoded before remove_logbook is entered, so a missing or mistyped one
        // removes nothing.
        logbooks.remove_logbook(id, string_arg(args, command, "name"));
        return json::Value::null();
    }
    throw Error("command " + command + " not found");
}

// ---- File save commands and pickers -----------------------------------------------------------

namespace {

using json::Value;

// The frame shared by the argument refusals of the file commands. It has to read like the texts
// string_arg builds by hand, so a change to one belongs in the other too.
std::string invalid_args(const std::string& command, std::string_view key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + why;
}

// The result refers into `args`, which must outlive it; callers that keep the value copy it. A key
// that is present with the value null counts as given and passes.
const Value& required_arg(const Value& args, const std::string& command, std::string_view key) {
    const Value* v = args.is_object() ? args.find(key) : nullptr;
    if (!v) {
        throw Error(invalid_args(command, key, "command " + command + " missing required key " + std::string(key)));
    }
    return *v;
}

// Being [[noreturn]], it lets the callers use the value straight after their type check, with no
// return or else of their own.
[[noreturn]] void wrong_type(const std::string& command, std::string_view key, const Value& v, std::string_view expected) {
    throw Error(invalid_args(command, key,
                             "invalid type: " + json::Decoder::buffered().found(v) + ", expected " + std::string(expected)));
}

// Checks presence and type only, so an empty string passes.
std::string text_arg(const Value& args, const std::string& command, std::string_view key) {
    const Value& v = required_arg(args, command, key);
    if (!v.is_string()) wrong_type(command, key, v, "a string");
    return v.str;
}

// Answers with a copy of the whole array once each item has proved to be a string. An empty array
// passes. A bad item is reported under the key "ids" with its own value but without its position.
Value ids_arg(const Value& args, const std::string& command) {
    const Value& v = required_arg(args, command, "ids");
    if (!v.is_array()) wrong_type(command, "ids", v, "a sequence");
    for (const Value& item : v.items)
        if (!item.is_string()) wrong_type(command, "ids", item, "a string");
    return v;
}

// `count`: a non-negative integer or null; absent is null.
Value count_arg(const Value& args, const std::string& command) {
    const Value* v = args.is_object() ? args.find("count") : nullptr;
    if (!v || v->is_null()) return Value::null();
    // An integer held as I64 has the right kind but not the right range, so it is an "invalid
    // value". Whatever else is not U64, such as the string "3", is an "invalid type" on the next
    // check.
    if (v->type == json::Type::I64)
        throw Error(invalid_args(command, "count", "invalid value: " + json::Decoder::buffered().found(*v) + ", expected usize"));
    if (v->type != json::Type::U64) wrong_type(command, "count", *v, "usize");
    return *v;
}

// The elements of an initializer_list are const, so the values are copied into the object and
// cannot be moved out of the list.
Value object_of(std::initializer_list<std::pair<const char*, Value>> members) {
    Value v = Value::object();
    for (const auto& [key, value] : members) v.add(key, value);
    return v;
}

// The name request's answer when it is a string; none when it is refused, fails or answers
// anything else.
std::optional<std::string> name_answer(logbooks::DesktopState& state, const Value& request) {
    // Only Error is swallowed, since a name is a mere suggestion and the callers have a fixed one
    // to fall back on. An exception of another type still passes through.
    try {
        const Value reply = handle_request(state, request_from_value(request));
        if (reply.is_string()) return reply.str;
    } catch (const Error&) {
    }
    return std::nullopt;
}

std::string invalid_file_path() { return bilingual("Nieprawidłowa ścieżka pliku.", "Invalid file path."); }

// The last line serves the remaining commands that go through chosen_path, the picks and open_file
// among them.
std::string invalid_path_text(const std::string& command) {
    if (command == "save_qsl_folder") return bilingual("Nieprawidłowa ścieżka katalogu.", "Invalid folder path.");
    if (command == "save_package") return bilingual("Nieprawidłowa ścieżka.", "Invalid path.");
    return invalid_file_path();
}

// Shows the dialog; a dropped dialog becomes the command's interrupted text.
DialogAnswer ask(FileDialogs& dialogs, const std::string& command, const DialogRequest& request) {
    try {
        return dialogs.show(request);
    } catch (const DialogLost&) {
        // Only DialogLost is reworded; anything else thrown by show() reaches the caller
        // unchanged.
        throw Error(file_command_interrupted_text(command));
    }
}

// The chosen path as the text a request carries, or none when the dialog was closed. A path
// that is no local path, or whose bytes are not UTF-8, fails with the command's invalid-path
// text: its text could only name another file, so no request may carry it.
std::optional<std::string> chosen_path(FileDialogs& dialogs, const std::string& command, const DialogRequest& request) {
    const DialogAnswer answer = ask(dialogs, command, request);
    // Has to come before the path is looked at: a cancelled answer carries an empty path, which
    // the next check would turn into an error.
    if (answer.outcome == DialogAnswer::Outcome::Cancelled) return std::nullopt;
    if (answer.outcome == DialogAnswer::Outcome::NotLocal || answer.path.empty() || !json::valid_utf8(answer.path))
        throw Error(invalid_path_text(command));
    return answer.path;
}

// The titles say what is saved or opened; the kind of file decides where the dialog starts.
DialogRequest dialog_for(DialogKind kind, std::string title, std::string kind_of_file) {
    // `existing` keeps its default, Replace. A save that must not replace a file needs a call of
    // keep_existing on the result.
    DialogRequest dialog;
    dialog.kind = kind;
    dialog.title = std::move(title);
    dialog.kind_of_file = std::move(kind_of_file);
    return dialog;
}

// A save that never replaces an existing file: its dialog says so and asks for another name.
void keep_existing(DialogRequest& dialog, std::string why) {
    dialog.existing = ExistingFile::Keep;
    dialog.keep_text = std::move(why);
}

// Shared by save_recovery and pick_recovery, so that a kit saved under the suggested ending
// matches the filter when it is looked for again.
DialogFilter recovery_filter() { return {bilingual("Pakiet odzyskiwania vantrela", "vantrel recovery kit"), {"json"}}; }

// A save command's arguments, checked before anything else runs.
struct SaveArgs {
    // Only the members that belong to the command at hand are filled, the others stay default
    // values. A branch of save_with_logbook may read just those that decode_save_args sets for the
    // same command.
    Value ids, filter, count, contest, start, options, preview, passphrase;
};

// Also the gate for unknown commands: it throws for a name it does not list, which is what lets
// save_with_logbook treat its last branch as save_recovery. A new save command needs a branch in
// both functions, or it would end up as a recovery export.
SaveArgs decode_save_args(const std::string& command, const Value& args) {
    SaveArgs a;
    if (command == "save_qsl" || command == "save_qsl_folder") {
        a.ids = ids_arg(args, command);
    } else if (command == "save_adif") {
        // The order of these checks decides which refusal is seen: with "ids" and "filter" both
        // missing, the text names "ids".
        a.ids = ids_arg(args, command);
        // Only its presence is checked here, as with "options" below; the value goes into the
        // request as it came.
        a.filter = required_arg(args, command, "filter");
        a.count = count_arg(args, command);
    } else if (command == "save_cabrillo") {
        a.contest = Value::string(text_arg(args, command, "contest"));
        a.start = Value::string(text_arg(args, command, "start"));
        a.options = required_arg(args, command, "options");
    } else if (command == "save_package") {
        a.preview = Value::string(text_arg(args, command, "preview"));
    } else if (command == "save_recovery") {
        a.passphrase = Value::string(text_arg(args, command, "passphrase"));
    } else {
        throw Error("command " + command + " not found");
    }
    return a;
}

// Each branch prepares four things for the common end of the function: the dialog, the request
// `work` still without its path, the member `path_key` under which the path goes in, and `shape`,
// which turns the reply and the path into the command's answer. The branches for cabrillo and the
// name requests already call handle_request, before the dialog.
json::Value save_with_logbook(logbooks::DesktopState& state, const std::string& command, const SaveArgs& a,
                              FileDialogs& dialogs) {
    DialogRequest dialog;
    Value work;
    // By default the request's reply is the command's answer; save_package and save_recovery put
    // their own function here.
    std::function<Value(Value reply, const std::string& path)> shape = [](Value reply, const std::string&) { return reply; };
    std::string path_key = "path";

    if (command == "save_qsl") {
        const auto answer = name_answer(state, object_of({{"command", Value::string("qsl_file_name")}, {"ids", a.ids}}));
        dialog = dialog_for(DialogKind::SaveFile, bilingual("Zapisz plik potwierdzeń", "Save the confirmation file"), "qsl");
        dialog.filter = DialogFilter{bilingual("Potwierdzenia vantrela", "vantrel confirmations"), {"qsl"}};
        // The fixed name stands in when the name request gave no string, so the dialog opens with
        // a suggestion either way.
        dialog.suggested_name = answer ? *answer : "potwierdzenia.qsl";
        keep_existing(dialog, bilingual("Plik o tej nazwie już istnieje. Plików potwierdzeń nie nadpisujemy. "
                                        "Wybierz inną nazwę.",
                                        "A file with this name already exists. Confirmation files are never "
                                        "overwritten. Choose another name."));
        work = object_of({{"command", Value::string("export_qsl")}, {"ids", a.ids}});
    } else if (command == "save_qsl_folder") {
        dialog =
            dialog_for(DialogKind::ChooseFolder,
                       bilingual("Wybierz katalog na pliki potwierdzeń", "Choose a folder for the confirmation files"), "qsl");
        // No name request here: the user picks a folder, not a file name.
        work = object_of({{"command", Value::string("export_qsl_folder")}, {"ids", a.ids}});
        path_key = "directory";
    } else if (command == "save_adif") {
        // `count` serves the suggested name alone and is not part of the export request below.
        const auto answer = name_answer(state, object_of({{"command", Value::string("adif_file_name")}, {"count", a.count}}));
        dialog = dialog_for(DialogKind::SaveFile, bilingual("Zapisz plik ADIF", "Save the ADIF file"), "adif");
        dialog.filter = DialogFilter{"ADIF", {"adi"}};
        dialog.suggested_name = answer ? *answer : "vantrel.adi";
        work = object_of({{"command", Value::string("export_adif")}, {"ids", a.ids}, {"filter", a.filter}});
    } else if (command == "save_cabrillo") {
        // One request used twice: with a null path it gives the preview, and after the dialog the
        // same object gets the chosen path. The preview below takes a copy, so contest, start and
        // options are the same in both runs.
        work = object_of({{"command", Value::string("cabrillo")},
                          {"contest", a.contest},
                          {"start", a.start},
                          {"options", a.options},
                          {"path", Value::null()}});
        // The preview must succeed: its refusal or failure is the command's failure.
        const Value preview = handle_request(state, request_from_value(work));
        // Unlike a failed preview, a preview without a usable "file_name" does not stop the save;
        // the fixed name is suggested instead.
        const Value* name = preview.is_object() ? preview.find("file_name") : nullptr;
        dialog = dialog_for(DialogKind::SaveFile, bilingual("Zapisz plik Cabrillo", "Save the Cabrillo file"), "cabrillo");
        dialog.filter = DialogFilter{"Cabrillo", {"cbr", "log", "txt"}};
        dialog.suggested_name = name && name->is_string() ? name->str : "vantrel.cbr";
    } else if (command == "save_package") {
        const auto answer = name_answer(state, object_of({{"command", Value::string("adif_file_name")}}));
        dialog = dialog_for(DialogKind::SaveFile, bilingual("Zapisz paczkę eksportową", "Save the export package"), "package");
        // A name answer of "log.adi" is suggested as "log_paczka", without an extension, because
        // the name becomes a folder.
        dialog.suggested_name = answer ? adif_stem(*answer) + "_paczka" : "paczka";
        keep_existing(dialog, bilingual("Coś o tej nazwie już istnieje. Paczka trafia zawsze do nowego katalogu. "
                                        "Wybierz inną nazwę.",
                                        "Something with this name already exists. A package always goes into a "
                                        "new folder. Choose another name."));
        work = object_of({{"command", Value::string("publish_export")}, {"preview", a.preview}});
        path_key = "directory";
        // The reply of publish_export is dropped and the page gets the chosen folder back. The
        // request must still succeed first, since an Error from it leaves before `shape` is
        // called.
        shape = [](Value, const std::string& path) { return object_of({{"directory", Value::string(path)}}); };
    } else {  // save_recovery
        const auto answer = name_answer(state, object_of({{"command", Value::string("adif_file_name")}}));
        dialog = dialog_for(DialogKind::SaveFile, bilingual("Zapisz pakiet odzyskiwania", "Save the recovery kit"), "recovery");
        dialog.filter = recovery_filter();
        // A name answer of "log.adi" becomes "log_pakiet-odzyskiwania.json".
        dialog.suggested_name = answer ? adif_stem(*answer) + "_pakiet-odzyskiwania.json" : "pakiet-odzyskiwania.json";
        keep_existing(dialog, bilingual("Plik o tej nazwie już istnieje. Pakietów nie nadpisujemy: ten, który tam "
                                        "leży, może być jedyną kopią innego klucza. Wybierz inną nazwę.",
                                        "A file with this name already exists. Kits are never overwritten: the one "
                                        "there may be the only copy of another key. Choose another name."));
        work = object_of({{"command", Value::string("export_recovery")}, {"passphrase", a.passphrase}});
        // Wraps the reply as "header" beside the path, so the page can show both.
        shape = [](Value reply, const std::string& path) {
            return object_of({{"header", std::move(reply)}, {"path", Value::string(path)}});
        };
    }

    // Blocks until the user answers. The export request is run only after this, so closing the
    // dialog leaves nothing exported.
    const std::optional<std::string> path = chosen_path(dialogs, command, dialog);
    if (!path) return Value::null();
    // For cabrillo this takes the place of the null path used for the preview; the other requests
    // have had no path member until now.
    work.set(path_key, Value::string(*path));
    const Request request = request_from_value(std::move(work));
    // `work` has been moved away by now, so `shape` gets the path from the local copy.
    return shape(handle_request(state, request), *path);
}

}  // namespace

// Takes off the ending as often as it is there: "log.adi.adi" gives "log", and ".adi" alone gives
// an empty string. The match is by case, so "LOG.ADI" stays whole.
std::string adif_stem(std::string answer) {
    constexpr std::string_view ending = ".adi";
    // The size is tested first because the subtraction is unsigned and would wrap around for a
    // text shorter than the ending.
    while (answer.size() >= ending.size() && answer.compare(answer.size() - ending.size(), ending.size(), ending) == 0)
        answer.resize(answer.size() - ending.size());
    return answer;
}

// Keeps ASCII letters and digits and puts "-" for each other character, so no slash or dot of the
// id reaches the suggested file name: "club/x.1" gives "club-x-1". Different ids can give the same
// name.
std::string safe_program_name(std::string_view id) {
    std::string out;
    for (size_t i = 0; i < id.size();) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and the
        // lead byte tests below would not match.
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        out += '-';
        // One "-" for a whole character, however many bytes it takes.
        size_t len = 1;
        // The lead byte of a UTF-8 sequence tells its length: "ż" is C5 BC, at least 0xC0 and
        // below 0xE0, so two bytes are skipped for one "-". A stray byte below 0xC0 counts as one
        // character.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // A sequence cut off at the end of the id must not carry `i` past it. At least one byte is
        // left here, so the loop always moves on.
        i += std::min(len, id.size() - i);
    }
    return out;
}

// Answers with the path only; the file is neither opened nor checked here. The kinds "adif" and
// "recovery" are the ones the save commands use, so picking and saving share a remembered folder.
json::Value pick_command(const std::string& command, FileDialogs& dialogs) {
    DialogRequest dialog;
    if (command == "pick_adif") {
        dialog =
            dialog_for(DialogKind::OpenFile, bilingual("Wybierz plik ADIF do importu", "Choose an ADIF file to import"), "adif");
        // Each extension is one pattern, so the upper-case spellings are listed for a dialog that
        // matches by case.
        dialog.filter = DialogFilter{"ADIF", {"adi", "adif", "ADI", "ADIF"}};
    } else if (command == "pick_recovery") {
        dialog = dialog_for(DialogKind::OpenFile, bilingual("Wybierz pakiet odzyskiwania", "Choose a recovery kit"), "recovery");
        dialog.filter = recovery_filter();
    } else if (command == "pick_tqsl") {
        dialog = dialog_for(DialogKind::OpenFile, bilingual("Wskaż program TQSL", "Locate the TQSL program"), "tqsl");
    } else {
        throw Error("command " + command + " not found");
    }
    const std::optional<std::string> path = chosen_path(dialogs, command, dialog);
    return path ? Value::string(*path) : Value::null();
}

namespace {

// What `open_file` reads for each kind of file the page takes in: its dialog, its bound and
// the refusal of a larger file.
struct OpenedKind {
    // Both the value the page sends as "kind" and the kind of file handed to the dialog. "qsl"
    // therefore shares its starting folder with save_qsl.
    const char* kind;
    const char* title_pl;
    const char* title_en;
    std::vector<std::string> extensions;
    // In bytes. The two texts below name the same bound in words, so they have to change with it.
    uint64_t limit;
    const char* too_large_pl;
    const char* too_large_en;
};

// The result points into a table built on the first call and kept until the program ends, so
// callers may hold it. An unknown kind gives null. The shifts spell the bounds in bytes: 2u << 20
// is 2097152, or 2 MiB, and 64u << 10 is 65536, or 64 KiB.
const OpenedKind* opened_kind(std::string_view kind) {
    static const std::vector<OpenedKind> kinds{
        {"qsl",
         "Plik QSL od korespondenta",
         "QSL file from the other station",
         {"qsl", "json"},
         2u << 20,
         "Plik potwierdzeń przekracza 2 MiB.",
         "The confirmation file exceeds 2 MiB."},
        {"program",
         "Plik programu (.yaml lub .json)",
         "Program file (.yaml or .json)",
         {"yaml", "yml", "json"},
         64u << 10,
         "Plik jest za duży. Maksymalny rozmiar to 64 KiB.",
         "The file is too large. The maximum size is 64 KiB."},
        {"catalog",
         "Plik katalogu (.yaml lub .json)",
         "Directory file (.yaml or .json)",
         {"yaml", "yml", "json"},
         16u << 20,
         "Plik katalogu jest za duży. Maksymalny rozmiar to 16 MiB.",
         "The directory file is too large. The maximum size is 16 MiB."},
    };
    // `kind` is a string_view, so this compares the text and not the pointers.
    for (const OpenedKind& k : kinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

}  // namespace

// Lets the user choose a file and answers with its name and its text, so the page never handles
// the path. The kind is checked before the dialog is shown.
json::Value open_file_command(const json::Value& args, FileDialogs& dialogs) {
    const std::string command = "open_file";
    const std::string kind = text_arg(args, command, "kind");
    const OpenedKind* opened = opened_kind(kind);
    // The text lists the kinds by hand; a new entry in the table of opened_kind has to be added
    // here as well.
    if (!opened)
        throw Error(invalid_args(command, "kind", "unknown variant `" + kind + "`, expected one of `qsl`, `program`, `catalog`"));
    DialogRequest dialog = dialog_for(DialogKind::OpenFile, bilingual(opened->title_pl, opened->title_en), kind);
    dialog.filter = DialogFilter{bilingual(opened->title_pl, opened->title_en), opened->extensions};
    const std::optional<std::string> path = chosen_path(dialogs, command, dialog);
    if (!path) return Value::null();
    // Read here, through the one reader of given files, and not by the page: a pipe or a device
    // is refused at once instead of holding the web view in its open, and nothing past the
    // bound is read.
    std::string bytes;
    // Each failure of the reader gets a text for the user, and the caught exception is handed to
    // Error along with it.
    try {
        bytes = read_file_with_context(*path, opened->limit);
    } catch (const NotRegularFile& e) {
        throw Error(not_regular_file_text(utf8_lossy(e.path()), e.kind()), e);
    } catch (const FileTooLarge& e) {
        throw Error(bilingual(opened->too_large_pl, opened->too_large_en), e);
    } catch (const UnreadableFile& e) {
        throw Error(
            bilingual("nie można odczytać ", "cannot read ") + utf8_lossy(e.path()) + ": " + system_failure_text(e.code()), e);
    }
    // As a page reads a file as text: UTF-8, a leading byte order mark dropped, a broken
    // sequence shown as U+FFFD.
    std::string_view text = bytes;
    // Removes one mark of three bytes. `text` is only a view, so `bytes` must stay unchanged until
    // the answer is built.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Only the last part of the path goes to the page, not the folder it lies in.
    return object_of({{"name", Value::string(utf8_lossy(std::filesystem::path(*path).filename().string()))},
                      {"text", Value::string(utf8_lossy(text))}});
}

// Writes the text exactly as the page sent it. It calls ask and not chosen_path, because
// chosen_path refuses a path that is not UTF-8, and here the path goes to the file system without
// passing through a request's text.
json::Value save_program_command(const json::Value& args, FileDialogs& dialogs) {
    const std::string command = "save_program";
    const std::string text = text_arg(args, command, "text");
    // The program is checked as `preview_program` checks it, before any dialog.
    const std::string id = checked_program_id(text);
    DialogRequest dialog =
        dialog_for(DialogKind::SaveFile, bilingual("Zapisz podpisany program", "Save the signed program"), "program");
    dialog.filter = DialogFilter{bilingual("Program vantrela", "vantrel program"), {"json"}};
    // An id of "club/x" is suggested as "club-x.signed.json".
    dialog.suggested_name = safe_program_name(id) + ".signed.json";
    const DialogAnswer answer = ask(dialogs, command, dialog);
    if (answer.outcome == DialogAnswer::Outcome::Cancelled) return Value::null();
    if (answer.outcome == DialogAnswer::Outcome::NotLocal || answer.path.empty()) throw Error(invalid_file_path());
    // The program goes to exactly the chosen path, whatever its bytes; only the reply shows it
    // as text.
    write_file_replacing(answer.path, text);
    // Where the path is not UTF-8 this text differs from the real name, so it serves for showing
    // and not for opening the file again.
    return Value::string(utf8_lossy(answer.path));
}

// The commands that need no logbook are answered first. Any other name goes on to
// decode_save_args, which refuses the unknown ones.
json::Value file_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args,
                         FileDialogs& dialogs) {
    if (command == "pick_adif" || command == "pick_tqsl" || command == "pick_recovery") return pick_command(command, dialogs);
    if (command == "save_program") return save_program_command(args, dialogs);
    if (command == "open_file") return open_file_command(args, dialogs);
    // Decoded before the logbook is fetched, so bad arguments fail without touching it and before
    // any dialog.
    const SaveArgs decoded = decode_save_args(command, args);
    // The logbook active now serves the name request and the work request, whichever logbook
    // is active by the time the user answers.
    const logbooks::StateHandle state = logbooks.active_logbook();
    // Passes a plain reference, so the handle has to stay in this scope until the save is over,
    // including the wait for the user.
    return save_with_logbook(*state, command, decoded, dialogs);
}

}  // namespace vantrel::requests
