// The update state, the check and its two request bodies: the file's forms, the legacy meta value,
// version order, and the lock that keeps a slow check from writing back what it read before.
#include "logbooks/update_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures.h"
#include "base/error.h"
#include "base/language.h"
#include "logbooks/store_access.h"
#include "store/meta.h"
#include "testing/outcome.h"
#include "testing/scoped_environment.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace vantrel::logbooks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using vantrel::testing::outcome;

// The members initialise in the order they are declared, so dir and storage exist before state is
// built from them. The fetch function captures this and reads answer on each call, so a test can
// change the reply between checks and must keep the Folder where it was made.
struct Folder {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    StateHandle state = new_desktop_state(dir.path, storage);
    std::vector<std::string> asked;
    std::string answer = R"({"version":"0.39.0","url":"https://vantrel.org/pobierz"})";
    Folder() {
        state->fetch = [this](const std::string& url) {
            asked.push_back(url);
            if (answer == "fail") throw Error("the service answered 503 Service Unavailable");
            return answer;
        };
    }
    fs::path file() const { return dir.path / kUpdateStateFile; }
};

TEST(ParseVersion, ThreeNumbersFromTheLeft) {
    using V = std::array<uint32_t, 3>;
    EXPECT_EQ(parse_version("0.39.0"), (V{0, 39, 0}));
    EXPECT_EQ(parse_version(" 0.39.0.2\n"), (V{0, 39, 0}));
    EXPECT_EQ(parse_version("+1.+2.3"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("0.037.9"), (V{0, 37, 9}));
    EXPECT_EQ(parse_version("4294967295.0.0"), (V{4294967295u, 0, 0}));
    for (const char* bad : {"v0.39.0", "0.39", "0.39.0-rc1", "", "0.39.", "4294967296.0.0", "0.+.1", "0. 39.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateView, NewerOnlyForALaterVersion) {
    const std::pair<const char*, bool> cases[] = {
        {"0.39.0", true},   {"0.38.1", true}, {"1.0.0", true},       {"0.38.0", false}, {"0.037.9", false},
        {"v0.39.0", false}, {"0.39", false},  {"0.39.0-rc1", false}, {"", false},       {"0.39.0.2", true},
    };
    for (const auto& [latest, newer] : cases) {
        UpdateState s;
        s.latest = latest;
        EXPECT_EQ(update_view(s).newer, newer) << latest;
    }
    EXPECT_FALSE(update_view(UpdateState{}).newer);
}

// The expected texts fix the key order and the compact form as well as the values. Each is also
// parsed back, so quotes, line breaks and letters outside ASCII must survive both directions.
TEST(UpdateStateFile, OneCompactLineAndEveryKeyOptional) {
    UpdateState s;
    EXPECT_EQ(update_state_text(s), R"({"enabled":true,"checked_on":"","announced":false,"latest":null,"url":null})");
    // Every member written in its place whatever it holds; none is left out, an absent one is null.
    const std::pair<UpdateState, std::string> written[] = {
        {{false, "2026-12-15", true, "0.39.0", "https://vantrel.org/pobierz"},
         R"({"enabled":false,"checked_on":"2026-12-15","announced":true,"latest":"0.39.0","url":"https://vantrel.org/pobierz"})"},
        {{true, "x\"\n", false, "", std::nullopt},
         R"({"enabled":true,"checked_on":"x\"\n","announced":false,"latest":"","url":null})"},
        {{true, "", true, std::nullopt, "żółw"},
         R"({"enabled":true,"checked_on":"","announced":true,"latest":null,"url":"żółw"})"},
    };
    for (const auto& [state, golden] : written) {
        EXPECT_EQ(update_state_text(state), golden);
        EXPECT_EQ(parse_update_state(golden), state);
    }
    s.latest = "0.39.0";
    EXPECT_EQ(parse_update_state(update_state_text(s)), s);
    EXPECT_EQ(parse_update_state(R"({"announced":true})").announced, true);
    EXPECT_TRUE(parse_update_state(R"({"announced":true})").enabled);
    // In turn: an unknown key, empty text, two wrong types, a repeated key, an array cut short,
    // and text after the object.
    for (const char* bad :
         {R"({"extra":1})", "", R"({"checked_on":5})", R"({"url":1})", R"({"enabled":true,"enabled":true})", "[true", "{} x"}) {
        EXPECT_EQ(outcome([&] { parse_update_state(bad); }), "update state") << bad;
    }
}

// Unknown keys may even repeat, as "notes" does, but a known key given twice is refused. A null
// url and a missing version both end up as no value.
TEST(UpdateAnswer, ExtraKeysIgnoredRepeatsRefused) {
    const UpdateAnswer a = parse_update_answer(R"({"notes":"x","version":"0.39.0","url":null,"notes":"y"})");
    EXPECT_EQ(a.version, "0.39.0");
    EXPECT_FALSE(a.url);
    EXPECT_FALSE(parse_update_answer("{}").version);
    for (const char* bad : {R"({"version":"1","version":"2"})", R"({"version":1})", "<html>", ""})
        EXPECT_EQ(outcome([&] { parse_update_answer(bad); }), "update answer") << bad;
}

// The state lives in memory here and the fetch function is the folder's own, so the endpoint only
// shapes the recorded address and nothing is contacted.
TEST(CheckForUpdate, AsksWhenDueAndTakesOnlyAGoodAnswer) {
    Folder f;
    UpdateState s;
    vantrel::testing::ScopedEnvironment env;
    env.set(kUpdateEndpointVariable, "https://127.0.0.1:9/v1/latest");
    check_for_update(s, f.state->fetch, "2026-12-15", false);
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], "https://127.0.0.1:9/v1/latest?v=0.38.0&os=linux&first=1");
    EXPECT_EQ(s.checked_on, "2026-12-15");
    EXPECT_TRUE(s.announced);
    check_for_update(s, f.state->fetch, "2026-12-15", false);
    EXPECT_EQ(f.asked.size(), 1u) << "answered today";
    // An answer without a version clears the latest one.
    f.answer = R"({"url":"https://x"})";
    // With now set, the check asks again on the same day. The first answer has marked the state as
    // announced, so first=1 is gone from the address.
    const UpdateView view = check_for_update(s, f.state->fetch, "2026-12-15", true);
    EXPECT_EQ(f.asked.back(), "https://127.0.0.1:9/v1/latest?v=0.38.0&os=linux");
    EXPECT_FALSE(view.latest);
    EXPECT_FALSE(view.newer);
    // Failures: dropped without `now`, thrown with it; the state stays either way.
    f.answer = "not json";
    const UpdateState before = s;
    // A new day makes the check due, so the service is asked, but the reply does not parse. The
    // stored day stays 2026-12-15, which leaves the check due.
    check_for_update(s, f.state->fetch, "2026-12-16", false);
    EXPECT_EQ(s, before);
    EXPECT_EQ(outcome([&] { check_for_update(s, f.state->fetch, "2026-12-16", true); }), "update answer");
    EXPECT_EQ(s, before);
    s.enabled = false;
    check_for_update(s, f.state->fetch, "2026-12-17", false);
    // The four requests are the first check, the forced one on the same day, and the automatic and
    // the forced one on 2026-12-16. The repeat on the first day and the check while switched off
    // add none.
    EXPECT_EQ(f.asked.size(), 4u) << "switched off: no automatic check";
}

TEST(LoadUpdateState, LegacyMetaValueWhenTheFileIsMissing) {
    Folder f;
    EXPECT_EQ(load_update_state(*f.state), UpdateState{}) << "no file, no database: the defaults";
    testing::set_up_logbook(f.dir.path, f.storage);
    {
        // The inner block closes this store before the state is loaded through a connection of its
        // own.
        store::Store store = store::open_store(f.dir.path, f.storage, *projection_hooks(*f.state));
        store::put_meta(store.connection(), store::meta_keys::update_check,
                        std::string_view(R"({"enabled":true,"checked_on":"2020-01-01","announced":true})"));
    }
    EXPECT_TRUE(load_update_state(*f.state).announced);
    // The legacy day, 2020-01-01, differs from today, so the check is due. Its announced value
    // carries over, which is why the request has no first=1, and the save creates the state file.
    run_update_check(*f.state, false, "2026-12-15");
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0].find("first=1"), std::string::npos) << f.asked[0];
    EXPECT_EQ(
        read_text(f.file()),
        R"({"enabled":true,"checked_on":"2026-12-15","announced":true,"latest":"0.39.0","url":"https://vantrel.org/pobierz"})");
    // The file wins from now on, the legacy value stays where it was.
    {
        store::Store store = store::open_store(f.dir.path, f.storage, *projection_hooks(*f.state));
        store::put_meta(store.connection(), store::meta_keys::update_check, std::string_view(R"({"bad":1})"));
    }
    // The legacy value now holds an unknown key and would be refused, so getting the day back
    // shows that it was not read.
    EXPECT_EQ(load_update_state(*f.state).checked_on, "2026-12-15");
    fs::remove(f.file());
    // With the file removed the legacy value is read again, and this load reports the damage
    // instead of falling back to the defaults.
    EXPECT_EQ(outcome([&] { load_update_state(*f.state); }), "update state");
}

