// The refusals the operator meets from files, the system, the logbook's database, the network and
// the outside services, made by the code that makes them, in the Polish interface: none of them
// may carry an English word (field names in backticks and the paths given are the operator's own
// input and stay as they are).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/fetch.h"
#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"
#include "requests/tests/case_language.h"
#include "json/reasons.h"
#include "requests/common/file_replace.h"
#include "requests/devices/device_arms.h"
#include "requests/logbook/logbook_arms.h"
#include "requests/store_failures.h"
#include "store/store.h"
#include "store/write_turn.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

// English words of the texts these places used to pass on ("EOF while parsing a value", "database
// is locked", "Address already in use", "Couldn't connect to server"…). Words Polish shares
// ("to", "a", "i", "no", "folder", "port", "system", "program") are left out.
const std::set<std::string> kEnglish = {
    "the",    "is",          "are",      "was",       "not",      "cannot",    "can",     "could",     "couldn",     "file",
    "failed", "larger",      "than",     "while",     "parsing",  "value",     "line",    "column",    "database",   "locked",
    "device", "initialized", "run",      "init",      "address",  "already",   "use",     "in",        "connect",    "connection",
    "server", "secure",      "storage",  "plaintext", "fallback", "read",      "only",    "directory", "permission", "denied",
    "space",  "left",        "illegal",  "seek",      "of",       "and",       "or",      "it",        "this",       "that",
    "disk",   "full",        "missing",  "field",     "unknown",  "duplicate", "invalid", "type",      "expected",   "error",
    "such",   "there",       "by",       "with",      "from",     "another",   "out",     "range",     "too",        "many",
    "eof",    "kit",         "recovery", "ends",      "well",     "formed",    "on",      "save",      "turn",       "blocked",
    "gone",   "held",        "busy"};

// The English words of `text`, after the field names in backticks and the paths are taken out.
std::vector<std::string> english_words(const std::string& text) {
    std::string plain;
    bool quoted = false;
    for (char c : text) {
        if (c == '`') quoted = !quoted;
        else if (!quoted) plain += c;
    }
    std::vector<std::string> found;
    std::istringstream words(plain);
    std::string word;
    while (words >> word) {
        if (word.find('/') != std::string::npos) continue;
        std::string run;
        const auto take = [&] {
            std::string lower;
            for (char c : run) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (kEnglish.count(lower)) found.push_back(run);
            run.clear();
        };
        for (char c : word) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) run += c;
            else take();
        }
        take();
    }
    return found;
}

// The text `f` throws, in full.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no refusal)";
}

