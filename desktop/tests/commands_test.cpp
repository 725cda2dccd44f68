// The shell's commands through the router, with the stand-in backend and a test thread that
// plays the GTK thread: allow-list, argument checks, task answers, lost work, inline commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "commands.h"
#include "fake_backend.h"
#include "http/url.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "links.h"
#include "requests/common/after_reply.h"

using namespace vantrel;
using namespace vantrel::desktop;
using namespace std::chrono_literals;

namespace {

// The "GTK thread": functions posted from workers wait here until the test runs them.
class UiQueue {
public:
    // May be called from any thread; the function runs later, on the thread that pumps.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        ready_.notify_all();
    }
    // Runs posted functions until `done` holds; fails the test after a while.
    bool pump_until(const std::function<bool()>& done) {
        // The deadline is set once, so functions that trickle in do not each start a fresh ten
        // seconds.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The condition is looked at only before each posted function, without the lock. It should
        // therefore read state changed by posted functions or by this thread, or atomics; a change
        // made elsewhere without a post does not wake the wait.
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released before the call because the function may post again, and the
            // mutex cannot be taken twice by one thread. Workers can post meanwhile too.
            lock.unlock();
            fn();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

// A backend whose commands do what the test says.
class ScriptedPort : public FakeBackend {
public:
    // An empty function means the ordinary answer of FakeBackend. Workers read both members
    // without a lock, so a test sets them before it dispatches.
    std::function<json::Value(const json::Value&)> request;
    std::function<json::Value()> list;
    json::Value desktop_request(const json::Value& args) override {
        return request ? request(args) : FakeBackend::desktop_request(args);
    }
    json::Value logbooks(const json::Value& args) override { return list ? list() : FakeBackend::logbooks(args); }
};

json::Value parse(const std::string& text) { return json::parse_value(text); }

class Commands : public ::testing::Test {
protected:
    Commands() {
        ShellHooks hooks;
        // Workers' answers go into the queue and run only while a test pumps it. The other hooks
        // just record their argument for the test to compare.
        hooks.post_to_ui = [this](std::function<void()> fn) { ui.post(std::move(fn)); };
        hooks.open_uri = [this](const std::string& uri) { opened.push_back(uri); };
        hooks.set_theme = [this](std::optional<bool> dark) { themes.push_back(dark); };
        hooks.set_web_language = [this](bool english) { web_languages.push_back(english); };
        hooks.remember_language = [this](bool english) { remembered_languages.push_back(english); };
        router = std::make_unique<CommandRouter>(port, pool, std::move(hooks));
        // The language belongs to the whole process, so each test starts from Polish whatever ran
        // before it.
        set_interface_language(Language::Polish);
    }
    ~Commands() override {
        // Members are destroyed in reverse order, the router before the pool. Stopping the workers
        // here happens while everything their jobs may touch still exists.
        pool.stop();
        set_interface_language(Language::Polish);
    }

    // Dispatches on the test thread and pumps until the one answer arrives.
    Reply call(const std::string& command, const std::string& args = "{}") {
        std::optional<Reply> reply;
        int answers = 0;
        const auto caller = std::this_thread::get_id();
        // Two kinds of command meet here. One that is answered inside dispatch has its reply
        // before the pump starts, and the pump returns at once; work sent to the pool is answered
        // by a function the pump runs. Both must call back on this thread.
        router->dispatch(command, parse(args), [&](Reply r) {
            EXPECT_EQ(std::this_thread::get_id(), caller) << "answered off the GTK thread";
            ++answers;
            reply = std::move(r);
        });
        EXPECT_TRUE(ui.pump_until([&] { return reply.has_value(); })) << command << " was never answered";
        // A reply that came twice would otherwise pass unnoticed, the second overwriting the
        // first.
        EXPECT_EQ(answers, 1);
        return reply.value_or(Reply::failure("no answer"));
    }
    // The prefix lets one string comparison check both the outcome and the text. A string value
    // keeps its JSON quotes, so it cannot be taken for an error.
    std::string text_of(const Reply& r) { return r.ok ? json::compact(r.value) : "error: " + r.error; }

    // The router is built over the port and the pool, so both are declared before it and outlive
    // it. The queue comes first because the post hook uses it.
    UiQueue ui;
    ScriptedPort port;
    WorkerPool pool{4};
    std::unique_ptr<CommandRouter> router;
    std::vector<std::string> opened;
    std::vector<std::optional<bool>> themes;
    std::vector<bool> web_languages;
    std::vector<bool> remembered_languages;
};

TEST_F(Commands, AllowListRefusesEverythingElse) {
    // Most of these are near misses of real commands: other case, a trailing space, a hyphen for
    // the underscore, a plural. Names must match exactly.
    for (const char* name : {"frobnicate", "Logbooks", "LOGBOOKS", "logbooks ", "desktop-request", "", "plugin:event|emit",
                             "plugin:window|close", "plugin:dialog|open", "save_qsl_folders"}) {
        EXPECT_FALSE(command_allowed(name)) << name;
        // The refusal is checked through the router as well, so the list and the dispatcher cannot
        // drift apart unnoticed. The name is repeated as it was given, even when empty.
        EXPECT_EQ(text_of(call(name)), "error: Command " + std::string(name) + " not allowed by ACL");
    }
    for (const char* name :
         {"add_logbook",      "delete_logbook",     "switch_logbook", "logbooks",      "logbook_removal", "desktop_request",
          "save_adif",        "save_cabrillo",      "save_program",   "save_package",  "save_qsl",        "save_qsl_folder",
          "save_recovery",    "pick_adif",          "pick_tqsl",      "pick_recovery", "open_site",       "open_mail",
          "open_invite_mail", "open_download_page", "set_language",   "set_theme",     "open_file"}) {
        EXPECT_TRUE(command_allowed(name)) << name;
    }
}

TEST_F(Commands, LogbookCommandsAnswerWithTheBackendsReplyOrText) {
    EXPECT_EQ(text_of(call("logbooks")), R"([{"id":"main","name":null,"active":true,"unreadable":false}])");
    EXPECT_EQ(text_of(call("switch_logbook", R"({"id":"00000000-0000-0000-0000-000000000001"})")), "error: unknown logbook");
    // The backend's own words reach the page unchanged, in the language set at the time: Polish
    // here, English after the switch below.
    EXPECT_EQ(text_of(call("logbook_removal", R"({"id":"main"})")), "error: najpierw przełącz się na inny dziennik");
    set_interface_language(Language::English);
    EXPECT_EQ(text_of(call("delete_logbook", R"({"id":"main","name":"Log"})")), "error: switch to another logbook first");
    EXPECT_EQ(text_of(call("add_logbook")), "error: finish this logbook first");
}

TEST_F(Commands, ArgumentsAreCheckedBeforeAnyWorkRuns) {
    const std::string journal = (std::filesystem::temp_directory_path() / "vantrel-args-journal").string();
    // The journal's absence at the end is the proof that no work ran, so one left by an earlier
    // run has to go first.
    std::filesystem::remove(journal);
    FakeBackend journaled(journal);
    // A second router over the journaled backend shares the fixture's pool and queue. The cases
    // are refused before any hook left null is needed.
    CommandRouter checked(journaled, pool, {[this](std::function<void()> fn) { ui.post(std::move(fn)); }, nullptr, nullptr});
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Each refusal names the argument and the command. A missing key and a value of the wrong type
    // read differently, null counts as a wrong type, and an array has no keys, so "[]" gives the
    // same text as "{}".
    const Case cases[] = {
        {"switch_logbook", "{}",
         "invalid args `id` for command `switch_logbook`: command switch_logbook missing required key id"},
        {"switch_logbook", R"({"id":5})",
         "invalid args `id` for command `switch_logbook`: invalid type: integer `5`, expected a string"},
        {"logbook_removal", R"({"id":null})",
         "invalid args `id` for command `logbook_removal`: invalid type: unit value, expected a string"},
        {"delete_logbook", R"({"id":"main"})",
         "invalid args `name` for command `delete_logbook`: command delete_logbook missing required key name"},
        {"desktop_request", R"({"req":{}})",
         "invalid args `request` for command `desktop_request`: command desktop_request missing required key "
         "request"},
        {"switch_logbook", "[]",
         "invalid args `id` for command `switch_logbook`: command switch_logbook missing required key id"},
    };
    for (const Case& c : cases) {
        std::optional<Reply> reply;
        checked.dispatch(c.command, parse(c.args), [&](Reply r) { reply = std::move(r); });
        // Nothing is pumped here: the refusal has to come from inside dispatch. The assertion also
        // guards the access to the reply in the next line.
        ASSERT_TRUE(reply) << c.command << " should be refused at once";
        EXPECT_EQ(reply->error, c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(journal)) << "the backend was called";
}

TEST_F(Commands, InitRaisesExactlyOneChange) {
    // Atomic, because the backend runs on a worker and may raise the change there.
    std::atomic<int> changes{0};
    port.on_changed([&](uint64_t) { ++changes; });
    const Reply snapshot = call("desktop_request", R"({"request":{"command":"snapshot"}})");
    EXPECT_EQ(text_of(snapshot), R"({"logbook":{"id":"main","name":null}})");
    // The answer has already arrived, so a change raised by the snapshot before it would be
    // counted by now.
    EXPECT_EQ(changes.load(), 0);
    const Reply init = call("desktop_request", R"({"request":{"command":"init","name":"Mój log","callsign":"SP1X"}})");
    EXPECT_EQ(text_of(init), R"({"logbook":{"id":"main","name":"Mój log"}})");
    EXPECT_EQ(changes.load(), 1);
    // The new name also shows through a different command, so init changed the backend's state and
    // not just its own reply.
    EXPECT_EQ(text_of(call("logbooks")), R"([{"id":"main","name":"Mój log","active":true,"unreadable":false}])");
    EXPECT_EQ(text_of(call("desktop_request", R"({"request":{"command":"nope"}})")), "error: unknown variant `nope`");
}

TEST_F(Commands, LostWorkAnswersInTheLanguageOfThatMoment) {
    set_interface_language(Language::English);
    port.request = [](const json::Value&) -> json::Value {
        // The language changes while the work runs; the answer follows the new one.
        set_interface_language(Language::Polish);
        // The page must get the general text for interrupted work; "broken" must not appear in it.
        throw std::logic_error("broken");
    };
    EXPECT_EQ(text_of(call("desktop_request", R"({"request":{"command":"save"}})")),
              "error: Operacja backendu została przerwana.");
    set_interface_language(Language::English);
    // An int is not a std::exception, so only a handler that catches everything turns this into an
    // answer.
    port.request = [](const json::Value&) -> json::Value { throw 42; };
    EXPECT_EQ(text_of(call("desktop_request", R"({"request":{}})")), "error: The backend operation was interrupted.");
    // The logbooks command has its own text for lost work, which names the command.
    port.list = []() -> json::Value { throw std::bad_alloc(); };
    EXPECT_EQ(text_of(call("logbooks")), "error: the logbooks task ended without an answer");
    // The next call still works.
    port.request = nullptr;
    EXPECT_TRUE(call("desktop_request", R"({"request":{"command":"snapshot"}})").ok);
}

TEST_F(Commands, WorkQueuedWhenThePoolStopsIsAnsweredAsLost) {
    // The pool is stopped before anything is dispatched, so the work itself cannot run. A reply
    // must come all the same, or the page would wait without end.
    pool.stop();
    set_interface_language(Language::English);
    EXPECT_EQ(text_of(call("desktop_request", R"({"request":{"command":"snapshot"}})")),
              "error: The backend operation was interrupted.");
    EXPECT_EQ(text_of(call("logbooks")), "error: the logbooks task ended without an answer");
}

// What a request leaves for after its reply (an import's mark) runs once the page has been
// answered, on the GTK thread, also after a failure; never before the answer.
TEST_F(Commands, WorkLeftForAfterTheReplyRunsOnceThePageIsAnswered) {
    for (const bool fails : {false, true}) {
        std::atomic<int> done{0};
        // The function is replaced in each round because it captures that round's local variables.
        port.request = [&](const json::Value&) -> json::Value {
            // Registered on the worker while the request still runs. In the second round the throw
            // comes after it, so the registration has to survive the failure.
            requests::after_reply([&] { ++done; });
            if (fails) throw Error("refused");
            return json::Value::null();
        };
        // Starts at -1 so that the 0 expected below can only come from a callback that really ran.
        int seen_at_answer = -1;
        bool answered = false;
        router->dispatch("desktop_request", parse(R"({"request":{}})"), [&](Reply) {
            seen_at_answer = done;
            answered = true;
        });
        // Waiting for the answer alone could stop the pump before the work left for afterwards had
        // its turn, so both are awaited.
        EXPECT_TRUE(ui.pump_until([&] { return answered && done == 1; })) << fails;
        EXPECT_EQ(seen_at_answer, 0) << fails;
        EXPECT_EQ(done, 1) << fails;
    }
}

TEST_F(Commands, AWaitingRequestDoesNotHoldUpOthers) {
    std::promise<void> release;
    // A shared future can be copied, which std::function demands of the lambda that captures it; a
    // plain future cannot.
    auto released = release.get_future().share();
    port.request = [released](const json::Value&) {
        released.wait();
        return json::Value::string("late");
    };
    std::optional<Reply> slow;
    // Goes through dispatch directly, because call would pump until this answer came, and it
    // cannot come before the release below.
    router->dispatch("desktop_request", parse(R"({"request":{"command":"sync"}})"), [&](Reply r) { slow = r; });
    // One of the four workers is blocked, and another serves this call. The first 12 characters,
    // up to "main", are enough to know the reply.
    EXPECT_EQ(text_of(call("logbooks")).substr(0, 12), R"([{"id":"main)");
    // The order is shown here: the later command has been answered while the earlier one is still
    // waiting.
    EXPECT_FALSE(slow.has_value());
    release.set_value();
    ASSERT_TRUE(ui.pump_until([&] { return slow.has_value(); }));
    EXPECT_EQ(text_of(*slow), R"("late")");
}

TEST_F(Commands, SetLanguageSetsTheProcessFlagOnlyWithABoolean) {
    EXPECT_EQ(text_of(call("set_language", R"({"english":true})")), "null");
    EXPECT_TRUE(english());
    EXPECT_EQ(text_of(call("set_language", "{}")),
              "error: invalid args `english` for command `set_language`: command set_language missing required key "
              "english");
    // The string is quoted in the error with the type that was expected; no text is taken for a
    // boolean.
    EXPECT_EQ(text_of(call("set_language", R"({"english":"no"})")),
              "error: invalid args `english` for command `set_language`: invalid type: string \"no\", expected a "
              "boolean");
    // Neither refused call touched the flag, which still holds the value of the first.
    EXPECT_TRUE(english());
    call("set_language", R"({"english":false})");
    EXPECT_FALSE(english());
    // The web view is told each language set, and nothing for a refused call.
    EXPECT_EQ(web_languages, (std::vector<bool>{true, false}));
    // And each is kept for the shell's next start.
    EXPECT_EQ(remembered_languages, (std::vector<bool>{true, false}));
}

TEST_F(Commands, LinksFollowTheInterfaceLanguage) {
    // The language is read when each command runs: the first two calls see Polish, the last three
    // English.
    call("open_site");
    call("open_download_page");
    set_interface_language(Language::English);
    call("open_site");
    call("open_download_page");
    call("open_mail");
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0], site_url(false));
    EXPECT_EQ(opened[0].substr(opened[0].size() - 2), "g/");  // the site's root
    // Only the endings are compared, because the site's address is a build setting. The lengths
    // are those of the expected endings: 9 here, then 8 and 17.
    EXPECT_EQ(opened[1].substr(opened[1].size() - 9), "/#pobierz");
    EXPECT_EQ(opened[2].substr(opened[2].size() - 8), "/en.html");
    EXPECT_EQ(opened[3].substr(opened[3].size() - 17), "/en.html#download");
    EXPECT_EQ(opened[4].substr(0, 7), "mailto:");
}

TEST_F(Commands, ThemeIsLightDarkOrTheSystems) {
    EXPECT_TRUE(call("set_theme", R"({"theme":"dark"})").ok);
    EXPECT_TRUE(call("set_theme", R"({"theme":"light"})").ok);
    // Null is a valid value and means the system's own theme, which reaches the hook as an empty
    // optional.
    EXPECT_TRUE(call("set_theme", R"({"theme":null})").ok);
    EXPECT_FALSE(call("set_theme", R"({"theme":"blue"})").ok);
    // Three entries after four calls: the unknown theme was refused before the hook.
    ASSERT_EQ(themes.size(), 3u);
    EXPECT_EQ(themes[0], std::optional<bool>(true));
    EXPECT_EQ(themes[1], std::optional<bool>(false));
    EXPECT_EQ(themes[2], std::nullopt);
}

// base64url of {"id":"abc","relay":"https://relay.example/"}, which ends in padding.
const std::string kInvitation = "route:eyJpZCI6ImFiYyIsInJlbGF5IjoiaHR0cHM6Ly9yZWxheS5leGFtcGxlLyJ9";

TEST_F(Commands, InvitationMailIsTrimmedAndFullyEncoded) {
    set_interface_language(Language::English);
    // The raw strings keep \n, \r and \t as JSON escapes, which turn into real control characters
    // only when the arguments are parsed. The invitation gets white space at both ends and two
    // padding signs; the name gets a tab and a line break.
    const Reply r =
        call("open_invite_mail", R"({"invitation":"  \n)" + kInvitation + R"(==\r\n\t","logbook":"Zawody\t2026\nłódź"})");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(opened.size(), 1u);
    // The control characters vanish with nothing in their place, so "Zawody", "2026" and "łódź"
    // run together.
    const std::string expected_subject = http::percent_encode("vantrel — invitation to the log Zawody2026łódź");
    // The first "&body=" is the true separator, since an '&' inside the subject would have been
    // encoded.
    EXPECT_EQ(opened[0].substr(0, opened[0].find("&body=")), "mailto:?subject=" + expected_subject);
    EXPECT_NE(opened[0].find("%E2%80%94"), std::string::npos);  // —
    EXPECT_NE(opened[0].find("%E2%86%92"), std::string::npos);  // →
    // Two line feeds precede the invitation and a single one follows it, so the white space around
    // it was cut. substr(6) skips "route:", whose colon is encoded, and the padding stays as
    // %3D%3D: decoding ignores it, but the mail carries the invitation as it was pasted.
    EXPECT_NE(opened[0].find("%0A%0Aroute%3A" + kInvitation.substr(6) + "%3D%3D%0A"), std::string::npos) << opened[0];
    EXPECT_EQ(opened[0].find(' '), std::string::npos);
}

TEST_F(Commands, NotAnInvitationIsRefusedInTheCurrentLanguage) {
    // These fail at different steps: the empty text and the network address lack the prefix,
    // "route:" has nothing to decode, '!' is outside the alphabet, and "Route:" differs in case.
    const std::string cases[] = {
        "", "route:", "route:!!!", "route:bm90IGpzb24", "192.168.1.2:7355", "Route:" + kInvitation.substr(6)};
    for (const std::string& invitation : cases) {
        json::Value args = json::Value::object();
        args.add("invitation", json::Value::string(invitation));
        args.add("logbook", json::Value::string("Log"));
        set_interface_language(Language::Polish);
        std::optional<Reply> reply;
        router->dispatch("open_invite_mail", args, [&](Reply r) { reply = r; });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error, "To nie jest zaproszenie vantrela.") << invitation;
        set_interface_language(Language::English);
        // The same reply variable is used again. Without a second answer it would still hold the
        // Polish text, and the comparison below would fail.
        router->dispatch("open_invite_mail", args, [&](Reply r) { reply = r; });
        EXPECT_EQ(reply->error, "This is not a vantrel invitation.") << invitation;
    }
    // No refused invitation got as far as the hook that opens links.
    EXPECT_TRUE(opened.empty());
}

