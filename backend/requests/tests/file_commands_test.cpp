// The file commands' own pieces: suggested names, the program write that never tears an old
// file, save_program and the pickers with scripted dialogs, and lost dialogs.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "requests/tests/case_language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/logbooks.h"
#include "requests/request_run.h"
#include "requests/common/file_replace.h"
#include "requests/shell_commands.h"
#include "programs/registry.h"
#include "store/store.h"
#include "testing/python.h"
#include "testing/scoped_environment.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using testing::outcome;
using testing::TempDir;

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so callers compare with text that is not empty.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers from a script; a missing answer is a dropped dialog.
struct ScriptedDialogs : FileDialogs {
    // Taken from the front, one for each dialog shown.
    std::deque<DialogAnswer> answers;
    std::vector<DialogRequest> shown;
    DialogAnswer show(const DialogRequest& request) override {
        // Noted before the script is consulted, so a dialog that is then lost still counts as
        // shown.
        shown.push_back(request);
        if (answers.empty()) throw DialogLost();
        DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
};

TEST(SuggestedNames, AdifStemAndSafeProgramName) {
    // The ending ".adi" is taken off as often as it repeats, so "log.adi.adi" gives "log", and a
    // bare ".adi" leaves nothing. The match minds case and looks at the end alone: "log.ADI" and
    // "a.adi.x" stay as they are.
    const std::pair<const char*, const char*> stems[] = {
        {"SP1ABC_2026.adi", "SP1ABC_2026"},
        {"log.adi.adi", "log"},
        {"log.ADI", "log.ADI"},
        {"log", "log"},
        {".adi", ""},
        {"", ""},
        {"a.adi.x", "a.adi.x"},
    };
    for (const auto& [in, out] : stems) EXPECT_EQ(adif_stem(in), out) << in;
    // Letters, digits and hyphens stay; the dot and the underscore become hyphens.
    EXPECT_EQ(safe_program_name("SP.award_2026-x"), "SP-award-2026-x");
    // Replacement goes by character, not by byte: four Polish letters, a space and an emoji make
    // six hyphens, although they take 13 bytes in UTF-8.
    EXPECT_EQ(safe_program_name("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x93\xBB"), "za------");
}

TEST(WriteFileReplacing, ReplacesWholeKeepsModeAndTakesExactBytes) {
    TempDir dir;
    const fs::path file = dir.path / "program.signed.json";
    // The old text is longer than the new one, so a write over the top without truncating would
    // leave a tail behind. The unnamed stream closes at the end of the statement, so the text is
    // on disk before the replacement.
    std::ofstream(file) << "an older and longer text";
    ::chmod(file.c_str(), 0640);
    write_file_replacing(file.string(), "new");
    EXPECT_EQ(read_text(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
    // The byte B3 alone is not valid UTF-8. Linux file names are plain bytes, so the name must
    // reach the system unchanged and not pass through a text conversion.
    const std::string odd = (dir.path / "z\xB3y.json").string();
    write_file_replacing(odd, "{}");
    EXPECT_EQ(read_text(odd), "{}");
    // The two files written here and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "no temporary left";
    // The system's failure said in words, in the interface's language.
    set_interface_language(Language::English);
    // The parent folder is missing, so this fails before there is anything to replace.
    EXPECT_EQ(outcome([&] { write_file_replacing((dir.path / "none" / "x.json").string(), "{}"); }),
              "there is no such file (or it is a link to a file that is gone)");
    EXPECT_EQ(outcome([&] { write_file_replacing(dir.path.string(), "{}"); }), "it is a folder, not a file");
    // The same failure again, to show that the text follows the language at the time of the call.
    // There is no CaseLanguage here, so Polish is still set when the test ends.
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { write_file_replacing(dir.path.string(), "{}"); }), "to folder, a nie plik");
}

TEST(WriteFileReplacing, NeverReplacesWhatIsNotARegularFile) {
    TempDir dir;
    // A pipe with no reader: opening one for writing in the ordinary way would block, so a writer
    // that did not check the file type first could hang the test rather than fail it.
    const fs::path pipe = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path link = dir.path / ".dialog-folders.json";
    // The link is there because replacing by name would swap the link itself for a file. The
    // refusal has to look at what the link leads to.
    fs::create_symlink(pipe, link);
    for (const fs::path& at : {pipe, link})
        for (const bool english : {false, true}) {
            set_interface_language(english ? Language::English : Language::Polish);
            EXPECT_EQ(outcome([&] { write_file_replacing(at.string(), "{}"); }),
                      english ? "it is not a regular file (a device, pipe or socket); choose another name"
                              : "to nie jest zwykły plik (urządzenie, potok albo gniazdo); wybierz inną nazwę")
                << at;
            // Checked after every attempt, so a replacement in one round cannot be hidden by the
            // next.
            EXPECT_TRUE(fs::is_fifo(pipe)) << at;
        }
    set_interface_language(Language::Polish);
    // is_symlink looks at the link and not at its target, so this shows that the name was not
    // taken over by a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "no temporary left";
}

TEST(WriteFileReplacing, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path file = dir.path / "program.signed.json";
    std::ofstream(file) << "old";
    // A file-size limit makes the write itself fail part way.
    rlimit old_limit{};
    // The limit holds for the whole process, so the old value is kept and put back for the tests
    // that follow.
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default this signal ends the process when the limit is passed. Once it is ignored, the
    // write fails with EFBIG instead, which is the "File too large" expected below.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // The text is 30 bytes long, so 8 let the write begin but not finish. The soft limit alone is
    // lowered: raising it again up to an unchanged hard limit needs no privilege.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is kept and checked after the limit is back, so that whatever the test run
    // itself writes is not cut short.
    const std::string message = outcome([&] { write_file_replacing(file.string(), "a text longer than eight bytes"); });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(message, "File too large");
    // The old text survives because the new one is not written into the old file: it goes to a
    // temporary, and the single entry below shows that this is removed after a failure.
    EXPECT_EQ(read_text(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "no temporary left";
}

// A program "SP.award_1" signed by a key of its own, and the save_program arguments carrying it.
const std::string& signed_program() {
    // Built on first use and kept, so the whole run shares one text. The tests rely on that: what
    // save_program wrote is compared with a later call of this function. The profile that holds
    // the key lives in a temporary folder and is gone once the text exists.
    static const std::string text = [] {
        TempDir dir;
        store::Store store = store::create_profile(dir.path, "PC", true, std::make_shared<crypto::MemoryStorage>());
        return programs::sign_program(store,
                                      "format: corbisk/2\nid: SP.award_1\nname: Award\nversion: 1\nrole: hunter\n"
                                      "scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n"
                                      "  minimum_score: 1\n  required_calls: []\n");
    }();
    return text;
}
// The arguments as a request would carry them, with the signed text under the key "text".
json::Value program_args() {
    json::Value args = json::Value::object();
    args.add("text", json::Value::string(signed_program()));
    return args;
}

TEST(SaveProgram, ChecksFirstThenSavesWhereChosen) {
    set_interface_language(Language::Polish);
    TempDir dir;
    ScriptedDialogs dialogs;
    const json::Value args = program_args();
    // Empty text breaks the size rule of 1 B to 64 KiB, and this must be found before a dialog
    // opens.
    EXPECT_EQ(outcome([&] { save_program_command(json::parse_value(R"({"text":""})"), dialogs); }),
              "plik programu musi mieć od 1 B do 64 KiB");
    EXPECT_TRUE(dialogs.shown.empty()) << "no dialog before the check passes";

    const std::string odd = (dir.path / "z\xB3y.json").string();
    // Three answers for the four calls below: a cancel gives null, a chosen path gives the path, a
    // place that is not local gives an error, and the empty script then loses the dialog.
    dialogs.answers = {DialogAnswer::cancelled(), DialogAnswer::chosen(odd), DialogAnswer::not_local()};
    EXPECT_TRUE(save_program_command(args, dialogs).is_null());
    const json::Value reply = save_program_command(args, dialogs);
    // A reply is JSON text, so the stray byte B3 is shown as the replacement character EF BF BD.
    // That makes the reply fit for display but not for opening the file.
    EXPECT_EQ(reply.str, (dir.path / "z\xEF\xBF\xBDy.json").string()) << "the reply shows the path as text";
    EXPECT_EQ(read_text(odd), signed_program()) << "the exact chosen path is written";
    EXPECT_EQ(outcome([&] { save_program_command(args, dialogs); }), "Nieprawidłowa ścieżka pliku.");
    EXPECT_EQ(outcome([&] { save_program_command(args, dialogs); }), "Zapis pliku został przerwany.");
    // Four and not five: the call with empty text was refused without a dialog.
    ASSERT_EQ(dialogs.shown.size(), 4u);
    const DialogRequest& d = dialogs.shown[0];
    EXPECT_EQ(d.kind, DialogKind::SaveFile);
    // The id "SP.award_1" made safe for a file name, with ".signed.json" added.
    EXPECT_EQ(d.suggested_name, "SP-award-1.signed.json");
    // Stops the test before the filter is dereferenced.
    ASSERT_TRUE(d.filter);
    EXPECT_EQ(d.filter->name, "Program vantrela");
    EXPECT_EQ(d.filter->extensions, std::vector<std::string>{"json"});
    EXPECT_EQ(d.existing, ExistingFile::Replace) << "a program file is replaced after the dialog's question";
}

// What each dialog says it is for, the kind of file that decides its folder, and what becomes of
// a file already at the chosen name, in both languages.
TEST(FileDialogs, EachSaysWhatItSavesOrOpensAndWhatBecomesOfAnExistingFile) {
    const CaseLanguage case_language;
    TempDir dir;
    auto logbooks = logbooks::open_logbooks(dir.path, std::make_shared<crypto::MemoryStorage>(), request_port());
    // The logbook needs its device before the contact below can be saved.
    desktop_request(*logbooks, json::parse_value(R"({"request":{"command":"init","name":"PC","join_device":false}})"));
    // One contest contact, for the Cabrillo preview that comes before its dialog.
    desktop_request(*logbooks, json::parse_value(R"({"request":{"command":"save","id":null,"expected_heads":[],
        "restore":false,"qso":{"station_callsign":"SP1ABC","call":"DL1ABC","operator":"SP1ABC",
        "start_utc":"2026-04-04T12:00:00Z","band":"20m","mode":"CW","submode":"","frequency_hz":null,
        "rst_sent":"599","rst_rcvd":"599","gridsquare":"","my_gridsquare":"","references":[],"comment":"",
        "fields":{"CONTEST_ID":"SP-DX"}}}})"));
    // Kept in a variable that outlives the table, since the save_program row holds a bare pointer
    // into it.
    const std::string program = json::compact(program_args());
    struct Case {
        const char* command;
        const char* args;
        DialogKind kind;
        const char* polish;
        const char* english;
        const char* kind_of_file;
        std::optional<ExistingFile> existing;  // save dialogs only
    };
    // Exports that can be made again, ADIF, Cabrillo and the program, may replace a file;
    // confirmations, the recovery kit and the package keep what is there. Import and export of
    // ADIF share the kind "adif", and so one remembered folder. Empty id lists and the preview "x"
    // are enough, because the dialog is cancelled before the work that would use them.
    const Case cases[] = {
        {"save_adif", R"({"ids":[],"filter":{}})", DialogKind::SaveFile, "Zapisz plik ADIF", "Save the ADIF file", "adif",
         ExistingFile::Replace},
        {"save_cabrillo", R"({"contest":"SP-DX","start":"2026-04-04T12:00:00Z","options":{}})", DialogKind::SaveFile,
         "Zapisz plik Cabrillo", "Save the Cabrillo file", "cabrillo", ExistingFile::Replace},
        {"save_program", program.c_str(), DialogKind::SaveFile, "Zapisz podpisany program", "Save the signed program", "program",
         ExistingFile::Replace},
        {"save_qsl", R"({"ids":[]})", DialogKind::SaveFile, "Zapisz plik potwierdzeń", "Save the confirmation file", "qsl",
         ExistingFile::Keep},
        {"save_recovery", R"({"passphrase":"correct horse battery"})", DialogKind::SaveFile, "Zapisz pakiet odzyskiwania",
         "Save the recovery kit", "recovery", ExistingFile::Keep},
        {"save_package", R"({"preview":"x"})", DialogKind::SaveFile, "Zapisz paczkę eksportową", "Save the export package",
         "package", ExistingFile::Keep},
        {"save_qsl_folder", R"({"ids":[]})", DialogKind::ChooseFolder, "Wybierz katalog na pliki potwierdzeń",
         "Choose a folder for the confirmation files", "qsl", std::nullopt},
        {"pick_adif", "{}", DialogKind::OpenFile, "Wybierz plik ADIF do importu", "Choose an ADIF file to import", "adif",
         std::nullopt},
        {"pick_recovery", "{}", DialogKind::OpenFile, "Wybierz pakiet odzyskiwania", "Choose a recovery kit", "recovery",
         std::nullopt},
        {"pick_tqsl", "{}", DialogKind::OpenFile, "Wskaż program TQSL", "Locate the TQSL program", "tqsl", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const bool english : {false, true}) {
            set_interface_language(english ? Language::English : Language::Polish);
            // New for each round, so the count of one dialog and the request at index 0 belong to
            // this command and language.
            ScriptedDialogs dialogs;
            dialogs.answers = {DialogAnswer::cancelled()};
            // A cancelled dialog is not an error: the command answers null.
            EXPECT_TRUE(file_command(*logbooks, c.command, json::parse_value(c.args), dialogs).is_null()) << c.command;
            ASSERT_EQ(dialogs.shown.size(), 1u) << c.command;
            const DialogRequest& d = dialogs.shown[0];
            EXPECT_EQ(d.kind, c.kind) << c.command;
            EXPECT_EQ(d.title, english ? c.english : c.polish) << c.command;
            EXPECT_EQ(d.kind_of_file, c.kind_of_file) << c.command;
            // The command leaves the folder empty on purpose: a folder given in the request would
            // take precedence over the remembered one.
            EXPECT_FALSE(d.folder) << "the folder is the dialogs' own to choose: " << c.command;
            // Open and folder dialogs write no file at a chosen name, so the checks below do not
            // concern them.
            if (!c.existing) continue;
            EXPECT_EQ(d.existing, *c.existing) << c.command;
            // A kept file is never a silent refusal after the dialog: the dialog itself says why.
            if (d.existing == ExistingFile::Keep) {
                EXPECT_NE(d.keep_text.find(english ? "Choose another name." : "Wybierz inną nazwę."), std::string::npos)
                    << c.command << ": " << d.keep_text;
            }
            // The recorded line must agree with the request: "refuse" where an existing file is
            // kept, "ask" where it may be replaced.
            const std::string line = dialog_record_line(d);
            EXPECT_NE(line.find(d.existing == ExistingFile::Keep ? R"("overwrite":"refuse")" : R"("overwrite":"ask")"),
                      std::string::npos)
                << line;
        }
    }
    logbooks->shutdown_logbooks();
}

// Answers a dialog with the next path and notes the folder it was shown in.
struct WhereShown : FileDialogs {
    std::deque<DialogAnswer> answers;
    std::vector<std::optional<std::string>> folders;
    DialogAnswer show(const DialogRequest& request) override {
        // Sits behind FolderDialogs, so the folder noted here is the one filled in on the way and
        // not what the caller asked for.
        folders.push_back(request.folder);
        // An empty queue means a cancel, unlike ScriptedDialogs, where it means a lost dialog.
        // Calls past the end of the script therefore change nothing.
        DialogAnswer a = answers.empty() ? DialogAnswer::cancelled() : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
};

// Leaves the folder unset, so that FolderDialogs has to choose one.
DialogRequest dialog_of(DialogKind kind, const char* kind_of_file) {
    DialogRequest d;
    d.kind = kind;
    d.kind_of_file = kind_of_file;
    return d;
}

TEST(FileDialogs, StartWhereTheirKindOfFileWasLastUsed) {
    TempDir dir;
    const fs::path kept = dir.path / "state" / kDialogFoldersFile;
    // The folder of the kept file is made here, so writing the first choice does not depend on
    // anyone creating it.
    fs::create_directories(kept.parent_path());
    fs::create_directories(dir.path / "logs");
    fs::create_directories(dir.path / "usb");
    fs::create_directories(dir.path / "gone");
    auto inner = std::make_unique<WhereShown>();
    // Taken before the pointer is moved away. FolderDialogs owns the object from then on, so the
    // reference is good as long as dialogs lives.
    WhereShown& shown = *inner;
    FolderDialogs dialogs(kept.string(), std::move(inner));
    // GLib gives null when no documents folder is configured, and a configured one may not exist.
    // Either way the home folder is what the dialogs should start in.
    const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const std::string first = documents && fs::is_directory(documents) ? std::string(documents) : std::string(g_get_home_dir());
    ASSERT_NE(first, fs::current_path().string()) << "a test that shows nothing when run from the home folder";

    // Served in the order of the calls below; once they run out, the remaining dialogs are
    // cancelled.
    shown.answers = {DialogAnswer::chosen((dir.path / "logs" / "x.adi").string()), DialogAnswer::cancelled(),
                     DialogAnswer::chosen((dir.path / "usb").string()),
                     DialogAnswer::chosen((dir.path / "gone" / "kit.json").string())};
    dialogs.show(dialog_of(DialogKind::SaveFile, "adif"));     // nothing kept yet
    dialogs.show(dialog_of(DialogKind::OpenFile, "adif"));     // the export's folder, for an import too
    dialogs.show(dialog_of(DialogKind::ChooseFolder, "qsl"));  // a chosen folder is kept as it is
    dialogs.show(dialog_of(DialogKind::SaveFile, "qsl"));
    dialogs.show(dialog_of(DialogKind::OpenFile, "recovery"));  // another kind: not moved by the others
    dialogs.show(dialog_of(DialogKind::SaveFile, "recovery"));
    fs::remove_all(dir.path / "gone");
    dialogs.show(dialog_of(DialogKind::OpenFile, "recovery"));  // a folder that went: the first one again
    // Choosing logs/x.adi keeps the folder logs without the file name, so the ADIF import opens
    // there. The third dialog is back at the first folder, since "qsl" had nothing kept and the
    // ADIF choice does not count for it. The folder usb was chosen as a folder, so it is kept
    // whole and not cut to its parent.
    const std::vector<std::optional<std::string>> want = {
        first, (dir.path / "logs").string(), first, (dir.path / "usb").string(), first, first, first,
    };
    EXPECT_EQ(shown.folders, want);
    // The file is a JSON object keyed by kind of file. The cancelled import left the folder of the
    // export in place.
    EXPECT_EQ(json::parse_value(read_text(kept)).find("adif")->str, (dir.path / "logs").string());

    // A damaged file only forgets; a kind with no name keeps nothing; a folder given stays.
    std::ofstream(kept) << "{not json";
    dialogs.show(dialog_of(DialogKind::OpenFile, "adif"));
    EXPECT_EQ(shown.folders.back(), first);
    DialogRequest given = dialog_of(DialogKind::OpenFile, "adif");
    // A folder set by the caller goes through untouched, even for a kind that could have one kept.
    given.folder = (dir.path / "usb").string();
    dialogs.show(given);
    EXPECT_EQ(shown.folders.back(), (dir.path / "usb").string());
}

TEST(FileDialogs, TheTqslProgramIsLookedForWhereItIsInstalled) {
    TempDir dir;
    const fs::path bin = dir.path / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "tqsl") << "#!/bin/sh\n";
    // A file made by a stream has no execute permission, and a search along PATH looks for
    // programs that can be run.
    fs::permissions(bin / "tqsl", fs::perms::owner_all);
    // Copied into a string at once, because changing the environment may invalidate the pointer
    // from getenv.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    vantrel::testing::ScopedEnvironment environment;
    environment.set("PATH", bin.string() + ":" + path);
    DialogFolders folders((dir.path / kDialogFoldersFile).string());
    // No folder has been kept yet, so the search decides. The answer is the folder that holds the
    // program, not the path of the program.
    EXPECT_EQ(folders.start("tqsl"), bin.string());
}

TEST(Pickers, LostDialogsAndTheLanguageOfTheFilter) {
    ScriptedDialogs dialogs;
    set_interface_language(Language::English);
    // The script is empty, so the dialog is lost, and each picker turns that into a message of its
    // own in the current language.
    EXPECT_EQ(outcome([&] { pick_command("pick_recovery", dialogs); }), "Choosing the file was interrupted.");
    EXPECT_EQ(dialogs.shown.at(0).filter->name, "vantrel recovery kit");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { pick_command("pick_adif", dialogs); }), "Wybór pliku został przerwany.");
    dialogs.answers = {DialogAnswer::chosen("/tmp/a.adi")};
    EXPECT_EQ(pick_command("pick_tqsl", dialogs).str, "/tmp/a.adi");
    // The program picker offers no filter: back() is the dialog it has just shown.
    EXPECT_FALSE(dialogs.shown.back().filter);
}

