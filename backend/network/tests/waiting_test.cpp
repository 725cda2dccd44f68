// Accepted connections before their first handshake message, on loopback: what each kind of
// first bytes comes to, a real handshake through a connection that waited, and the bounds per
// remote address and in all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hex.h"
#include "base/error.h"
#include "network/session.h"
#include "network/tests/loopback_listener.h"
#include "network/waiting.h"

namespace vantrel::network {
namespace {

using namespace std::chrono_literals;

class WaitingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SessionTimes t;
        t.first_message = 700ms;
        t.tcp_initial = 3000ms;
        t.step = 3000ms;
        t.slice = 100ms;
        set_session_times(t);
    }
    void TearDown() override { set_session_times(SessionTimes{}); }

    // A client from `source` (a loopback address), accepted into `waiting`; the client's socket.
    int arrive(const char* source = "127.0.0.1") {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(listener.port));
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int accepted = ::accept(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length);
        EXPECT_GE(accepted, 0);
        waiting.add(accepted, peer, Clock::now());
        return client;
    }

    // Rounds until something arrived or failed, at most `limit`.
    WaitingConnections::Round settle(std::chrono::milliseconds limit = 3000ms) {
        WaitingConnections::Round all;
        const auto end = Clock::now() + limit;
        while (all.arrived.empty() && all.failures.empty() && Clock::now() < end) {
            WaitingConnections::Round r = waiting.poll(listener.fd, 50ms);
            for (auto& a : r.arrived) all.arrived.push_back(std::move(a));
            for (auto& f : r.failures) all.failures.push_back(std::move(f));
        }
        return all;
    }

    Listener listener;
    WaitingConnections waiting;
};

std::string frame(size_t payload, char fill = 'e') {
    std::string out = {char(payload >> 24), char(payload >> 16), char(payload >> 8), char(payload)};
    return out + std::string(payload, fill);
}

bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(WaitingTest, FirstBytesComeToAFrameOrTheFailureASessionWouldHave) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // sent one by one, a little apart
        bool close_after;
        std::string failure;  // empty: the frame of `expected` bytes arrives
        size_t expected = 0;
    };
    const std::string zero(1, '\0');
    const std::vector<Case> cases = {
        {"whole", {frame(32)}, false, "", 36},
        {"byte by byte", {zero, zero, zero, " ", std::string(16, 'a'), std::string(16, 'b')}, false, "", 36},
        {"the largest frame", {frame(65535)}, false, "", 65539},
        {"http", {"GET / HTTP/1.1\r\n\r\n"}, true, "invalid frame size"},
        {"zero length", {std::string("\0\0\0\0", 4)}, false, "invalid frame size"},
        {"65536", {std::string("\0\1\0\0", 4)}, false, "invalid frame size"},
        {"ends inside the frame", {std::string("\0\0\0\x20", 4) + "abc"}, true, "unexpected end of stream"},
        {"ends inside the length", {std::string("\0\0", 2)}, true, "unexpected end of stream"},
        {"silence", {}, false, "TCP session deadline exceeded: no first handshake message within 700 ms"},
        {"half a first message",
         {frame(32).substr(0, 20)},
         false,
         "TCP session deadline exceeded: no first handshake message within 700 ms"},
    };
    for (const Case& c : cases) {
        const int client = arrive();
        const auto start = Clock::now();
        auto sender = std::async(std::launch::async, [&] {
            for (const std::string& piece : c.pieces) {
                EXPECT_EQ(::send(client, piece.data(), piece.size(), 0), ssize_t(piece.size())) << c.name;
                std::this_thread::sleep_for(5ms);
            }
            // What follows the first frame is not the waiting stage's to read.
            if (c.failure.empty()) ::send(client, "next", 4, 0);
            if (c.close_after) ::shutdown(client, SHUT_WR);
        });
        WaitingConnections::Round r = settle();
        sender.get();
        if (c.failure.empty()) {
            ASSERT_EQ(r.arrived.size(), 1u) << c.name;
            EXPECT_TRUE(r.failures.empty()) << c.name;
            std::string joined;
            for (const std::string& p : c.pieces) joined += p;
            EXPECT_EQ(std::string(r.arrived[0].received.begin(), r.arrived[0].received.end()), joined) << c.name;
            EXPECT_EQ(r.arrived[0].received.size(), c.expected) << c.name;
            char next[8];
            EXPECT_EQ(::recv(r.arrived[0].socket, next, sizeof next, 0), 4) << c.name;
            ::close(r.arrived[0].socket);
        } else {
            EXPECT_TRUE(r.arrived.empty()) << c.name;
            EXPECT_EQ(r.failures, std::vector<std::string>{c.failure}) << c.name;
            EXPECT_TRUE(closed_by_peer(client)) << c.name;
            // Silence is cut at the first-message time, not at the connection's 3 s.
            EXPECT_LT(Clock::now() - start, 1500ms) << c.name;
        }
        EXPECT_EQ(waiting.size(), 0u) << c.name;
        ::close(client);
    }
}

