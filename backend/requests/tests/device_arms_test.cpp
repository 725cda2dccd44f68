// The peer choices of `sync` against a real logbook: the no-address explanations, four workers
// over many peers (each peer exactly once, in list order), the connection lock shared with
// `join`, and the LAN listener's sessions ending with the logbook's services.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "requests/tests/case_language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "network/sync.h"
#include "requests/devices/device_arms.h"
#include "requests/request_run.h"
#include "requests/request.h"
#include "store/membership.h"
#include "store/meta.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRouteUnknown =
    "This device's Internet route is not known yet. Sync it once on the same network with the Internet on on both "
    "computers, or paste its address in “Connection details”.";
constexpr const char* kInternetOff = "The Internet is off in Settings.";
constexpr const char* kLanOff = "The local network is off in Settings.";
constexpr const char* kNothing = "No known address for this device.";

TEST(NoAddressExplanation, EachReasonInItsOrder) {
    const CaseLanguage case_language(Language::English);
    const std::vector<std::string> lan{"127.0.0.1:7355"}, route{"route:x"}, both{"127.0.0.1:7355", "route:x"}, none;
    struct Case {
        std::vector<std::string> known;
        bool lan, internet;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {lan, false, true, std::string(kRouteUnknown) + " " + kLanOff},
             {route, false, false, kInternetOff},
             {both, false, false, std::string(kInternetOff) + " " + kLanOff},
             {none, true, true, kRouteUnknown},
             {none, true, false, kNothing},
             {lan, true, false, kNothing},
         })
        EXPECT_EQ(no_address_explanation(c.known, c.lan, c.internet), c.text);
    set_interface_language(Language::Polish);
    EXPECT_EQ(no_address_explanation(route, true, false), "Internet jest wyłączony w Ustawieniach.");
    set_interface_language(Language::English);
}

struct Logbook {
    vantrel::testing::TempDir temp{"vantrel-devices"};
    fs::path dir = temp.path;
    logbooks::StateHandle state;

    Logbook() {
        set_interface_language(Language::English);
        state = logbooks::new_desktop_state(dir, std::make_shared<crypto::MemoryStorage>());
        run(R"({"command":"init","name":"PC","join_device":false})");
    }
    json::Value run(const std::string& text) { return handle_request(*state, request_from_value(json::parse_value(text))); }
    std::string error_of(const std::string& text) {
        return vantrel::testing::outcome([&] { run(text); });
    }
};

// The addresses `remember` and `invite` take, with their refusals in both languages; the
// services' addresses are set in the status as the listeners would set them.
TEST(AddressRequests, RememberAndInviteRefusals) {
    const CaseLanguage case_language;
    Logbook book;
    const std::string device = Uuid::random_v4().str();
    const std::string route = "route:eyJpZCI6IjAwIiwiYWRkcnMiOltdfQ";
    auto services = [&](std::optional<std::string> lan, std::optional<std::string> internet) {
        book.state->status->with([&](logbooks::SharedStatus& s) {
            s.lan_address = lan;
            s.internet_address = internet;
        });
    };
    struct Case {
        std::optional<std::string> lan, internet;
        std::string request, english, polish;
    };
    const std::string remember = R"({"command":"remember","device":")" + device + R"(","address":")";
    const std::string invite = R"({"command":"invite","address":")";
    const std::string other_route = "route:eyJpZCI6IjExIiwiYWRkcnMiOltdfQ";
    const std::vector<Case> cases{
        {{}, {}, remember + R"(route:x"})", "invalid route address", "nieprawidłowy adres route"},
        {{},
         {},
         remember + R"(localhost:7355"})",
         "give the address as IP:port or a route address",
         "podaj adres IP:port lub adres route"},
        {{}, {}, remember + R"(0.0.0.0:7355"})", "invalid peer address", "nieprawidłowy adres peera"},
        {{}, {}, remember + R"(10.0.0.2:0"})", "invalid peer address", "nieprawidłowy adres peera"},
        {{}, {}, invite + R"(127.0.0.1:7355"})", "turn on connections first", "najpierw włącz połączenia"},
        {{}, {}, invite + route + R"("})", "turn on connections first", "najpierw włącz połączenia"},
        {{},
         route,
         invite + other_route + R"("})",
         "the invitation address must be the address of a running route endpoint",
         "adres zaproszenia musi być adresem uruchomionego endpointu route"},
        {"0.0.0.0:7355",
         {},
         invite + route + R"("})",
         "the invitation address must be the address of a running route endpoint",
         "adres zaproszenia musi być adresem uruchomionego endpointu route"},
        {{}, route, invite + R"(127.0.0.1:7355"})", "turn on connections first", "najpierw włącz połączenia"},
        {"0.0.0.0:7355", route, invite + R"(127.0.0.1:7356"})", "the invitation port differs from the listening port",
         "port zaproszenia różni się od portu nasłuchu"},
        {"0.0.0.0:7355",
         {},
         invite + R"(localhost:7355"})",
         "give this computer's address as IPv4:port or [IPv6]:port",
         "podaj adres IPv4:port lub [IPv6]:port tego komputera"},
    };
    for (const Language language : {Language::English, Language::Polish}) {
        set_interface_language(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.request);
            services(c.lan, c.internet);
            EXPECT_EQ(book.error_of(c.request), language == Language::English ? c.english : c.polish);
        }
    }
    set_interface_language(Language::English);
    // With both services on, either of this computer's addresses makes an invitation.
    services("0.0.0.0:7355", route);
    for (const std::string& address : {std::string("127.0.0.1:7355"), route}) {
        const json::Value invited = book.run(invite + address + R"("})");
        const json::Value ticket = json::parse_value(invited.find("ticket")->str);
        EXPECT_EQ(ticket.find("address")->str, address);
    }
    services({}, {});
}

