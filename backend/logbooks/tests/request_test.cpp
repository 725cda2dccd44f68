#include "logbooks/request.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace vantrel::logbooks {
namespace {

TEST(RequestEntry, ReportsAChangeUnlessTheRequestOnlyReads) {
    testing::FakeDispatcher dispatcher;
    dispatcher.failing = {"save"};
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });

    struct Case {
        RequestRef request;
        bool fails;
        int reports;
    } cases[] = {
        {{"rows"}, false, 0},
        {{"snapshot"}, false, 0},
        {{"statistics"}, false, 0},
        {{"save"}, true, 1},  // a failed request reports too
        {{"delete"}, false, 1},
        {{"export_recovery"}, false, 1},
        {{"inspect_recovery"}, false, 1},
        {{"mark_confirmation", true}, false, 0},
        {{"mark_confirmation", false}, false, 1},
        {{"assign_activity", true}, false, 0},
        {{"assign_activity", false}, false, 1},
        {{"import_adif", true}, false, 1},  // only the two kinds above know a dry run
    };
    for (const Case& c : cases) {
        changes = 0;
        if (c.fails)
            EXPECT_THROW(handle_request(*state, c.request), Error) << c.request.command;
        else
            EXPECT_TRUE(handle_request(*state, c.request).is_object()) << c.request.command;
        EXPECT_EQ(changes, c.reports) << c.request.command;
    }
    EXPECT_EQ(dispatcher.count("save", state.get()), 1u);
}

TEST(RequestEntry, ReadOnlyKindsAreExactlyThe25) {
    const char* read_only[] = {"snapshot",        "eqsl_accounts",    "eqsl_waiting",       "lotw_accounts",
                               "lotw_sending",    "rig_identify",     "check_update",       "history",
                               "peers",           "vocabulary",       "contact_history",    "log_stats",
                               "reference_marks", "find_pairing",     "lookup",             "programs",
                               "preview_program",  "evaluate_program",   "completion_entries",
                               "map_rows",        "callsign_survey",  "contest_sessions",   "cabrillo",
                               "rows",            "statistics"};
    for (const char* kind : read_only) EXPECT_TRUE(is_read_only_kind(kind)) << kind;
    for (const char* kind : {"sync", "join", "set_update_check", "qrz_compare", "sign_program", "restore_recovery", "Rows", ""})
        EXPECT_FALSE(is_read_only_kind(kind)) << kind;
}

TEST(RequestEntry, WithoutADispatcherNothingRunsAndNothingIsReported) {
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });
    EXPECT_THROW(handle_request(*state, RequestRef{"save"}), Error);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vantrel::logbooks
