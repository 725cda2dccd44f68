// The numbering of change notices around a request's work, with changes made elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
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
        // A request as the request entry runs it: its work, its reply's read, then its notice,
        // sent also when the work fails.
        const auto request = [&] {
            OwnNotice own(state->status, c.reports);
            const auto read = [&] { return state->status->with([&](SharedStatus& s) { return own.reply_count(s); }); };
            try {
                if (c.before) other.push_back(elsewhere());
                if (c.reads) {
                    reply = read();
                    // A second read in the same request takes no second number.
                    EXPECT_EQ(read(), reply) << c.name;
                }
                if (c.after) other.push_back(elsewhere());
                if (c.fails) throw Error("arm failed");
            } catch (...) {
                own.send();
                throw;
            }
            own.send();
        };
        if (c.fails) EXPECT_THROW(request(), Error) << c.name;
        else request();
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(other, c.elsewhere) << c.name;
        EXPECT_EQ(sent.size(), c.elsewhere.size() + (c.reports ? 1 : 0)) << c.name;
        // Once the request is over nothing has taken a number ahead.
        EXPECT_EQ(state->status->copy().notices, c.next - 1) << c.name;
        EXPECT_EQ(notify_changed(state->status), c.next) << c.name;
    }

    // A reply read of another logbook's state takes no number there.
    StateHandle other = new_desktop_state("/nonexistent", std::make_shared<crypto::MemoryStorage>());
    OwnNotice own(state->status, true);
    EXPECT_EQ(other->status->with([&](SharedStatus& s) { return own.reply_count(s); }), 0u);
    own.send();
    EXPECT_EQ(other->status->copy().notices, 0u);
}

}  // namespace
}  // namespace vantrel::logbooks