TEST(PolishRefusals, NoEnglishWordReachesThePolishOperator) {
    const CaseLanguage case_language;
    testing::TempDir dir("vantrel-polish-refusals");
    const auto file_with = [&](const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string big = file_with("big.json", std::string(2 * 1024 * 1024, ' '));
    const std::string cut = file_with("cut.json", "{\"a\":");
    const std::string empty_object = file_with("empty.json", "{}");
    const std::string not_json = file_with("words.json", "hello");
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string database = (dir / "vantrel.sqlite3").string();
    // The logbook's file as a pipe, and as a link to a device.
    std::filesystem::create_directories(dir / "piped");
    ASSERT_EQ(mkfifo((dir / "piped" / "vantrel.sqlite3").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "zeroed");
    std::filesystem::create_symlink("/dev/zero", dir / "zeroed" / "vantrel.sqlite3");
    const Error not_initialized{std::string(store::kNotInitializedMessage)};

    set_interface_language(Language::Polish);
    struct Case {
        const char* name;
        std::function<std::string()> text;
        const char* polish;  // a piece the Polish text holds
    };
    const std::vector<Case> cases = {
        {"a kit over 1 MiB", [&] { return refusal([&] { read_kit_file(big); }); }, "większy niż 1 MiB"},
        {"a kit cut short", [&] { return refusal([&] { read_kit_file(cut); }); }, "wiersz 1, kolumna 5"},
        {"a kit without its fields", [&] { return refusal([&] { read_kit_file(empty_object); }); }, "brak pola `sealed`"},
        {"a kit that is no JSON", [&] { return refusal([&] { read_kit_file(not_json); }); }, "nie jest poprawny zapis JSON"},
        {"a kit that is a pipe", [&] { return refusal([&] { read_kit_file(fifo); }); }, "potok"},
        {"a save onto a folder", [&] { return refusal([&] { write_file_replacing(dir.path.string(), "{}"); }); }, "folder"},
        {"a save into a missing folder",
         [&] { return refusal([&] { write_file_replacing((dir / "none" / "x.adi").string(), "x"); }); }, "nie ma takiego"},
        {"a full disk", [] { return system_failure_text(ENOSPC); }, "brak miejsca"},
        {"a read-only folder", [] { return system_failure_text(EROFS); }, "tylko do odczytu"},
        {"no permission", [] { return system_failure_text(EACCES); }, "brak uprawnień"},
        {"a pipe met by a seek", [] { return system_failure_text(ESPIPE); }, "potok"},
        {"a folder where a file goes", [] { return system_failure_text(EISDIR); }, "folder"},
        {"the database held by another program",
         [&] { return store_state_text(store::StoreBusy(), database).value_or("(none)"); }, "zajęty przez inny program"},
        {"the data folder removed",
         [&] {
             return store_state_text(Error(std::string(store::kNotInitializedMessage)), dir / "removed" / "vantrel.sqlite3")
                 .value_or("(none)");
         },
         "folder danych usunięto"},
        {"the logbook's file a pipe",
         [&] { return store_state_text(not_initialized, dir / "piped" / "vantrel.sqlite3").value_or("(none)"); }, "potokiem"},
        {"the logbook's file a device",
         [&] { return store_state_text(not_initialized, dir / "zeroed" / "vantrel.sqlite3").value_or("(none)"); }, "urządzeniem"},
        {"a YAML flow left open",
         [] {
             return json::yaml_reason_text("did not find expected ',' or ']', while parsing a flow sequence at line 8 column 1");
         },
         "(wiersz 8, kolumna 1)"},
        {"a YAML text cut short",
         [] {
             return json::yaml_reason_text("found unexpected end of stream, while scanning a quoted scalar at line 2 column 7");
         },
         "urywa się"},
        {"YAML aliases past their budget", [] { return json::yaml_reason_text("repetition limit exceeded"); }, "zbyt wiele razy"},
        {"a YAML document without its format",
         [] { return json::yaml_reason_text("body: missing field `format` at line 1 column 6"); }, "`body`: brak pola `format`"},
        {"another YAML syntax problem",
         [] { return json::yaml_reason_text("mapping values are not allowed in this context at line 3 column 9"); },
         "nie jest poprawny zapis YAML"},
        {"the LAN port in use", [] { return lan_failure_text(47123, EADDRINUSE); }, "jest już zajęty"},
        {"the LAN port forbidden", [] { return lan_failure_text(80, EACCES); }, "nie pozwala"},
        {"a server that does not answer", [] { return refusal([] { http::fetch_url_text("https://127.0.0.1:1/v1/latest"); }); },
         "nie udało się połączyć"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text();
        EXPECT_NE(text.find(c.polish), std::string::npos) << c.polish << " not in: " << text;
        EXPECT_EQ(english_words(text), std::vector<std::string>{}) << text;
    }
    set_interface_language(Language::English);
    // The same places speak English in the English interface.
    EXPECT_NE(refusal([&] { read_kit_file(cut); }).find("the file ends in the middle of its JSON (line 1, column 5)"),
              std::string::npos);
    EXPECT_NE(store_state_text(store::StoreBusy(), database).value_or("").find("is held by another program"), std::string::npos);
    EXPECT_NE(store_state_text(not_initialized, dir / "piped" / "vantrel.sqlite3").value_or("").find("it is a pipe"),
              std::string::npos);
    // English keeps the YAML reader's own words.
    EXPECT_EQ(json::yaml_reason_text("repetition limit exceeded"), "repetition limit exceeded");
    set_interface_language(Language::Polish);
    // A text that is not the reader's is left to its caller's words.
    EXPECT_EQ(json::yaml_reason_text("rule source exceeds 64 KiB"), "rule source exceeds 64 KiB");
    set_interface_language(Language::English);
    // What is no store failure of these kinds is passed on as it is.
    EXPECT_EQ(store_state_text(Error("constraint failed"), database), std::nullopt);
    // Before the first logbook is made, its folder is there without the file: nothing was removed.
    EXPECT_EQ(store_state_text(Error(std::string(store::kNotInitializedMessage)), database), std::nullopt);
}

}  // namespace
}  // namespace vantrel::requests