TEST(InviteMail, SubjectNameKeepsSixtyFourCharactersWithoutControls) {
    std::string name;
    // One-byte and two-byte letters alternate, so a limit counted in bytes would give another size
    // than one counted in characters.
    for (int i = 0; i < 100; ++i) name += (i % 2 ? "ł" : "a");
    const std::string cut = subject_name(name);
    EXPECT_EQ(cut.size(), 32u * 1 + 32u * 2);  // 64 characters, half of them two bytes long
    // The literals are split because a hex escape takes in all hex digits that follow: "\x7f"
    // joined to "d" would be read as one longer number. The bytes c2 85 form U+0085, a control
    // character of two bytes.
    EXPECT_EQ(subject_name("a\tb\nc\x7f"
                           "d\xc2\x85"
                           "e"),
              "abcde");
    EXPECT_EQ(http::percent_encode("a-b.c_d~e f&g=h?i#j"), "a-b.c_d~e%20f%26g%3Dh%3Fi%23j");
    // An em space in front and a no-break space before the line feed are cut, while the plain
    // space between the letters stays.
    EXPECT_EQ(trim_unicode_space("\xe2\x80\x83 x y\xc2\xa0\n"), "x y");
    EXPECT_EQ(trim_unicode_space(" \t "), "");
}