TEST(SaveCommands, ArgumentsFirstThenTheActiveLogbookThenTheDialog) {
    const CaseLanguage case_language(Language::English);
    TempDir dir;
    auto logbooks = logbooks::open_logbooks(dir.path, std::make_shared<crypto::MemoryStorage>(), request_port());
    ScriptedDialogs dialogs;
    // The missing key is reported although this logbook was never initialised and no dialog could
    // be answered: arguments come first.
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_recovery", json::Value::object(), dialogs); }),
              "invalid args `passphrase` for command `save_recovery`: command save_recovery missing required key "
              "passphrase");
    EXPECT_TRUE(dialogs.shown.empty());
    const json::Value args = json::parse_value(R"({"passphrase":"correct horse battery"})");
    // With good arguments the command gets as far as the dialog, and the empty script loses it
    // there.
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_recovery", args, dialogs); }), "Saving the kit was interrupted.");
    EXPECT_EQ(dialogs.shown.size(), 1u);
    // The first answer goes to save_package, the second to save_qsl_folder. The byte FF cannot
    // occur in UTF-8, and here such a path is refused, whereas save_program writes to one.
    dialogs.answers = {DialogAnswer::not_local(), DialogAnswer::chosen("/tmp/\xFF.json")};
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_package", json::parse_value(R"({"preview":"x"})"), dialogs); }),
              "Invalid path.");
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_qsl_folder", json::parse_value(R"({"ids":[]})"), dialogs); }),
              "Invalid folder path.");
    logbooks->shutdown_logbooks();
}