TEST_F(WaitingTest, AHandshakeRunsOnFromTheFirstMessageThatWaited) {
    const std::string secret_a(64, '1'), secret_b = "2" + std::string(63, '3');
    const std::string a_public = crypto::to_hex(x25519_public(crypto::decode_hex(secret_a)));
    std::promise<int> accepted;
    auto client = std::async(std::launch::async, [&] {
        Session s = noise_initiate(dial_direct_tcp(listener.address()), secret_b, a_public);
        write_message_text(s, "after waiting");
        return read_message_text(s);
    });
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    waiting.add(::accept(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length), peer, Clock::now());
    WaitingConnections::Round r = settle();
    ASSERT_EQ(r.arrived.size(), 1u);
    Session s = noise_accept(tcp_transport(r.arrived[0].socket, 3000ms, std::move(r.arrived[0].received)), secret_a);
    EXPECT_EQ(read_message_text(s), "after waiting");
    write_message_text(s, "answered");
    EXPECT_EQ(client.get(), "answered");
}

TEST_F(WaitingTest, ACrowdFromElsewhereNeverPushesOutALonePeer) {
    // 257 connections on each side of loopback, and the test's own files.
    // The limit belongs to the whole process: put back when the test ends, on every path.
    struct RoomForFiles {
        rlimit saved{};
        RoomForFiles() {
            ::getrlimit(RLIMIT_NOFILE, &saved);
            rlimit files = saved;
            if (files.rlim_cur < 1024 && files.rlim_max >= 1024) {
                files.rlim_cur = 1024;
                ::setrlimit(RLIMIT_NOFILE, &files);
            }
        }
        ~RoomForFiles() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    } const room;
    // One address: the 17th connection closes the oldest of that address, no other.
    const int lone = arrive("127.0.0.3");
    std::vector<int> crowd;
    for (size_t i = 0; i <= kWaitingPerAddress; ++i) crowd.push_back(arrive("127.0.0.2"));
    EXPECT_EQ(waiting.size(), kWaitingPerAddress + 1);
    EXPECT_TRUE(closed_by_peer(crowd.front()));
    // Many addresses: when all places are taken, each newcomer closes the oldest connection of
    // an address with the most waiting; the lone peer keeps its place.
    for (int n = 10; waiting.size() < kWaitingTotal; ++n)
        for (size_t i = 0; i < kWaitingPerAddress && waiting.size() < kWaitingTotal; ++i)
            crowd.push_back(arrive(("127.0.1." + std::to_string(n)).c_str()));
    for (int i = 0; i < 40; ++i) crowd.push_back(arrive(("127.0.2." + std::to_string(i % 20 + 1)).c_str()));
    EXPECT_EQ(waiting.size(), kWaitingTotal);
    const std::string hello = frame(32);
    ASSERT_EQ(::send(lone, hello.data(), hello.size(), 0), ssize_t(hello.size()));
    WaitingConnections::Round r = settle();
    ASSERT_EQ(r.arrived.size(), 1u);
    EXPECT_TRUE(r.failures.empty());
    ::close(r.arrived[0].socket);
    // The crowd's connections are all still waiting or were closed, none arrived.
    size_t closed = 0;
    for (int fd : crowd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) ++closed;
    }
    EXPECT_EQ(closed + waiting.size(), crowd.size());
    for (int fd : crowd) ::close(fd);
    ::close(lone);
}

