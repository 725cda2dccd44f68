/*
 * Covers the state shared by a logbook's services: stopping and joining them, the change and
 * progress callbacks, and the small helpers around them. The later part drives the pairing hook,
 * where one thread blocks in confirm_code_pairing while another reads the published request from
 * the status and answers it. The status is the meeting point throughout: tests open a window by
 * writing to it and judge the outcome by what is left in it.
 */
#include "logbooks/state.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"
#include "base/language.h"
#include "json/writer.h"
#include "logbooks/pairing.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The folder does not exist, and these tests need none: they work on the state in memory.
StateHandle fresh_state() { return new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>()); }

// A service thread that runs until its flag is raised, and says when it ended.
ServiceHandle running_service(std::atomic<bool>& ended) {
    // The caller's flag is captured by reference, so it must outlive the thread; a test using this
    // has to stop the service before returning.
    ServiceHandle handle;
    handle.thread = ServiceThread::spawn("vantrel-test", [stop = handle.stop, &ended] {
        while (!raised(stop)) std::this_thread::sleep_for(5ms);
        // The delay lets a test tell waiting for the thread from merely raising its flag: without
        // a join, ended would still be false.
        std::this_thread::sleep_for(30ms);  // a service that takes a moment to wind down
        ended = true;
    });
    return handle;
}

// There is nothing to join, and the second call meets an already stopped state; the 100 ms limit
// covers both calls together.
TEST(StopServices, FreshStateStopsAtOnceAndAgainHarmlessly) {
    StateHandle state = fresh_state();
    const auto start = std::chrono::steady_clock::now();
    stop_services(*state);
    stop_services(*state);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(raised(state->stopped));
}

TEST(StopServices, JoinsDiscoveryTheLanListenerWsjtxAndRig) {
    StateHandle state = fresh_state();
    std::atomic<bool> discovery_ended{false}, wsjtx_ended{false}, rig_ended{false}, lan_ended{false};
    // Discovery runs while this flag is true, the reverse of the stop flags. It is set before the
    // thread starts, or the loop would end at once and prove nothing about stopping.
    state->discovery_running->store(true);
    state->discovery_thread.set(ServiceThread::spawn("vantrel-discovery", [&, running = state->discovery_running] {
        while (running->load()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(30ms);
        discovery_ended = true;
    }));
    // Stands for what a running service shows in the status; stopping has to clear it, as it does
    // lan_address below.
    state->status->with([](SharedStatus& s) { s.discovery = DiscoveryStatus{"0.0.0.0:7356", {}, {}}; });
    state->wsjtx_listener.set(running_service(wsjtx_ended));
    state->rig_poller.set(running_service(rig_ended));
    state->lan_listener.set(running_service(lan_ended));

    struct Route : RouteHandle {
        std::atomic<int> shutdowns{0};
        void shutdown() override { ++shutdowns; }
    };
    auto route = std::make_shared<Route>();
    state->route.set(route);
    state->status->with([](SharedStatus& s) { s.lan_address = "0.0.0.0:7355"; });

    stop_services(*state);
    EXPECT_TRUE(discovery_ended);
    EXPECT_TRUE(wsjtx_ended);
    EXPECT_TRUE(rig_ended);
    EXPECT_TRUE(lan_ended);
    // Exactly one shutdown: a route that was skipped would give 0, and one closed twice would give
    // 2.
    EXPECT_EQ(route->shutdowns, 1);
    EXPECT_FALSE(state->status->copy().discovery);
    EXPECT_FALSE(state->lan_listener.with([](auto& slot) { return slot.has_value(); }));
    EXPECT_FALSE(state->status->copy().lan_address);
    // The slot is empty now: stopping the listener again is harmless.
    stop_lan_listener(*state);
}

TEST(StateCallbacks, ReachNobodyOnceTheLogbookIsStopped) {
    StateHandle state = fresh_state();
    int changes = 0, progress = 0;
    set_state_change_callback(*state, [&] { ++changes; });
    set_state_progress_callback(*state, [&](const json::Value&) { ++progress; });
    // Both callbacks are first shown to work. Only then does a count that stays at 1 after the
    // stop mean that they were silenced.
    notify_changed(state->status);
    progress_callback(state->status)(json::Value::object());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(progress, 1);

    stop_services(*state);
    notify_changed(state->status);
    progress_callback(state->status)(json::Value::object());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(progress, 1);
}

TEST(StateCallbacks, ACallbackMayReadTheStatusItReportsFrom) {
    // The status lock is released before the callback runs.
    StateHandle state = fresh_state();
    // Starts false, so a true at the end shows that the callback ran and that its read of the
    // status came back.
    bool read = false;
    set_state_change_callback(*state, [&] { read = !state->status->copy().lan_address.has_value(); });
    notify_changed(state->status);
    EXPECT_TRUE(read);
}

TEST(ProgressReporter, HoldsBackRepeatsOfAStageWithin100Milliseconds) {
    std::vector<std::string> seen;
    // Arguments are stage, done and total. Of the five calls only the second is dropped: it
    // repeats stage 0 at once and 2 of 10 is not the end. The last one repeats stage 1 but comes
    // after 120 ms, past the 100 ms limit.
    ProgressReporter report = make_progress_reporter([&](const json::Value& v) { seen.push_back(json::sorted(v)); });
    report(0, 1, 10);
    report(0, 2, 10);   // same stage, too soon
    report(0, 10, 10);  // done == total always passes
    report(1, 1, 5);    // a new stage always passes
    std::this_thread::sleep_for(120ms);
    report(1, 2, 5);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"({"done":1,"stage":"sign","total":10})");
    EXPECT_EQ(seen[1], R"({"done":10,"stage":"sign","total":10})");
    EXPECT_EQ(seen[2], R"({"done":1,"stage":"verify","total":5})");
    EXPECT_EQ(seen[3], R"({"done":2,"stage":"verify","total":5})");

    make_progress_reporter(nullptr)(2, 1, 1);  // without a callback: nothing, no crash
}

