#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "route/endpoint.h"
#include "route/paths.h"
#include "route/relay_protocol.h"
#include "store/route_address.h"
#include "route/relay_server.h"
#include "route/tests/stream_support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sodium.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::route {
namespace {

const std::string kSecretA(64, '1');
const std::string kSecretB(64, '2');

EndpointOptions options_for(const std::string& relay, bool direct_paths = true) {
    EndpointOptions options;
    options.bind = "127.0.0.1:0";
    options.relay = relay;
    options.direct_paths = direct_paths;
    return options;
}

std::shared_ptr<RouteHandle> start_with(const std::string& secret, const std::string& relay,
                                        std::chrono::milliseconds readiness = std::chrono::milliseconds(30'000),
                                        bool direct_paths = true) {
    EndpointOptions options = options_for(relay, direct_paths);
    options.readiness_limit = readiness;
    return start_route_endpoint(secret, options);
}

// A UDP socket bound to 127.0.0.1 on a free port, and its address as a peer names it.
std::pair<int, std::string> loopback_udp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return {fd, "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
}

TEST(RouteRelay, SessionTravelsThroughTheRelay) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    auto a = start_with(kSecretA, url);
    // B answers no probes: the relay stays the only path.
    auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
    EXPECT_EQ(relay.logged_in(), 2u);

    std::unique_ptr<RouteStream> accepted;
    std::thread taker([&] { accepted = b->next_incoming(); });
    // B's published form names no direct address: the home relay carries the session.
    std::optional<std::string> published = store::relay_only_route_address(b->address());
    ASSERT_TRUE(published);
    RouteDialer dialer(a);
    EXPECT_EQ(dialer.kind(), "route");
    std::unique_ptr<network::Transport> transport = dialer.dial(*published);
    auto* dialled = dynamic_cast<RouteStream*>(transport.get());
    ASSERT_TRUE(dialled);
    send_text(*dialled, kPing);
    taker.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer(), a->id());
    EXPECT_EQ(read_some(*accepted, kPing.size()), kPing);
    std::string big(300'000, 'q');
    network::write_all(*accepted, reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_EQ(read_some(*dialled, big.size()), big);
    EXPECT_GT(relay.forwarded(a->id(), b->id()), 0u);
    EXPECT_GT(relay.forwarded(b->id(), a->id()), 200u);
}

// One session from A to B over `target`, a megabyte each way; the stream A dialled.
void exchange(RouteHandle& a, RouteHandle& b, const DialTarget& target) {
    std::unique_ptr<RouteStream> accepted;
    std::thread taker([&] { accepted = b.next_incoming(); });
    auto dialled = a.dial(target);
    send_text(*dialled, kPing);
    taker.join();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(read_some(*accepted, kPing.size()), kPing);
    std::string big(1 << 20, 'q');
    for (size_t i = 0; i < big.size(); i += 4096) {
        network::write_all(*accepted, reinterpret_cast<const uint8_t*>(big.data() + i), 4096);
        network::write_all(*dialled, reinterpret_cast<const uint8_t*>(big.data() + i), 4096);
        ASSERT_EQ(read_some(*dialled, 4096), big.substr(i, 4096));
        ASSERT_EQ(read_some(*accepted, 4096), big.substr(i, 4096));
    }
}

uint64_t pair_count(RelayServer& relay, const EndpointId& x, const EndpointId& y) {
    return relay.forwarded(x, y) + relay.forwarded(y, x);
}

TEST(RouteRelay, ProbedDirectPathTakesOverFromTheRelay) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    auto a = start_with(kSecretA, url);
    auto b = start_with(kSecretB, url);
    // Dialled by id and relay only: B's direct address comes as a candidate through the relay.
    DialTarget target{b->id(), {}, {url}};
    exchange(*a, *b, target);
    // Only the first packets, before a probe answered, went through the relay.
    EXPECT_LT(pair_count(relay, a->id(), b->id()), 40u);
}

TEST(RouteRelay, DialFallsBackToTheRelayWhenTheDirectAddressIsSilent) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    auto a = start_with(kSecretA, url);
    auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
    // A UDP socket that takes datagrams and never answers stands for a direct address that a
    // firewall swallows.
    const auto [silent, silent_address] = loopback_udp();
    DialTarget target{b->id(), {silent_address}, {url}};
    exchange(*a, *b, target);
    EXPECT_GT(relay.forwarded(a->id(), b->id()), 100u);
    EXPECT_GT(relay.forwarded(b->id(), a->id()), 100u);
    ::close(silent);
}

