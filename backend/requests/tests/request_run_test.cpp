// The request entry and the port the logbooks reach the requests by, against a real logbook over
// an in-memory credential store.
#include "requests/request_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "json/reader.h"
#include "logbooks/removal.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "requests/common/projection.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

struct Book {
    vantrel::testing::TempDir temp{"vantrel-request-run"};
    logbooks::StateHandle state =
        logbooks::new_desktop_state(temp.path, std::make_shared<crypto::MemoryStorage>(), request_port());
    std::atomic<int> changes{0};

    Book() {
        logbooks::set_state_change_callback(*state, [this] { ++changes; });
    }
    ~Book() { state.reset(); }
    // Whether the request failed; its reply is dropped.
    bool fails(const std::string& text) {
        try {
            handle_request(*state, request_from_value(json::parse_value(text)));
            return false;
        } catch (const Error&) {
            return true;
        }
    }
};

TEST(RequestEntry, ReportsAChangeUnlessTheRequestOnlyReads) {
    Book book;
    ASSERT_FALSE(book.fails(R"({"command":"init","name":"PC","join_device":false})"));
    const std::string contact =
        R"("qso":{"station_callsign":"SP1ABC","call":"DL1AAA","operator":"SP1ABC","start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW"})";
    // Which kinds report is the table of kinds' to say; a failed request that writes reports too.
    struct Case {
        const char* name;
        std::string request;
        bool fails;
        int reports;
    } cases[] = {
        {"a read", R"({"command":"rows","page":"active","sort":"call","limit":10})", false, 0},
        {"a failed read", R"({"command":"history","id":"6f1c1d1e-0000-4000-8000-000000000001"})", true, 0},
        {"a write", R"({"command":"save","expected_heads":[],"restore":false,)" + contact + "}", false, 1},
        {"a failed write", R"({"command":"save","expected_heads":["x"],"restore":false,)" + contact + "}", true, 1},
    };
    for (const Case& c : cases) {
        book.changes = 0;
        EXPECT_EQ(book.fails(c.request), c.fails) << c.name;
        EXPECT_EQ(book.changes, c.reports) << c.name;
    }
}

TEST(RequestPort, RunsWhatTheLogbooksAskForThroughTheRequestLayer) {
    Book book;
    // The background synchronisation's "sync" reports a change, failed or not (no peers here,
    // and before "init" no identity either).
    for (const bool set_up : {false, true}) {
        if (set_up) {
            ASSERT_FALSE(book.fails(R"({"command":"init","name":"PC","join_device":false})"));
        }
        book.changes = 0;
        try {
            book.state->requests->sync(*book.state);
        } catch (const Error&) {
        }
        EXPECT_EQ(book.changes, 1) << set_up;
    }
    // The removal summary reads the snapshot, and a migrating store rebuilds with the projection
    // every writer of this process uses.
    EXPECT_EQ(logbooks::build_logbook_removal(*book.state).name, logbooks::kDefaultLogbookName);
    EXPECT_EQ(logbooks::projection_hooks(*book.state).get(), static_cast<store::ProjectionHooks*>(&projection_port()));
}

TEST(RequestPort, AStateWithoutItNeitherSynchronisesNorSummarises) {
    vantrel::testing::TempDir temp{"vantrel-request-run"};
    const logbooks::StateHandle state = logbooks::new_desktop_state(temp.path, std::make_shared<crypto::MemoryStorage>());
    EXPECT_THROW(logbooks::build_logbook_removal(*state), Error);
    EXPECT_NE(logbooks::projection_hooks(*state).get(), nullptr);
}

}  // namespace
}  // namespace vantrel::requests