// Switching the active logbook while the dialog is open: the work request still runs on the
// logbook that was active when the command was called. Its change report shows where it ran:
// only the active logbook's reports reach the shell.
TEST(SaveCommands, TheLogbookActiveAtTheCallServesTheWholeCommand) {
    TempDir dir;
    auto logbooks = logbooks::open_logbooks(dir.path, std::make_shared<crypto::MemoryStorage>(), request_port());
    std::atomic<int> changes{0};
    logbooks->set_change_listener([&](uint64_t) { ++changes; });
    auto init = [&] {
        desktop_request(*logbooks, json::parse_value(R"({"request":{"command":"init","name":"PC","join_device":false}})"));
    };
    init();
    // The second logbook gets an init of its own, so a command could run on either one. "main" is
    // then made active again as the starting point.
    const std::string other = logbooks->create_logbook();
    init();
    logbooks->activate_logbook("main");

    struct Switching : FileDialogs {
        logbooks::Logbooks* logbooks = nullptr;
        std::string to;
        std::atomic<int>* changes = nullptr;
        int at_answer = -1;
        fs::path folder;
        int kits = 0;
        DialogAnswer show(const DialogRequest&) override {
            // Switches inside the dialog, after the command has begun and before its work request.
            // An empty name means no switch.
            if (!to.empty()) logbooks->activate_logbook(to);
            // Read after the switch and just before the answer, so whatever is counted beyond this
            // value was reported by the work request.
            at_answer = *changes;
            // Numbered, so the second run gets a fresh name: a recovery kit does not replace a
            // file that is already there.
            return DialogAnswer::chosen((folder / ("kit-" + std::to_string(++kits) + ".json")).string());
        }
    } dialogs;
    dialogs.logbooks = logbooks.get();
    dialogs.changes = &changes;
    dialogs.folder = dir.path;
    const json::Value args = json::parse_value(R"({"passphrase":"correct horse battery"})");
    // Without a switch the work request's report reaches the shell.
    const int before = changes;
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_recovery", args, dialogs); }), "ok");
    EXPECT_TRUE(fs::exists(dir.path / "kit-1.json"));
    EXPECT_EQ(changes - before, 2) << "the name request and the work request each report";
    // One of the two reports came before the answer, so exactly one is left for the work after it.
    EXPECT_EQ(changes.load(), dialogs.at_answer + 1);
    dialogs.to = other;
    EXPECT_EQ(outcome([&] { file_command(*logbooks, "save_recovery", args, dialogs); }), "ok");
    // Shows that the work was really done. Without this, the unchanged counter below could also
    // mean that nothing ran.
    EXPECT_TRUE(fs::exists(dir.path / "kit-2.json"));
    // The command does not switch back when it ends: the choice made during the dialog stands.
    EXPECT_EQ(logbooks->active_id(), other);
    EXPECT_EQ(changes.load(), dialogs.at_answer) << "the work request ran on the logbook switched away from";
    logbooks->shutdown_logbooks();
}

}  // namespace
}  // namespace vantrel::requests