TEST(RouteRelay, DialLogsInAtThePeersOwnRelay) {
    RelayServer first("127.0.0.7:0");
    RelayServer second("127.0.0.8:0");
    const std::string first_url = "http://127.0.0.7:" + std::to_string(first.port()) + "/";
    const std::string second_url = "http://127.0.0.8:" + std::to_string(second.port()) + "/";
    auto a = start_with(kSecretA, first_url, std::chrono::milliseconds(30'000), false);
    auto b = start_with(kSecretB, second_url, std::chrono::milliseconds(30'000), false);
    std::optional<std::string> published = store::relay_only_route_address(b->address());
    ASSERT_TRUE(published);
    exchange(*a, *b, dial_target(*published));
    // A logged in at B's relay as well; the whole session went through it, none through A's.
    EXPECT_EQ(second.logged_in(), 2u);
    EXPECT_GT(second.forwarded(a->id(), b->id()), 100u);
    EXPECT_GT(second.forwarded(b->id(), a->id()), 100u);
    EXPECT_EQ(pair_count(first, a->id(), b->id()), 0u);
    // A second session reuses the link.
    exchange(*a, *b, dial_target(*published));
    EXPECT_EQ(second.logged_in(), 2u);
    // And back: B logs in at A's relay for its own dial.
    std::optional<std::string> a_published = store::relay_only_route_address(a->address());
    ASSERT_TRUE(a_published);
    const uint64_t before = second.forwarded(b->id(), a->id());
    exchange(*b, *a, dial_target(*a_published));
    EXPECT_EQ(first.logged_in(), 2u);
    EXPECT_GE(first.forwarded(b->id(), a->id()), 1u);
    // Replies follow the relay a peer was last heard on, and A's link at B's relay is still
    // open: a late packet of the last session may move this one there. Either way a relay
    // carried it.
    EXPECT_GT(first.forwarded(b->id(), a->id()) + second.forwarded(b->id(), a->id()) - before, 100u);

    // A peer whose relays all refuse: the dial fails without a path, and the route goes on.
    auto c = start_with(std::string(64, '3'), first_url, std::chrono::milliseconds(30'000), false);
    try {
        a->dial(DialTarget{c->id(), {}, {"http://127.0.0.9:9/"}});
        FAIL() << "dialled";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route connect failed: none of the peer's relays answered");
    }
    exchange(*a, *c, DialTarget{c->id(), {}, {first_url}});
}

TEST(RouteRelay, PeersRelayLinkClosesWhenIdleAndOpensAgain) {
    RelayServer first("127.0.0.7:0");
    RelayServer second("127.0.0.8:0");
    EndpointOptions options = options_for("http://127.0.0.7:" + std::to_string(first.port()) + "/", false);
    options.relay_link_idle = std::chrono::milliseconds(300);
    auto a = start_route_endpoint(kSecretA, options);
    auto b =
        start_with(kSecretB, "http://127.0.0.8:" + std::to_string(second.port()) + "/", std::chrono::milliseconds(30'000), false);
    const DialTarget target = dial_target(*store::relay_only_route_address(b->address()));
    for (int round = 0; round < 2; ++round) {
        exchange(*a, *b, target);
        EXPECT_EQ(second.logged_in(), 2u);
        // The sessions have ended: A leaves B's relay, and stays at its own.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (second.logged_in() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(second.logged_in(), 1u);
        EXPECT_EQ(first.logged_in(), 1u);
    }
}

TEST(RouteRelay, AnEndpointKeptToItsRelayNeverLogsInAtAPeers) {
    RelayServer first("127.0.0.7:0");
    RelayServer second("127.0.0.8:0");
    EndpointOptions options = options_for("http://127.0.0.7:" + std::to_string(first.port()) + "/", false);
    options.peer_relays = false;
    options.connect_timeout = std::chrono::milliseconds(2'000);
    auto a = start_route_endpoint(kSecretA, options);
    auto b =
        start_with(kSecretB, "http://127.0.0.8:" + std::to_string(second.port()) + "/", std::chrono::milliseconds(30'000), false);
    EXPECT_THROW(a->dial(dial_target(*store::relay_only_route_address(b->address()))), Error);
    EXPECT_EQ(second.logged_in(), 1u);
    EXPECT_EQ(first.logged_in(), 1u);
}

TEST(RouteRelay, LinksAtPeersRelaysAreBounded) {
    RelayServer home("127.0.2.1:0");
    auto a =
        start_with(kSecretA, "http://127.0.2.1:" + std::to_string(home.port()) + "/", std::chrono::milliseconds(30'000), false);
    // Five peers, each at a relay of its own.
    std::vector<std::unique_ptr<RelayServer>> relays;
    std::vector<std::shared_ptr<RouteHandle>> peers;
    for (int i = 0; i < 5; ++i) {
        const std::string host = "127.0.2." + std::to_string(i + 2);
        relays.push_back(std::make_unique<RelayServer>(host + ":0"));
        peers.push_back(start_with(std::string(64, static_cast<char>('3' + i)),
                                   "http://" + host + ":" + std::to_string(relays.back()->port()) + "/",
                                   std::chrono::milliseconds(30'000), false));
    }
    auto target = [&](size_t i) { return dial_target(*store::relay_only_route_address(peers[i]->address())); };
    // Four live sessions hold four links.
    std::vector<std::pair<std::unique_ptr<RouteStream>, std::unique_ptr<RouteStream>>> sessions;
    for (size_t i = 0; i < 4; ++i) {
        std::unique_ptr<RouteStream> accepted;
        std::thread taker([&] {
            try {
                accepted = peers[i]->next_incoming();
            } catch (const Error&) {
            }
        });
        std::unique_ptr<RouteStream> dialled;
        try {
            dialled = a->dial(target(i));
            send_text(*dialled, kPing);
        } catch (...) {
            peers[i]->stop();
            taker.join();
            throw;
        }
        taker.join();
        ASSERT_TRUE(accepted);
        ASSERT_EQ(read_some(*accepted, kPing.size()), kPing);
        sessions.emplace_back(std::move(dialled), std::move(accepted));
    }
    try {
        a->dial(target(4));
        FAIL() << "dialled";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "route connect failed: too many relay links in use; retry later");
    }
    // Once one session has ended its link makes room.
    sessions.erase(sessions.begin());
    std::unique_ptr<RouteStream> fifth;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fifth && Clock::now() < deadline) {
        try {
            fifth = a->dial(target(4));
        } catch (const Error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(fifth);
    send_text(*fifth, kPing);
    EXPECT_EQ(relays[4]->logged_in(), 2u);
    // The first peer's relay hears that A's link has gone when its connection closes, a moment
    // after A let the link go; on a busy machine that can come after the fifth dial.
    while (relays[0]->logged_in() != 1u && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(relays[0]->logged_in(), 1u);
    EXPECT_EQ(relays[1]->logged_in(), 2u);
    std::unique_ptr<RouteStream> accepted = peers[4]->next_incoming();
    EXPECT_EQ(accepted->peer(), a->id());
    EXPECT_EQ(read_some(*accepted, kPing.size()), kPing);
}

TEST(RouteRelay, PeersThatOnlyWaitGiveWayToANewOne) {
    // The crowd keeps waiting for the whole test.
    network::SessionTimes times;
    times.first_message = std::chrono::milliseconds(120'000);
    network::set_session_times(times);
    RelayLimits limits;
    limits.logins_per_address = 128;
    RelayServer relay("127.0.0.7:0", limits);
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
    const DialTarget target = dial_target(*store::relay_only_route_address(b->address()));
    // As many endpoints as B keeps paths for, each with a connection through the relay that never
    // sends a byte.
    std::vector<std::shared_ptr<RouteHandle>> crowd;
    std::vector<std::unique_ptr<RouteStream>> held;
    for (int i = 0; i < 64; ++i) {
        const std::string hex = "0123456789abcdef";
        crowd.push_back(
            start_with(std::string(62, 'c') + hex[i / 16] + hex[i % 16], url, std::chrono::milliseconds(30'000), false));
        held.push_back(crowd.back()->dial(target));
    }
    // A newcomer through the relay still gets its session.
    EndpointOptions options = options_for(url, false);
    options.connect_timeout = std::chrono::milliseconds(10'000);
    auto a = start_route_endpoint(kSecretA, options);
    exchange(*a, *b, target);
    network::set_session_times(network::SessionTimes{});
}

TEST(RouteRelay, EndpointsLogInAgainWhenTheRelayComesBack) {
    auto relay = std::make_unique<RelayServer>("127.0.0.7:0");
    const uint16_t port = relay->port();
    const std::string url = "http://127.0.0.7:" + std::to_string(port) + "/";
    auto a = start_with(kSecretA, url);
    auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
    relay.reset();
    relay = std::make_unique<RelayServer>("127.0.0.7:" + std::to_string(port));
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (relay->logged_in() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(relay->logged_in(), 2u);
    exchange(*a, *b, DialTarget{b->id(), {}, {url}});
    EXPECT_GT(relay->forwarded(a->id(), b->id()), 100u);
}

TEST(RouteRelay, AddressNamesTheIdAndTheHomeRelay) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    store::EndpointAddress first;
    for (int round = 0; round < 2; ++round) {
        auto a = start_with(kSecretA, url);
        ASSERT_EQ(a->address().rfind("route:", 0), 0u);
        store::EndpointAddress parsed = store::parse_route_address(a->address());
        EXPECT_EQ(parsed.id, a->id());
        std::erase_if(parsed.entries, [](const store::AddressEntry& e) { return e.kind != store::EntryKind::relay; });
        ASSERT_EQ(parsed.entries.size(), 1u);
        EXPECT_EQ(parsed.entries[0].text, url);
        if (round == 0) first = parsed;
        else EXPECT_EQ(format_route_address(parsed), format_route_address(first));
    }
}

TEST(RouteRelay, AddressOfAnEndpointOnEveryInterfaceNamesTheInterfaces) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    EndpointOptions wide = options_for(url);
    wide.bind = "0.0.0.0:0";
    auto b = start_route_endpoint(kSecretB, wide);
    const std::string port = b->local_address().substr(b->local_address().rfind(':') + 1);
    std::vector<std::string> expected;
    for (const std::string& a : interface_addresses(static_cast<uint16_t>(std::stoi(port))))
        if (a.front() != '[') expected.push_back(a);
    ASSERT_FALSE(expected.empty());
    std::sort(expected.begin(), expected.end());
    store::EndpointAddress parsed = store::parse_route_address(b->address());
    std::vector<std::string> relays, direct;
    for (const store::AddressEntry& e : parsed.entries) (e.kind == store::EntryKind::relay ? relays : direct).push_back(e.text);
    std::sort(direct.begin(), direct.end());
    EXPECT_EQ(relays, std::vector<std::string>{url});
    EXPECT_EQ(direct, expected);

    // A peer with no relay of its own reaches it through those addresses alone.
    EndpointOptions bare;
    bare.bind = "127.0.0.1:0";
    bare.peer_relays = false;
    auto a = start_route_endpoint(kSecretA, bare);
    exchange(*a, *b, dial_target(b->address()));
    EXPECT_EQ(pair_count(relay, a->id(), b->id()), 0u);
}

TEST(RouteRelay, UnreachableRelayIsToldApart) {
    auto started = std::chrono::steady_clock::now();
    try {
        start_with(kSecretA, "http://127.0.0.9:9/", std::chrono::milliseconds(1500));
        FAIL() << "started";
    } catch (const RelayUnreachable& e) {
        EXPECT_STREQ(e.what(), "no route relay answered within 30 s");
        // Nothing answered: the relay cannot be said to have refused.
        EXPECT_EQ(dynamic_cast<const RelayRefused*>(&e), nullptr);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

// A connection to the relay at 127.0.0.7 from `source`, with 5 s socket time-outs.
int relay_connect(uint16_t port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.7", &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// The upgrade; the relay's challenge, or none when the relay closed first.
std::optional<std::vector<uint8_t>> upgrade(int fd) {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: vantrel-relay/1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return std::nullopt;
    std::vector<uint8_t> in;
    uint8_t buffer[4096];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        in.insert(in.end(), buffer, buffer + n);
        std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
        size_t end = text.find("\r\n\r\n");
        if (end != std::string_view::npos && in.size() >= end + 4 + 5 + 32)
            return std::vector<uint8_t>(in.begin() + static_cast<long>(end + 4 + 5), in.end());
    }
}

// Logs in with the Ed25519 key pair `key`/`secret`; true when the relay welcomed it.
bool log_in(int fd, const uint8_t* key, const uint8_t* secret) {
    const std::optional<std::vector<uint8_t>> challenge = upgrade(fd);
    if (!challenge) return false;
    const std::vector<uint8_t> message = relay::login_message(*challenge);
    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret);
    std::vector<uint8_t> frame;
    relay::append_frame(frame, relay::Frame::login, std::span<const uint8_t>(key, crypto_sign_PUBLICKEYBYTES), signature);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    uint8_t welcome[5];
    return ::recv(fd, welcome, sizeof welcome, MSG_WAITALL) == 5 && welcome[4] == uint8_t(relay::Frame::welcome);
}

// Logs in with a key made here, then says nothing; true when the relay welcomed it.
bool silent_login(int fd) {
    uint8_t key[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(key, secret);
    return log_in(fd, key, secret);
}

// Whether the relay closes `fd` within `limit` (whatever it still sends is read and dropped).
bool closed_by_relay(int fd, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    uint8_t buffer[4096];
    do {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    } while (Clock::now() < end);
    return false;
}

TEST(RouteRelay, LoginWithoutTheKeyIsRefused) {
    RelayServer relay("127.0.0.7:0");
    const int fd = relay_connect(relay.port());
    ASSERT_TRUE(upgrade(fd));
    // Someone else's id with a signature that is not its key's.
    EndpointId victim = endpoint_id_of(route_endpoint_key(kSecretB));
    std::vector<uint8_t> frame;
    std::vector<uint8_t> signature(64, 7);
    relay::append_frame(frame, relay::Frame::login, victim, signature);
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    uint8_t buffer[64];
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0);  // closed, no welcome
    EXPECT_EQ(relay.logged_in(), 0u);
    ::close(fd);
}

TEST(RouteRelay, ADiallingPeersCandidatesAreProbedBeforeItsConnectionComes) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    auto b = start_with(kSecretB, url);
    // A peer dialling B, as far as the path layer sees it: logged in at the relay, its candidate
    // list sent there, and the UDP socket that list names. Its connection has not come yet.
    const crypto::SecretBuffer secret = route_endpoint_key(kSecretA);
    EndpointId id{};
    crypto::SecretBuffer full(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(id.data(), full.data(), secret.data());
    const int fd = relay_connect(relay.port());
    ASSERT_TRUE(log_in(fd, id.data(), full.data()));
    const auto [udp, udp_address] = loopback_udp();
    const std::optional<crypto::SecretBuffer> key = path_key(secret, b->id());
    ASSERT_TRUE(key);
    std::vector<uint8_t> frame;
    relay::append_frame(frame, relay::Frame::candidates, b->id(), seal_candidates({udp_address}, true, *key));
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));

    // B probes the list at once: behind two NATs the way opens only once both sides have sent
    // through their own, and B's session may come seconds after the list.
    pollfd ready{udp, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "B sent no probe";
    uint8_t datagram[kMaxProbe];
    const ssize_t n = ::recv(udp, datagram, sizeof datagram, 0);
    ASSERT_GT(n, 0);
    std::optional<Probe> probe = open_probe(std::span<const uint8_t>(datagram, static_cast<size_t>(n)), *key);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->kind, ProbeKind::ping);
    EXPECT_EQ(probe->from, b->id());
    EXPECT_EQ(probe->to, id);
    // And it answers the list with its own.
    std::vector<uint8_t> in;
    size_t start = 0;
    bool bad = false;
    std::optional<std::pair<relay::Frame, std::vector<uint8_t>>> answer;
    while (!bad && (!answer || answer->first != relay::Frame::candidates)) {
        answer = relay::take_frame(in, start, bad);
        if (answer || bad) continue;
        uint8_t buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0) << "no candidate list came back";
        in.insert(in.end(), buffer, buffer + got);
    }
    ASSERT_FALSE(bad);
    ASSERT_GT(answer->second.size(), 32u);
    std::optional<CandidateList> list = open_candidates(std::span<const uint8_t>(answer->second).subspan(32), *key);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->want_reply);
    EXPECT_FALSE(list->addresses.empty());
    ::close(udp);
    ::close(fd);
}

TEST(RelayLimits, ALoginThatSaysNothingIsDroppedOneThatTalksStays) {
    // The talker speaks twenty times a silence: a loaded machine may hold its thread back a while.
    RelayLimits limits;
    limits.silence = std::chrono::milliseconds(2000);
    RelayServer relay("127.0.0.7:0", limits);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(relay_connect(relay.port()));
        ASSERT_TRUE(silent_login(silent.back()));
    }
    const int talker = relay_connect(relay.port());
    ASSERT_TRUE(silent_login(talker));
    std::vector<uint8_t> keep_alive;
    relay::append_frame(keep_alive, relay::Frame::keep_alive, {});
    const auto started = Clock::now();
    uint8_t buffer[4096];
    while (Clock::now() - started < std::chrono::milliseconds(5000)) {
        ASSERT_EQ(::send(talker, keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL), 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (::recv(talker, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    for (int fd : silent) {
        EXPECT_TRUE(closed_by_relay(fd, std::chrono::milliseconds(100)));
        ::close(fd);
    }
    EXPECT_FALSE(closed_by_relay(talker, std::chrono::milliseconds(100)));
    EXPECT_EQ(relay.logged_in(), 1u);
    EXPECT_EQ(relay.drops().silent, 3u);
    ::close(talker);
}

TEST(RelayLimits, OneAddressGetsItsShareAndAFullRelayMakesRoomForAPair) {
    {
        // Connections that never log in: the 17th from one address closes that address's oldest.
        RelayServer relay("127.0.0.7:0");
        std::vector<int> idle;
        for (size_t i = 0; i <= relay.limits().waiting_per_address; ++i) idle.push_back(relay_connect(relay.port(), "127.0.0.2"));
        EXPECT_TRUE(closed_by_relay(idle.front(), std::chrono::milliseconds(2000)));
        for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(closed_by_relay(idle[i], std::chrono::milliseconds(0)));
        EXPECT_EQ(relay.drops().address_waiting, 1u);
        const int other = relay_connect(relay.port(), "127.0.0.3");
        EXPECT_TRUE(silent_login(other));
        for (int fd : idle) ::close(fd);
        ::close(other);
    }
    {
        // Logins: one address has its share, another address still logs in.
        RelayLimits limits;
        limits.logins_per_address = 4;
        RelayServer relay("127.0.0.7:0", limits);
        std::vector<int> held;
        size_t welcomed = 0;
        for (int i = 0; i < 6; ++i) {
            held.push_back(relay_connect(relay.port(), "127.0.0.2"));
            welcomed += silent_login(held.back());
        }
        EXPECT_EQ(welcomed, 4u);
        EXPECT_EQ(relay.drops().address_logins, 2u);
        held.push_back(relay_connect(relay.port(), "127.0.0.3"));
        EXPECT_TRUE(silent_login(held.back()));
        for (int fd : held) ::close(fd);
    }
    {
        // Full of silent logins from many addresses: a newcomer is refused while they were
        // heard lately; once they have been silent for a while, a real pair gets in and meets.
        RelayLimits limits;
        limits.max_connections = 8;
        limits.yield_after = std::chrono::milliseconds(1500);
        RelayServer relay("127.0.0.7:0", limits);
        const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
        std::vector<int> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(relay_connect(relay.port(), ("127.0.3." + std::to_string(i + 1)).c_str()));
            ASSERT_TRUE(silent_login(held.back()));
        }
        const int late = relay_connect(relay.port(), "127.0.0.4");
        EXPECT_TRUE(closed_by_relay(late, std::chrono::milliseconds(2000)));
        EXPECT_EQ(relay.drops().full, 1u);
        ::close(late);
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        auto a = start_with(kSecretA, url);
        auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
        exchange(*a, *b, DialTarget{b->id(), {}, {url}});
        EXPECT_GT(relay.forwarded(a->id(), b->id()), 100u);
        EXPECT_GE(relay.drops().made_room, 2u);
        size_t closed = 0;
        for (int fd : held) closed += closed_by_relay(fd, std::chrono::milliseconds(0));
        EXPECT_EQ(closed, relay.drops().made_room);
        for (int fd : held) ::close(fd);
    }
}

// A connection to the relay at [::1] from [::1], with 5 s socket time-outs.
int relay_connect6(uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

RelayShare share_of(const char* text) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (std::string_view(text).find(':') == std::string_view::npos) {
        auto& four = reinterpret_cast<sockaddr_in&>(address);
        four.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text, &four.sin_addr), 1) << text;
        length = sizeof four;
    } else {
        auto& six = reinterpret_cast<sockaddr_in6&>(address);
        six.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &six.sin6_addr), 1) << text;
        length = sizeof six;
    }
    return relay_share_of(reinterpret_cast<sockaddr*>(&address), length);
}

TEST(RelayLimits, IPv6ClientsAreCountedByTheirSlash64) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},  // one subscriber's network
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},                  // the next /64
        {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
        {"fe80::1", "fe80::2", true},
        {"192.0.2.1", "::ffff:192.0.2.1", true},  // IPv4 through a dual-stack socket
        {"192.0.2.1", "192.0.2.2", false},        // IPv4 addresses stay whole
        {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
        {"0.0.0.1", "::1", false},
        {"::1", "::2", true},
    };
    for (const Case& c : cases) EXPECT_EQ(share_of(c.a) == share_of(c.b), c.same) << c.a << " and " << c.b;

    // Over IPv6 loopback: every login from ::1 counts against the one share.
    RelayLimits limits;
    limits.logins_per_address = 3;
    RelayServer relay("[::1]:0", limits);
    std::vector<int> held;
    size_t welcomed = 0;
    for (int i = 0; i < 5; ++i) {
        held.push_back(relay_connect6(relay.port()));
        welcomed += silent_login(held.back());
    }
    EXPECT_EQ(welcomed, 3u);
    EXPECT_EQ(relay.drops().address_logins, 2u);
    EXPECT_EQ(relay.logged_in(), 3u);
    for (int fd : held) ::close(fd);
}

TEST(RelayLimits, AFullRelayMakesRoomAtTheShareHoldingTheMostItsLongestSilentFirst) {
    RelayLimits limits;
    limits.max_connections = 6;
    limits.yield_after = std::chrono::milliseconds(60'000);
    RelayServer relay("127.0.0.7:0", limits);
    // Four logins of one address, x[0] the oldest, and two of another: full.
    std::vector<int> x, y;
    for (int i = 0; i < 4; ++i) {
        x.push_back(relay_connect(relay.port(), "127.0.3.1"));
        ASSERT_TRUE(silent_login(x.back()));
    }
    for (int i = 0; i < 2; ++i) {
        y.push_back(relay_connect(relay.port(), "127.0.3.2"));
        ASSERT_TRUE(silent_login(y.back()));
    }
    // x[0] speaks, so x[1] is now that address's longest-silent login.
    std::vector<uint8_t> keep_alive;
    relay::append_frame(keep_alive, relay::Frame::keep_alive, {});
    ASSERT_EQ(::send(x[0], keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL), 5);
    uint8_t echo[5];
    ASSERT_EQ(::recv(x[0], echo, sizeof echo, MSG_WAITALL), 5);
    // Newcomers of a third address take the places of x[1], then x[2]; once every address holds
    // about as much, the next is told the relay is full.
    std::vector<int> newcomers;
    for (int i = 0; i < 2; ++i) {
        newcomers.push_back(relay_connect(relay.port(), "127.0.0.4"));
        ASSERT_TRUE(silent_login(newcomers.back())) << i;
    }
    EXPECT_TRUE(closed_by_relay(x[1], std::chrono::milliseconds(1000)));
    EXPECT_TRUE(closed_by_relay(x[2], std::chrono::milliseconds(1000)));
    for (int fd : {x[0], x[3], y[0], y[1], newcomers[0], newcomers[1]})
        EXPECT_FALSE(closed_by_relay(fd, std::chrono::milliseconds(0)));
    const int late = relay_connect(relay.port(), "127.0.0.4");
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: vantrel-relay/1\r\n\r\n";
    ASSERT_EQ(::send(late, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char answer[256] = {};
    ASSERT_GT(::recv(late, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string_view(answer).substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(relay.drops().made_room, 2u);
    EXPECT_EQ(relay.drops().full, 1u);
    EXPECT_EQ(relay.logged_in(), 6u);
    for (int fd : x) ::close(fd);
    for (int fd : y) ::close(fd);
    for (int fd : newcomers) ::close(fd);
    ::close(late);
}

TEST(RelayLimits, ACrowdLoggingInAgainAtOnceNeverPushesOutAPairThatJustArrived) {
    RelayLimits limits;
    limits.max_connections = 64;
    RelayServer relay("127.0.0.7:0", limits);
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    // 8 logins from each of 8 addresses fill the relay; each one it closes logs in again at once.
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> again{0};
    std::vector<std::thread> crowd;
    for (int a = 0; a < 8; ++a) {
        crowd.emplace_back([&, a] {
            const std::string source = "127.0.1." + std::to_string(a + 1);
            std::vector<int> held;
            for (int i = 0; i < 8; ++i) {
                held.push_back(relay_connect(relay.port(), source.c_str()));
                silent_login(held.back());
            }
            while (!stopping) {
                for (int& fd : held) {
                    if (!closed_by_relay(fd, std::chrono::milliseconds(0))) continue;
                    ::close(fd);
                    fd = relay_connect(relay.port(), source.c_str());
                    silent_login(fd);
                    ++again;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (int fd : held) ::close(fd);
        });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (relay.logged_in() < 64 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(relay.logged_in(), 64u);
    const auto started = Clock::now();
    auto a = start_with(kSecretA, url);
    auto b = start_with(kSecretB, url, std::chrono::milliseconds(30'000), false);
    exchange(*a, *b, DialTarget{b->id(), {}, {url}});
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // The crowd went on logging in again for a while: the pair still meets through the relay.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const uint64_t before = relay.forwarded(a->id(), b->id());
    exchange(*a, *b, DialTarget{b->id(), {}, {url}});
    EXPECT_GT(relay.forwarded(a->id(), b->id()), before + 100);
    EXPECT_EQ(relay.logged_in(), 64u);
    stopping = true;
    for (std::thread& t : crowd) t.join();
    // Room was made twice, for the pair; every other try of the crowd was turned away.
    EXPECT_GE(again.load(), 2u);
    EXPECT_EQ(relay.drops().made_room, 2u);
    EXPECT_GT(relay.drops().full, 0u);
}

TEST(RouteRelay, ARelayWithNoRoomIsToldApartFromTheNetwork) {
    RelayLimits limits;
    limits.max_connections = 2;
    RelayServer relay("127.0.0.7:0", limits);
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    // Two logins from two addresses that keep talking: no place can be made.
    std::atomic<bool> stopping{false};
    std::vector<int> talkers = {relay_connect(relay.port(), "127.0.3.1"), relay_connect(relay.port(), "127.0.3.2")};
    for (int fd : talkers) ASSERT_TRUE(silent_login(fd));
    std::thread talk([&] {
        std::vector<uint8_t> keep_alive;
        relay::append_frame(keep_alive, relay::Frame::keep_alive, {});
        uint8_t buffer[4096];
        while (!stopping) {
            for (int fd : talkers) {
                ::send(fd, keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL);
                while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    try {
        start_with(kSecretA, url, std::chrono::milliseconds(1500));
        ADD_FAILURE() << "started";
    } catch (const RelayRefused& e) {
        EXPECT_STREQ(e.what(), "route relay is full or refused this endpoint");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another failure: " << e.what();
    }
    EXPECT_GE(relay.drops().full, 1u);
    stopping = true;
    talk.join();
    for (int fd : talkers) ::close(fd);
}

}  // namespace
}  // namespace vantrel::route