TEST(SaveUpdateState, AFailedSaveLeavesTheOldFile) {
    Folder f;
    write_text(f.file(), "{}");
    // The temporary name is taken by a folder: writing it fails, the state file stays.
    fs::create_directories(f.dir.path / kUpdateStateTemp);
    EXPECT_EQ(outcome([&] { set_update_checks(*f.state, false); }), "Is a directory");
    EXPECT_EQ(read_text(f.file()), "{}");
    fs::remove(f.dir.path / kUpdateStateTemp);
    // The same call succeeds once the name is free, so the folder was the only obstacle. "{}"
    // parses to the defaults, with checks enabled, so the false read back comes from this save.
    set_update_checks(*f.state, false);
    EXPECT_FALSE(parse_update_state(read_text(f.file())).enabled);
}

// A check held by a slow service while the operator switches checks off: the switch is not
// undone when the check finishes, and it does not wait for the service.
TEST(RunUpdateCheck, ASlowCheckKeepsWhatChangedMeanwhile) {
    vantrel::testing::UpdateService service;
    service.script(R"({"queue":[{"delay":5,"json":{"version":"0.39.0","url":"https://vantrel.org/pobierz"}}]})");
    vantrel::testing::ScopedEnvironment env;
    env.set(kUpdateEndpointVariable, service.url());
    env.set("VANTREL_EXTRA_CA", service.ca());
    TempDir dir;
    StateHandle state = new_desktop_state(dir.path, std::make_shared<crypto::MemoryStorage>());
    std::atomic<bool> answered = false;
    std::thread check([&] {
        run_update_check(*state, true, "2026-12-15");
        answered = true;
    });
    // Waits up to 100 times 50 ms for the request to arrive. The check sends it after reading its
    // state and releasing the lock, so the switch below falls between its two reads of the file.
    for (int i = 0; i < 100 && service.requests().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(service.requests().size(), 1u);
    // The service holds its answer for 5 s: a switch that returns before the check ends did not
    // wait for it, however slow the machine.
    const UpdateView off = set_update_checks(*state, false);
    // This has to come before the join, since afterwards answered is true in every case.
    EXPECT_FALSE(answered) << "the switch waited for the service";
    EXPECT_FALSE(off.enabled);
    check.join();
    // The file must hold both changes: enabled from the switch, the other values from the answer.
    // A check that saved the state it read at the start would have turned enabled back on.
    const UpdateState after = parse_update_state(read_text(dir.path / kUpdateStateFile));
    EXPECT_FALSE(after.enabled);
    EXPECT_EQ(after.latest, "0.39.0");
    EXPECT_EQ(after.checked_on, "2026-12-15");
    EXPECT_TRUE(after.announced);
}

}  // namespace
}  // namespace vantrel::logbooks