TEST(WaitingRoom, WhoGivesWayForANewcomer) {
    auto many = [](const std::string& remote, size_t n) { return std::vector<std::string>(n, remote); };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<std::string> distinct;
    for (size_t i = 0; i < kWaitingTotal; ++i)
        distinct.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    std::vector<std::string> crowded = {"lone"};
    for (size_t r = 0; crowded.size() < kWaitingTotal; ++r)
        for (size_t i = 0; i < kWaitingPerAddress && crowded.size() < kWaitingTotal; ++i)
            crowded.push_back("r" + std::to_string(r));
    struct Case {
        const char* name;
        std::vector<std::string> waiting;  // remotes in the order they came; handles are positions
        std::string newcomer;
        std::optional<int> gives_way;
    };
    const std::vector<Case> cases = {
        {"room for everyone", {"a", "b", "a"}, "c", std::nullopt},
        {"its own share taken: its own oldest", join({{"b"}, many("a", kWaitingPerAddress), {"b"}}), "a", 1},
        {"one short of its share", join({{"b"}, many("a", kWaitingPerAddress - 1)}), "a", std::nullopt},
        {"all places taken: the oldest of a remote holding most", crowded, "x", 1},
        {"all places taken, one each: the oldest", distinct, "x", 0},
        // Its address sorts first; it came last.
        {"the lone newest keeps its place", join({{distinct.begin() + 1, distinct.end()}, {"1.1.1.1"}}), "x", 0},
    };
    for (const Case& c : cases) {
        WaitingRoom<int> room;
        for (size_t i = 0; i < c.waiting.size(); ++i) ASSERT_FALSE(room.add(int(i), c.waiting[i], Clock::now())) << c.name;
        EXPECT_EQ(room.add(-1, c.newcomer, Clock::now()), c.gives_way) << c.name;
        EXPECT_EQ(room.size(), c.waiting.size() + (c.gives_way ? 0 : 1)) << c.name;
        if (c.gives_way) {
            EXPECT_EQ(room.find(*c.gives_way), nullptr) << c.name;
        }
        EXPECT_NE(room.find(-1), nullptr) << c.name;
    }
}

TEST(HandshakeStage, StrangersGiveWayAndTheAdmittedLeaveIt) {
    HandshakeStage stage;
    std::vector<int> cut;
    std::vector<std::shared_ptr<HandshakeStage::Place>> places;
    auto enter = [&](const std::string& remote) {
        const int n = int(places.size());
        places.push_back(stage.enter(remote, [&cut, n] { cut.push_back(n); }));
    };
    // One remote's share: its fifth cuts its own oldest, nobody else's.
    enter("b");
    for (size_t i = 0; i < kHandshakingPerAddress; ++i) enter("a");
    EXPECT_TRUE(cut.empty());
    enter("a");
    EXPECT_EQ(cut, std::vector<int>{1});
    EXPECT_FALSE(stage.admit(places[1])) << "a cut connection is never admitted";
    // Admitted: out of the stage for good, never cut to make room.
    EXPECT_TRUE(stage.admit(places[2]));
    EXPECT_EQ(stage.size(), 1 + kHandshakingPerAddress - 1);
    enter("a");
    EXPECT_EQ(cut, std::vector<int>{1}) << "the admitted one left room";
    enter("a");
    EXPECT_EQ(cut, (std::vector<int>{1, 3}));
    // The whole stage taken, one each: the oldest gives way, whoever it is.
    HandshakeStage full;
    std::vector<int> gone;
    std::vector<std::shared_ptr<HandshakeStage::Place>> held;
    for (size_t i = 0; i <= kHandshakingTotal; ++i)
        held.push_back(full.enter("10.0.0." + std::to_string(i), [&gone, i] { gone.push_back(int(i)); }));
    EXPECT_EQ(gone, std::vector<int>{0});
    EXPECT_EQ(full.size(), kHandshakingTotal);
    // A session that ended leaves its place.
    full.leave(held[5]);
    EXPECT_EQ(full.size(), kHandshakingTotal - 1);

    // A route peer counts against its endpoint and the address it came from: one endpoint from
    // many addresses, or many endpoints from one address, each cut their own oldest.
    HandshakeStage route;
    std::vector<std::string> gave_way;
    auto arrive = [&](const std::string& endpoint, const std::string& address) {
        const std::string name = endpoint + "@" + address;
        route.enter(
            endpoint, [&gave_way, name] { gave_way.push_back(name); }, address);
    };
    for (size_t i = 0; i < kHandshakingPerAddress; ++i) arrive("e1", "10.0.1." + std::to_string(i));
    for (size_t i = 0; i < kHandshakingPerAddress; ++i) arrive("f" + std::to_string(i), "10.0.9.9");
    EXPECT_TRUE(gave_way.empty());
    arrive("e1", "10.0.2.9");
    EXPECT_EQ(gave_way, std::vector<std::string>{"e1@10.0.1.0"}) << "its endpoint's share was taken";
    arrive("g", "10.0.9.9");
    EXPECT_EQ(gave_way, (std::vector<std::string>{"e1@10.0.1.0", "f0@10.0.9.9"})) << "its address's share was taken";
    // A relayed peer's address is its endpoint: it counts once.
    arrive("e3", "e3");
    arrive("e3", "e3");
    EXPECT_EQ(gave_way.size(), 2u);
}

}  // namespace
}  // namespace vantrel::network
