#include "route/endpoint.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "crypto/keys.h"
#include "route/tests/stream_support.h"

namespace vantrel::route {
namespace {

const std::string kSecretA(64, 'a');
const std::string kSecretB = std::string(63, 'b') + "c";

std::shared_ptr<RouteHandle> start(const std::string& secret, std::chrono::milliseconds limit = std::chrono::milliseconds(30'000),
                                   const std::string& bind = "127.0.0.1:0", bool direct_paths = true) {
    EndpointOptions options;
    options.bind = bind;
    options.connect_timeout = limit;
    options.direct_paths = direct_paths;
    return start_route_endpoint(secret, options);
}

DialTarget target_of(const RouteHandle& handle) { return DialTarget{handle.id(), {handle.local_address()}}; }

TEST(RouteEndpointKey, SameForBothCasesAndDistinctPerSecret) {
    std::string upper = kSecretA;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    auto a = route_endpoint_key(kSecretA);
    auto a_upper = route_endpoint_key(upper);
    auto b = route_endpoint_key(kSecretB);
    EXPECT_EQ(0, std::memcmp(a.data(), a_upper.data(), 32));
    EXPECT_NE(0, std::memcmp(a.data(), b.data(), 32));
    // The endpoint key is never the transport key itself.
    auto raw = crypto::parse_secret_key(kSecretA);
    EXPECT_NE(0, std::memcmp(a.data(), raw.data(), 32));
    EXPECT_THROW(route_endpoint_key("abc"), Error);
}

TEST(RouteEndpoint, SessionBothWaysOverQuic) {
    auto a = start(kSecretA);
    auto b = start(kSecretB);
    EXPECT_EQ(a->id(), endpoint_id_of(route_endpoint_key(kSecretA)));

    std::unique_ptr<RouteStream> accepted;
    std::thread taker([&] { accepted = b->next_incoming(); });
    auto dialled = a->dial(target_of(*b));
    EXPECT_EQ(dialled->peer(), b->id());
    // The acceptor sees the stream once the dialler writes.
    send_text(*dialled, framed("hello"));
    taker.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer(), a->id());
    EXPECT_EQ(read_some(*accepted, 9), framed("hello"));
    uint8_t none[1];
    EXPECT_EQ(accepted->read(none, 0), 0u);
    EXPECT_EQ(dialled->write(none, 0), 0u);

    // A large write is taken at once and arrives whole, in order.
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 65536);
    EXPECT_EQ(accepted->write(reinterpret_cast<const uint8_t*>(big.data()), big.size()), big.size());
    EXPECT_EQ(read_some(*dialled, big.size()), big);