// The result says whether anything visible changed, so a poller repeating the same outcome need
// not announce it. A fresh status counts as disconnected without an error, hence the first false.
// Error texts are compared by content: two separate "connection refused" values are equal.
TEST(RigLink, ReportsAChangeOfConnectionOrErrorText) {
    Guarded<RigStatus> status;
    EXPECT_FALSE(set_rig_link(status, false, std::nullopt));
    EXPECT_TRUE(set_rig_link(status, true, std::nullopt));
    EXPECT_FALSE(set_rig_link(status, true, std::nullopt));
    EXPECT_TRUE(set_rig_link(status, true, Words::same("connection refused")));
    EXPECT_FALSE(set_rig_link(status, true, Words::same("connection refused")));
    EXPECT_TRUE(set_rig_link(status, true, Words::same("timed out")));
    EXPECT_TRUE(set_rig_link(status, true, std::nullopt));
    EXPECT_TRUE(status.copy().connected);
}

TEST(ReadFile, NamesThePathOverTheSystemError) {
    TempDir dir;
    testing::write_text(dir.path / "a.adi", "abc");
    EXPECT_EQ(read_file_with_context(dir.path / "a.adi"), "abc");
    try {
        read_file_with_context(dir.path / "missing.adi");
        FAIL();
    } catch (const Error& e) {
        // The outer message names the file, which the system's text does not; that text is kept as
        // the cause.
        EXPECT_EQ(e.message(), "cannot read " + (dir.path / "missing.adi").string());
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(e.cause()->message(), "No such file or directory");
    }
    EXPECT_THROW(read_file_with_context(dir.path), Error);  // a folder
}

// The first argument is the Polish text and the second the English one. The choice is made on each
// call, so a text already built does not change with the language. The test ends with English off.
TEST(UiLanguage, PicksTheTwinWhenTheMessageIsBuilt) {
    set_ui_language(true);
    EXPECT_TRUE(ui_language_is_english());
    EXPECT_EQ(bilingual("tak", "yes"), "yes");
    set_ui_language(false);
    EXPECT_FALSE(ui_language_is_english());
    EXPECT_EQ(bilingual("tak", "yes"), "tak");
}

// ---- Pairing hook -------------------------------------------------------------------------

PairingRequest joiner() {
    // Each call makes a new random device id, so a test that compares devices has to keep the one
    // it sent.
    return PairingRequest{"", store::Device{Uuid::random_v4(), "Laptop", std::string(64, 'a'), std::string(64, 'b')}};
}

// Writes straight into the status and sends no notice, so a counted change comes from the hook. A
// negative length gives a deadline already in the past, and resetting the attempts keeps an
// earlier window from affecting this one.
void open_window(const StatusHandle& status, std::string code, std::chrono::milliseconds length = 60s) {
    status->with([&](SharedStatus& s) {
        s.pairing_code = std::move(code);
        s.pairing_deadline = std::chrono::steady_clock::now() + length;
        s.pairing_attempts = 0;
    });
}

