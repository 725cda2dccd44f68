// The numbering of change notices around a request's work, with changes made elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "crypto/memory_storage.h"
#include "json/error.h"
#include "logbooks/state.h"

namespace vantrel::logbooks {
namespace {

TEST(NoticeNumbers, AReplyTakesTheNumberOfItsOwnNotice) {
    StateHandle state = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    std::vector<uint64_t> sent;
    set_state_change_callback(*state, [&] { sent.push_back(state->status->copy().notices); });
    const auto elsewhere = [&] {
        uint64_t number = 0;
        std::thread other([&] { number = notify_changed(state->status); });
        other.join();
        return number;
    };
    struct Case {
        const char* name;
        bool reports, reads, before, after, fails;
        uint64_t reply;                   // the number the reply read (0: none read)
        std::vector<uint64_t> elsewhere;  // the other thread's numbers
        uint64_t next;                    // the next notice's number after the request
    } cases[] = {
        {"a snapshot reply", true, true, false, false, false, 1, {}, 2},
        {"a change before the reply reads", true, true, true, false, false, 2, {1}, 3},
        {"a change after the reply read", true, true, false, true, false, 1, {2}, 3},
        {"a reply that reads nothing", true, false, true, false, false, 0, {1}, 3},
        {"a read-only request", false, true, true, false, false, 1, {1}, 2},
        {"an arm failing after its reply read", true, true, false, false, true, 1, {}, 2},
    };
    for (const Case& c : cases) {
        state->status->with([](SharedStatus& s) { s.notices = 0; });
        sent.clear();
        uint64_t reply = 0;
        std::vector<uint64_t> other;
        const auto work = [&] {
            DesktopState& s = *state;
            if (c.before) other.push_back(elsewhere());
            if (c.reads) {
                reply = s.status->with(reply_notice);
                // A second read in the same request takes no second number.
                EXPECT_EQ(s.status->with(reply_notice), reply) << c.name;
            }
            if (c.after) other.push_back(elsewhere());
            if (c.fails) throw Error("arm failed");
            return json::Value::object();
        };
        if (c.fails) EXPECT_THROW(run_reporting(state->status, c.reports, work), Error) << c.name;
        else run_reporting(state->status, c.reports, work);
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(other, c.elsewhere) << c.name;
        EXPECT_EQ(sent.size(), c.elsewhere.size() + (c.reports ? 1 : 0)) << c.name;
        // Outside a request a reply read takes nothing.
        EXPECT_EQ(state->status->with(reply_notice), c.next - 1) << c.name;
        EXPECT_EQ(notify_changed(state->status), c.next) << c.name;
    }

    // A reply read of another logbook's state takes no number there.
    StateHandle other = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    run_reporting(state->status, true, [&] {
        EXPECT_EQ(other->status->with(reply_notice), 0u);
        return json::Value::object();
    });
    EXPECT_EQ(other->status->copy().notices, 0u);
}

}  // namespace
}  // namespace vantrel::logbooks
