#include "route/endpoint.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/keys.h"

namespace vantrel::route {
namespace {

const std::string kSecretA(64, 'a');
const std::string kSecretB = std::string(63, 'b') + "c";

std::shared_ptr<RouteHandle> start(const std::string& secret,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    EndpointOptions options;
    options.bind = "127.0.0.1:0";
    options.connect_timeout = limit;
    return start_route_endpoint(secret, options);
}

DialTarget target_of(const RouteHandle& handle) { return DialTarget{handle.id(), {handle.local_address()}}; }

std::string read_some(network::Transport& t, size_t n) {
    std::string out(n, '\0');
    network::read_exact(t, reinterpret_cast<uint8_t*>(out.data()), n);
    return out;
}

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
    network::write_all(*dialled, reinterpret_cast<const uint8_t*>("hello"), 5);
    taker.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer(), a->id());
    EXPECT_EQ(read_some(*accepted, 5), "hello");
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
    network::write_all(*dialled, reinterpret_cast<const uint8_t*>("x"), 1);
    taker.join();
    accepted->extend_deadline(Clock::now() + std::chrono::hours(1));
    // Moving the deadline back leaves it; the stream's own deadline passes now.
    dialled->extend_deadline(Clock::now() - std::chrono::hours(1));
    EXPECT_EQ(read_some(*accepted, 1), "x");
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
        network::write_all(*dialled.back(), reinterpret_cast<const uint8_t*>("x"), 1);
    }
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
    std::vector<std::unique_ptr<RouteStream>> accepted;
    for (size_t i = 0; i < kSessionLimit; ++i) accepted.push_back(b->next_incoming());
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