    // Dropping right after the last write still delivers every byte, then the end of stream.
    network::write_all(*dialled, reinterpret_cast<const uint8_t*>("bye"), 3);
    dialled.reset();
    EXPECT_EQ(read_some(*accepted, 3), "bye");
    // The dialler's side has ended: a write still queued fails the pair, later ones are refused.
    std::string failure;
    for (int i = 0; i < 100 && failure.empty(); ++i) {
        try {
            accepted->write(reinterpret_cast<const uint8_t*>("x"), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const Error& e) {
            failure = e.what();
        }
    }
    EXPECT_EQ(failure, "route session closed");
}

TEST(RouteEndpoint, DialRefusesAPeerWithAnotherId) {
    auto a = start(kSecretA);
    auto b = start(kSecretB);
    DialTarget wrong = target_of(*b);
    wrong.id = a->id();
    try {
        a->dial(wrong);
        FAIL() << "dial succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("route connect failed: ", 0), 0u) << e.what();
    }
}

TEST(RouteEndpoint, DeadlineClosesTheSession) {
    auto a = start(kSecretA, std::chrono::milliseconds(1500));
    auto b = start(kSecretB);
    std::unique_ptr<RouteStream> accepted;
    std::thread taker([&] { accepted = b->next_incoming(); });
    auto dialled = a->dial(target_of(*b));
    send_text(*dialled, framed("x"));
    taker.join();
    accepted->extend_deadline(Clock::now() + std::chrono::hours(1));
    // Moving the deadline back leaves it; the stream's own deadline passes now.
    dialled->extend_deadline(Clock::now() - std::chrono::hours(1));
    EXPECT_EQ(read_some(*accepted, 5), framed("x"));
    auto started = Clock::now();
    uint8_t byte;
    try {
        dialled->read(&byte, 1);
        FAIL() << "read succeeded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route session deadline exceeded");
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // The peer learns the code and the reason of the close.
    try {
        accepted->read(&byte, 1);
        FAIL() << "read succeeded";
    } catch (const Error& e) {
        std::string text = e.what();
        EXPECT_EQ(text.rfind("route read failed: ", 0), 0u) << text;
        EXPECT_NE(text.find("code 0"), std::string::npos) << text;
        EXPECT_NE(text.find("session deadline exceeded"), std::string::npos) << text;
    }
}

TEST(RouteEndpoint, EachDirectionHoldsEightSessions) {
    auto a = start(kSecretA);
    auto b = start(kSecretB);
    auto c = start(std::string(64, 'd'));
    std::vector<std::unique_ptr<RouteStream>> dialled;
    for (size_t i = 0; i < kSessionLimit; ++i) {
        dialled.push_back(a->dial(target_of(*b)));
        send_text(*dialled.back(), framed("x"));
    }
    // A connection counts as a session once its acceptor admits it (its peer has shown who it
    // is): eight still in their handshakes leave room for a ninth.
    std::vector<std::unique_ptr<RouteStream>> accepted;
    for (size_t i = 0; i < kSessionLimit; ++i) accepted.push_back(b->next_incoming());
    {
        auto ninth = c->dial(target_of(*b));
        send_text(*ninth, kPing);
        EXPECT_EQ(read_some(*b->next_incoming(), kPing.size()), kPing);
    }
    for (auto& s : accepted) admit_route_session(*s->queues());
    // A ninth dial is refused before any packet leaves.
    try {
        a->dial(target_of(*c));
        FAIL() << "ninth dial went out";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route session limit reached; retry later");
    }
    // B has eight accepted sessions: a ninth connection is refused at once, without a handshake.
    auto started = Clock::now();
    try {
        c->dial(target_of(*b));
        FAIL() << "ninth connection accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("route connect failed: ", 0), 0u) << e.what();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

// Accepted connections before their first whole frame, with a first-message time far shorter
// than the connection time-out.
class FirstFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        network::SessionTimes t;
        t.first_message = std::chrono::milliseconds(2000);
        network::set_session_times(t);
    }
    void TearDown() override { network::set_session_times(network::SessionTimes{}); }
};

// When the peer closed the dialled stream's connection, from now.
std::future<Clock::duration> closing_of(RouteStream& stream) {
    return std::async(std::launch::async, [&stream, start = Clock::now()] {
        uint8_t byte;
        try {
            while (stream.read(&byte, 1) > 0) {
            }
        } catch (const Error&) {
        }
        return Clock::now() - start;
    });
}

TEST_F(FirstFrameTest, AStreamIsHandedOnWithItsWholeFirstFrameAndOtherwiseClosed) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // written one by one, a little apart
        bool handed_on;
        bool at_once = false;  // closed long before the first-message time
        bool drop_after = false;
    };
    const std::string first = framed(std::string(32, 'e'));
    std::vector<std::string> bytes;
    for (char c : first) bytes.emplace_back(1, c);
    const std::vector<Case> cases = {
        {"whole, and what follows", {first, "next"}, true},
        {"byte by byte", bytes, true},
        {"the largest frame", {framed(std::string(65535, 'l'))}, true},
        {"silence", {}, false},
        {"half a first message", {first.substr(0, 20)}, false},
        {"zero length", {std::string(4, '\0')}, false, true},
        {"65536", {std::string("\0\1\0\0", 4)}, false, true},
        {"http", {"GET / HTTP/1.1\r\n\r\n"}, false, true},
        {"ends inside the frame", {first.substr(0, 7)}, false, true, true},
    };
    auto a = start(kSecretA);
    auto b = start(kSecretB);
    for (const Case& c : cases) {
        auto dialled = a->dial(target_of(*b));
        // A stream handed on stays open on the dialler's side until its own end.
        std::future<Clock::duration> closed;
        if (!c.handed_on && !c.drop_after) closed = closing_of(*dialled);
        std::string sent;
        for (const std::string& piece : c.pieces) {
            send_text(*dialled, piece);
            sent += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.drop_after) dialled.reset();
        // A stream handed on comes whole. The marker is dialled only after it: two connections
        // have no order, and a large first frame may still be on its way when a later
        // connection's whole frame has come.
        if (c.handed_on) {
            EXPECT_EQ(read_some(*b->next_incoming(), sent.size()), sent) << c.name;
        }
        // A marker session after it: the acceptor hands on the marker next, nothing else.
        auto marker = a->dial(target_of(*b));
        send_text(*marker, framed(c.name));
        auto accepted = b->next_incoming();
        if (!c.handed_on && closed.valid()) {
            const Clock::duration after = closed.get();
            if (c.at_once) EXPECT_LT(after, std::chrono::milliseconds(1500)) << c.name;
            else EXPECT_TRUE(after > std::chrono::milliseconds(1800) && after < std::chrono::seconds(8)) << c.name;
        }
        EXPECT_EQ(read_some(*accepted, framed(c.name).size()), framed(c.name)) << c.name;
    }
}