TEST(SyncPeersParallel, EveryPeerOnceInListOrderWithItsOwnFailure) {
    const CaseLanguage case_language;
    Logbook book;
    std::vector<network::SyncPeer> peers;
    for (int i = 0; i < 10; ++i) peers.push_back({Uuid::random_v4(), {"127.0.0.1:" + std::to_string(i + 1)}});
    peers[3].addresses = {"route:x"};
    std::atomic<size_t> next{0};
    const std::vector<SyncOutcome> out = sync_peers_parallel(*book.state, peers, next);
    ASSERT_EQ(out.size(), peers.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].index, i);
        EXPECT_EQ(out[i].device, peers[i].device);
        EXPECT_FALSE(out[i].ok);
        ASSERT_TRUE(out[i].error);
    }
    // An unreadable route address fails before any route is started.
    EXPECT_EQ(out[3].error->rfind("route address is not valid base64url", 0), 0u) << *out[3].error;
    EXPECT_FALSE(book.state->route.take());
    // The counter was shared: ten taken, and each worker's last look past the end.
    EXPECT_GE(next.load(), peers.size());
    const auto recorded = book.state->status->with([](const logbooks::SharedStatus& s) { return s.device_sync; });
    EXPECT_EQ(recorded.size(), peers.size());
    EXPECT_EQ(recorded.at(peers[3].device).error, out[3].error);
    std::atomic<size_t> empty{0};
    EXPECT_TRUE(sync_peers_parallel(*book.state, {}, empty).empty());
}

TEST(SyncRequest, OneConnectionAtATimeAndNoPeers) {
    const CaseLanguage case_language;
    Logbook book;
    EXPECT_EQ(book.run(R"({"command":"sync"})"), json::Value::array());
    {
        const std::lock_guard held(book.state->connection_guard);
        EXPECT_EQ(book.error_of(R"({"command":"sync"})"), "another connection is in progress; try again");
        EXPECT_EQ(book.error_of(R"({"command":"join","ticket":"{}","fingerprint":""})"), "invalid JSON invitation");
        const std::string key(64, 'a');
        const std::string ticket =
            "{\"protocol\":\"vantrel/mesh/11\",\"address\":\"127.0.0.1:9\",\"context\":{"
            "\"collection\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"authority\":\"" +
            key +
            "\"},\"server\":{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964fe\",\"name\":\"A\","
            "\"signing_key\":\"" +
            key + "\",\"transport_key\":\"" + key + "\"},\"token\":\"" + key + "\",\"expires\":1}";
        json::Value join = json::Value::object();
        join.add("command", json::Value::string("join"));
        join.add("ticket", json::Value::string(ticket));
        join.add("fingerprint", json::Value::string(""));
        EXPECT_EQ(book.error_of(json::compact(join)), "another connection is in progress; try again");
    }
    // No peers: an empty answer even with the network off.
    book.run(R"({"command":"set_sync_preferences","preferences":{"lan":false}})");
    EXPECT_EQ(book.run(R"({"command":"sync"})"), json::Value::array());
    EXPECT_EQ(book.error_of(R"({"command":"join","ticket":")" + std::string(16385, 'x') + R"(","fingerprint":""})"),
              "invitation too large");
}