TEST(OpenUri, RecordsInsteadOfOpeningForTests) {
    const auto path = std::filesystem::temp_directory_path() / "vantrel-recorded-uris";
    // Links are appended, so lines left by an earlier run would be read back first.
    std::filesystem::remove(path);
    setenv("VANTREL_RECORD_URIS", path.c_str(), 1);
    open_uri("mailto:?subject=a%20b&body=x");
    // Spaces and a semicolon must come back unchanged on a single line: the link is handled as one
    // piece of text and never split into words.
    open_uri("https://vantrel.org/en.html; rm -rf /");
    // The variable belongs to the whole process, so it is cleared before other tests can be
    // affected.
    unsetenv("VANTREL_RECORD_URIS");
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "mailto:?subject=a%20b&body=x");
    EXPECT_EQ(second, "https://vantrel.org/en.html; rm -rf /");
    std::filesystem::remove(path);
}

}  // namespace

namespace {

// A backend that only answers the file commands, noting where they ran and with which dialogs.
class FilePort : public FakeBackend {
public:
    // Written on a worker and read by the test's thread, hence atomic.
    std::atomic<requests::FileDialogs*> seen{nullptr};
    std::atomic<bool> off_caller{false};
    // Taken when the object is built, so a test must create the port on the thread it dispatches
    // from.
    std::thread::id caller = std::this_thread::get_id();
    json::Value file_command(const std::string& command, const json::Value&, requests::FileDialogs& dialogs) override {
        seen = &dialogs;
        off_caller = std::this_thread::get_id() != caller;
        // One command fails with a plain exception, so the test can see what the page is told when
        // a dialog breaks.
        if (command == "save_recovery") throw std::runtime_error("the dialog task broke");
        return json::Value::string(command);
    }
};

struct NoDialogs : requests::FileDialogs {
    // FilePort never shows a dialog; the test needs only an object whose address it can recognise.
    requests::DialogAnswer show(const requests::DialogRequest&) override { return requests::DialogAnswer::cancelled(); }
};

}  // namespace

