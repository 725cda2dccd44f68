/*
 * Checks the single entry through which requests run: it passes the work to a dispatcher and then
 * sends a change notice if the reference says so, even when the work throws. The state only
 * supplies the callback that counts notices.
 */
#include "logbooks/request.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace vantrel::logbooks {
namespace {

TEST(RequestEntry, ReportsAChangeUnlessTheRequestOnlyReads) {
    // Never handed to handle_request: it takes effect by existing, and the next test relies on it
    // being gone.
    testing::FakeDispatcher dispatcher;
    dispatcher.failing = {"save"};
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });

    // Which kinds report is the dispatcher's to say; the entry follows the reference.
    struct Case {
        RequestRef request;
        bool fails;
        int reports;
    } cases[] = {
        {{"rows", false}, false, 0}, {{"save", true}, true, 1},  // a failed request reports too
        {{"save", false}, true, 0},  {{"delete", true}, false, 1},
        {{"sync"}, false, 1},  // the background synchronisation's reference
    };
    for (const Case& c : cases) {
        changes = 0;
        if (c.fails) EXPECT_THROW(handle_request(*state, c.request), Error) << c.request.command;
        else EXPECT_TRUE(handle_request(*state, c.request).is_object()) << c.request.command;
        EXPECT_EQ(changes, c.reports) << c.request.command;
    }
    // Both save cases reached the dispatcher, the reporting one and the read-only one.
    EXPECT_EQ(dispatcher.count("save", state.get()), 2u);
}

TEST(RequestEntry, WithoutADispatcherNothingRunsAndNothingIsReported) {
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    int changes = 0;
    set_state_change_callback(*state, [&] { ++changes; });
    // This reference would report by default, so zero notices shows that nothing is announced when
    // nothing ran.
    EXPECT_THROW(handle_request(*state, RequestRef{"save"}), Error);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vantrel::logbooks