// The names of this process's threads.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

TEST(LanListener, StoppingTheServicesCutsAndJoinsItsSessions) {
    const CaseLanguage case_language;
    Logbook book;
    const json::Value snapshot = book.run(R"({"command":"listen","port":0})");
    const std::string address = snapshot.find("lan_address")->str;
    const auto port = static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
    // Two peers that send a first handshake message and then nothing: their sessions would wait
    // for the 30 s connection deadline. A third sends nothing and only waits, without a session.
    const int first = connect_loopback(port), second = connect_loopback(port), silent = connect_loopback(port);
    uint8_t hello[4 + 32] = {0, 0, 0, 32};
    for (size_t i = 4; i < sizeof hello; ++i) hello[i] = static_cast<uint8_t>(i * 7);
    for (int fd : {first, second}) ASSERT_EQ(::send(fd, hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (thread_names().count("vantrel-session") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(thread_names().count("vantrel-session"), 2u);
    ASSERT_EQ(thread_names().count("vantrel-lan"), 1u);
    for (int fd : {first, second}) {
        uint8_t header[4];
        ASSERT_EQ(::recv(fd, header, 4, MSG_WAITALL), 4) << "the responder answers the first message";
    }

    logbooks::stop_services(*book.state);
    // Joined, not left to their 30 s deadlines. The kernel may still list a joined thread for a
    // moment after its join returns, so the names get a short while to go, far below a deadline.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto listed = [] { return thread_names().count("vantrel-session") + thread_names().count("vantrel-lan"); };
    while (listed() > 0 && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(thread_names().count("vantrel-session"), 0u);
    EXPECT_EQ(thread_names().count("vantrel-lan"), 0u);
    EXPECT_FALSE(book.state->status->copy().lan_address);
    // The cut sessions gave their permits back and left no failure behind.
    for (size_t i = 0; i < logbooks::kSessionPermits; ++i) EXPECT_TRUE(book.state->session_permits->try_acquire());
    EXPECT_FALSE(book.state->status->copy().network_error);
    for (int fd : {first, second, silent}) {
        // What is left of the responder's second message, then the end of the stream.
        char rest[4096];
        while (::recv(fd, rest, sizeof rest, MSG_DONTWAIT) > 0) {
        }
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1) << "the peer sees its connection closed";
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
    // Closed: a new connection is refused.
    const int late = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(late);
}

// LAN on a port another program holds says so in the interface's language and in words, and the
// reason goes once LAN is turned off.
TEST(LanListener, APortInUseIsSaidInWordsAndForgottenWhenLanIsOff) {
    const CaseLanguage case_language;
    Logbook book;
    // Held here on loopback, which keeps the arm off every address. A run of this test beside
    // it holds the port only for a moment: it is waited for, so that its letting go cannot let
    // the arm in. When another program keeps it, the arm meets the same refusal.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(7355);
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool held = false;
    int refused = 0;
    for (;;) {
        held = ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(holder, 1) == 0;
        refused = errno;
        if (held || refused != EADDRINUSE || std::chrono::steady_clock::now() > wait_until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!held && refused != EADDRINUSE) GTEST_SKIP() << "the LAN port cannot be held here";
    set_interface_language(Language::Polish);
    const std::string refusal = book.error_of(R"({"command":"network","lan":true,"internet":false})");
    EXPECT_EQ(refusal,
              "nie można włączyć LAN: port 7355 jest już zajęty przez inny program (może drugi Vantrel); zamknij go "
              "albo wyłącz LAN");
    EXPECT_EQ(book.state->status->copy().network_error, refusal);
    book.run(R"({"command":"network","lan":false,"internet":false})");
    EXPECT_FALSE(book.state->status->copy().network_error);
    set_interface_language(Language::English);
    ::close(holder);
}

}  // namespace
}  // namespace vantrel::requests