TEST_F(FirstFrameTest, SilentCrowdsTakeNoSessionAndOneAddressGivesWayOnlyToItself) {
    auto b = start(kSecretB);
    // Three endpoints on one address that send no probes, so they count by that address: the
    // 17th connection from it closes the oldest from it. Eight more from an endpoint that probes,
    // which count by its id. None of them sends a whole first frame.
    std::vector<std::shared_ptr<RouteHandle>> crowd;
    for (int i = 0; i < 3; ++i)
        crowd.push_back(start(std::string(64, char('3' + i)), std::chrono::milliseconds(30'000), "127.0.0.2:0", false));
    crowd.push_back(start(std::string(64, '7'), std::chrono::milliseconds(30'000), "127.0.0.4:0"));
    std::vector<std::unique_ptr<RouteStream>> held;
    std::vector<std::future<Clock::duration>> closed;
    for (auto& endpoint : crowd) {
        for (size_t i = 0; i < kSessionLimit; ++i) {
            held.push_back(endpoint->dial(target_of(*b)));
            if (i % 2) send_text(*held.back(), framed(std::string(32, 'h')).substr(0, 20));
            closed.push_back(closing_of(*held.back()));
        }
    }
    // A lone peer from elsewhere is handed on at once, past all 32.
    auto lone = start(kSecretA, std::chrono::milliseconds(30'000), "127.0.0.3:0", false);
    auto started = Clock::now();
    auto dialled = lone->dial(target_of(*b));
    send_text(*dialled, kPing);
    auto accepted = b->next_incoming();
    EXPECT_EQ(read_some(*accepted, kPing.size()), kPing);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
    size_t early = 0, late = 0;
    for (size_t i = 0; i < closed.size(); ++i) {
        const Clock::duration after = closed[i].get();
        (after < std::chrono::milliseconds(1500) ? early : late)++;
        // The ones that gave way were the first eight from the crowded address.
        if (after < std::chrono::milliseconds(1500)) {
            EXPECT_LT(i, kSessionLimit) << i;
        }
    }
    EXPECT_EQ(early, kSessionLimit);
    EXPECT_EQ(late, 3 * kSessionLimit);
}

// Two endpoints and one session between them, its first bytes (a ping) already across.
struct PingedSession {
    std::shared_ptr<RouteHandle> a = start(kSecretA);
    std::shared_ptr<RouteHandle> b = start(kSecretB);
    std::unique_ptr<RouteStream> dialled, accepted;
    PingedSession() {
        dialled = a->dial(target_of(*b));
        send_text(*dialled, kPing);
        accepted = b->next_incoming();
        EXPECT_EQ(read_some(*accepted, kPing.size()), kPing);
    }
};

TEST(RouteEndpoint, AStalledStreamIsCutFromAnotherThread) {
    PingedSession session;
    std::unique_ptr<RouteStream>& dialled = session.dialled;
    std::unique_ptr<RouteStream>& accepted = session.accepted;
    std::future<Clock::duration> dialler_closed = closing_of(*dialled);
    // The peer sends nothing more: the read waits until another thread cuts the session.
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte;
        return accepted->read(&byte, 1);
    });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    std::thread([queues = accepted->queues()] { cut_route_session(*queues); }).join();
    // The cut wakes the read, however slowly a loaded machine runs it: left alone, it would wait
    // out the session's deadline (30 s) and then throw rather than read as ended.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(reading.get(), 0u) << "a cut stream reads as ended";
    try {
        accepted->write(reinterpret_cast<const uint8_t*>("x"), 1);
        FAIL() << "a cut stream took a write";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route session closed");
    }
    // The loop closed the connection: the dialler learns of it well before its own deadline.
    EXPECT_LT(dialler_closed.get(), std::chrono::seconds(15));
}

// As a TCP stream's read side shut: a read waiting for bytes that may never come ends at once,
// and the session still carries what this side writes (a failed batch's reason, say).
TEST(RouteEndpoint, AStoppedReadEndsAtOnceWhileWritesGoOn) {
    PingedSession session;
    std::unique_ptr<RouteStream>& dialled = session.dialled;
    std::unique_ptr<RouteStream>& accepted = session.accepted;
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte;
        return accepted->read(&byte, 1);
    });
    std::thread([&] { accepted->stop_reading(); }).join();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reading.get(), 0u);
    // What the peer sends later is not read either.
    send_text(*dialled, framed("later"));
    uint8_t byte;
    EXPECT_EQ(accepted->read(&byte, 1), 0u);
    send_text(*accepted, framed("told"));
    EXPECT_EQ(read_some(*dialled, 8), framed("told"));
}

TEST(RouteEndpoint, StoppedRouteRefusesAndCloses) {
    auto a = start(kSecretA);
    a->stop();
    a->stop();
    EXPECT_THROW(
        {
            try {
                a->next_incoming();
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "route endpoint closed");
                throw;
            }
        },
        Error);
    try {
        a->dial(DialTarget{a->id(), {"127.0.0.1:9"}});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route endpoint is not running");
    }
}

}  // namespace
}  // namespace vantrel::route