TEST_F(Commands, FileCommandsRunOnAWorkerWithTheShellsDialogs) {
    FilePort files;
    NoDialogs dialogs;
    auto post = [this](std::function<void()> fn) { ui.post(std::move(fn)); };
    // The dialogs are the fourth hook. The port, the dialogs and the post function are declared
    // before the router that uses them.
    CommandRouter with(files, pool, {post, nullptr, nullptr, &dialogs});
    auto run = [&](CommandRouter& r, const char* command) {
        std::optional<Reply> reply;
        r.dispatch(command, parse("{}"), [&](Reply got) { reply = std::move(got); });
        EXPECT_TRUE(ui.pump_until([&] { return reply.has_value(); })) << command;
        return text_of(reply.value_or(Reply::failure("no answer")));
    };
    EXPECT_EQ(run(with, "pick_adif"), R"("pick_adif")");
    // The backend got the very object given to the router, not a replacement.
    EXPECT_EQ(files.seen.load(), &dialogs);
    EXPECT_TRUE(files.off_caller) << "a dialog must never block the GTK thread";
    // The exception's own words stay hidden. The page gets the text for interrupted saving, in
    // Polish because the fixture starts in that language.
    EXPECT_EQ(run(with, "save_recovery"), "error: Zapis pakietu został przerwany.");
    set_interface_language(Language::English);
    // The text depends on the kind of command: pick_tqsl speaks of choosing a file,
    // save_qsl_folder of saving files.
    EXPECT_EQ(lost_work_text("pick_tqsl"), "Choosing the file was interrupted.");
    EXPECT_EQ(lost_work_text("save_qsl_folder"), "Saving the files was interrupted.");
    // This router has no dialogs. FilePort would have echoed the command's name, so the error
    // shows that the call was refused before reaching it.
    CommandRouter without(files, pool, {post, nullptr, nullptr});
    EXPECT_EQ(run(without, "pick_adif"), "error: `pick_adif` has no dialogs to show in this shell");
    // A backend without the file commands refuses them.
    CommandRouter fake(port, pool, {post, nullptr, nullptr, &dialogs});
    EXPECT_EQ(run(fake, "save_adif"), "error: `save_adif` is not available in this build yet");
}