// Each code handed out uses an attempt and sends one notice. The refusals, before the window opens
// and on the sixth try, send none, so the count is 5.
TEST(PairingHook, GivesTheCodeForFiveAttemptsOnly) {
    StateHandle state = fresh_state();
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });
    PairingHook hook(state->status);
    EXPECT_FALSE(hook.take_pairing_code());  // window closed
    open_window(state->status, "123456");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hook.take_pairing_code(), std::optional<std::string>("123456"));
    EXPECT_FALSE(hook.take_pairing_code());
    EXPECT_EQ(changes, 5);
    EXPECT_FALSE(hook.approve_pair_request(joiner()));

    // Reopening set the attempts back to 0, so only the deadline can explain this refusal.
    open_window(state->status, "123456", -1ms);  // a window whose deadline passed
    EXPECT_FALSE(hook.take_pairing_code());
}

// Nobody answers here: a wrong code must be refused without asking the user, and the window stays
// open with its code for another try.
TEST(PairingHook, WrongCodeIsRefusedWithoutPublishing) {
    StateHandle state = fresh_state();
    PairingHook hook(state->status);
    open_window(state->status, "123456");
    EXPECT_FALSE(hook.confirm_code_pairing(joiner(), "654321"));
    const SharedStatus s = state->status->copy();
    EXPECT_FALSE(s.pairing_request);
    EXPECT_EQ(s.pairing_code, std::optional<std::string>("123456"));
}

TEST(PairingHook, TheUsersYesEnrolsAndClosesTheWindow) {
    StateHandle state = fresh_state();
    PairingHook hook(state->status);
    open_window(state->status, "123456");
    const PairingRequest request = joiner();
    // confirm_code_pairing blocks until there is an answer, so the user needs a thread of their
    // own. It waits for the request to be published first, since before that there is nothing to
    // answer.
    std::thread user([&] {
        ASSERT_TRUE(testing::eventually([&] { return state->status->copy().pairing_request.has_value(); }));
        EXPECT_EQ(state->status->copy().pairing_request->device, request.device);
        state->status->with([](SharedStatus& s) { send_pairing_answer(s, true); });
    });
    EXPECT_TRUE(hook.confirm_code_pairing(request, "123456"));
    user.join();
    const SharedStatus s = state->status->copy();
    // The request, answer, code and deadline are all cleared, so the same code cannot enrol a
    // second device.
    EXPECT_FALSE(s.pairing_request || s.pairing_answer || s.pairing_code || s.pairing_deadline);
}

TEST(PairingHook, NoAnswerInTimeIsNo) {
    StateHandle state = fresh_state();
    // Shortens the wait for the user to 50 ms; the window stays open for 60 s, so it is the wait
    // that runs out.
    PairingHook hook(state->status, 50ms);
    open_window(state->status, "123456");
    EXPECT_FALSE(hook.confirm_code_pairing(joiner(), "123456"));
    const SharedStatus s = state->status->copy();
    EXPECT_FALSE(s.pairing_request || s.pairing_answer || s.pairing_code || s.pairing_deadline);
}

// Closing the window must wake the waiting call with a no. The window was opened for 60 s, so
// returning within 10 s shows that it did not wait for that deadline.
TEST(PairingHook, ClosingTheWindowRefusesTheWaitingRequest) {
    StateHandle state = fresh_state();
    PairingHook hook(state->status);
    open_window(state->status, "123456");
    std::thread closer([&] {
        ASSERT_TRUE(testing::eventually([&] { return state->status->copy().pairing_request.has_value(); }));
        state->status->with([](SharedStatus& s) { close_pairing_window(s); });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hook.confirm_code_pairing(joiner(), "123456"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    closer.join();
}

// Eight permits exist and a ninth attempt returns false at once instead of waiting. Releasing one
// makes room for another session.
TEST(SessionPermits, TheNinthIncomingSessionFindsNoPermit) {
    StateHandle state = fresh_state();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(state->session_permits->try_acquire());
    EXPECT_FALSE(state->session_permits->try_acquire());
    state->session_permits->release();
    EXPECT_TRUE(state->session_permits->try_acquire());
}

}  // namespace
}  // namespace vantrel::logbooks
