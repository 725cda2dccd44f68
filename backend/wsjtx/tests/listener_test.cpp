#include "testing/outcome.h"
#include "wsjtx/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include "json/error.h"
#include "json/language.h"
#include "projection/tests/writers_fixture.h"
#include "store/presets.h"
#include "store/write_turn.h"
#include "wsjtx/datagram.h"

namespace vantrel::wsjtx {
namespace {

using projection::testing::Founded;

std::string bind_failure(const WsjtxSettings& s) {
    return vantrel::testing::outcome([&] { bind_wsjtx_socket(s); });
}

uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(WsjtxSocket, GroupsAndHeldPorts) {
    set_interface_language(Language::English);
    const struct {
        const char* group;
        const char* message;
    } cases[] = {
        {" 239.255.0.1 ", "ok"},
        {"224.0.0.1", "ok"},
        {"   ", "ok"},
        {"240.0.0.1", "240.0.0.1 is not a multicast address (224.0.0.0\u2013239.255.255.255)"},
        {"223.255.255.255", "223.255.255.255 is not a multicast address (224.0.0.0\u2013239.255.255.255)"},
        {"239.1.2", "invalid multicast address 239.1.2"},
        {"abc", "invalid multicast address abc"},
        {"239.1.2.256", "invalid multicast address 239.1.2.256"},
        {"239.1.2.3.4", "invalid multicast address 239.1.2.3.4"},
    };
    for (const auto& c : cases) EXPECT_EQ(bind_failure({true, free_udp_port(), c.group}), c.message) << c.group;

    // A port another program holds without sharing it.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
    const uint16_t port = ntohs(a.sin_port);
    EXPECT_EQ(bind_failure({true, port, ""}),
              "cannot listen on UDP port " + std::to_string(port) + "; another program holds it: Address already in use");
    close(holder);
    // Two listeners of ours share a port, as WSJT-X's own servers may.
    const uint16_t shared = free_udp_port();
    Socket first = bind_wsjtx_socket({true, shared, ""});
    EXPECT_EQ(bind_failure({true, shared, ""}), "ok");
}

struct DatagramTest : ::testing::Test {
    Founded f;
    ListenerContext context;
    LocalSenders senders;
    std::atomic<int> notified{0};
    void SetUp() override {
        model::Operating op;
        op.station_callsign = "SP1ABC";
        store::save_operating(f.store, op);
        context.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
        context.open_store = [this] { return store::open_store(f.dir, f.storage, f.projection); };
        context.shared = std::make_shared<logbooks::Guarded<logbooks::SharedStatus>>();
        context.shared->with([this](logbooks::SharedStatus& s) { s.on_change = [this] { ++notified; }; });
        context.projection = &f.projection;
    }
    bool feed(const std::string& d, uint32_t sender = INADDR_LOOPBACK) {
        return handle_datagram(context, senders, sender, {reinterpret_cast<const uint8_t*>(d.data()), d.size()});
    }
    logbooks::WsjtxStatus status() { return context.status->copy(); }
};

TEST_F(DatagramTest, StatusFollowsWhatWasHeard) {
    EXPECT_TRUE(feed(heartbeat_datagram("WSJT-X", "2.6.1")));
    EXPECT_EQ(status().client, "WSJT-X");
    EXPECT_EQ(status().version, "2.6.1");
    ASSERT_TRUE(status().heard_at);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(feed(heartbeat_datagram("JTDX", "")));
    EXPECT_EQ(status().client, "JTDX");
    EXPECT_EQ(status().version, std::nullopt);
    // A status message with its id cut short is dropped.
    context.status->with([](logbooks::WsjtxStatus& s) { s.heard_at.reset(); });
    EXPECT_FALSE(feed(status_datagram("WSJT-X", 14074000, "FT8", "").substr(0, 14)));
    EXPECT_FALSE(status().heard_at);
    EXPECT_TRUE(feed(status_datagram("WSJT-X", 14074000, "FT8", "")));
    EXPECT_TRUE(status().heard_at);
    EXPECT_EQ(status().client, "JTDX");

    const std::string record =
        "<CALL:6>DL1ABC<QSO_DATE:8>20261215<TIME_ON:6>120000<BAND:3>20m<MODE:3>FT8<STATION_CALLSIGN:6>SP1ABC<EOR>";
    // A sender that is not this machine changes nothing; the next good datagram counts.
    EXPECT_FALSE(feed(logged_adif_datagram("Far", record), 0xCB007105));  // 203.0.113.5
    EXPECT_EQ(status().client, "JTDX");
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record)));
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(status().last, "DL1ABC \u00B7 20m \u00B7 FT8");
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record)));
    EXPECT_EQ(status().duplicates, 1u);
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(notified, 2);

    // A failing text keeps its reason until the next text that logs.
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", "<CALL:99>ABC")));
    ASSERT_TRUE(status().error);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", std::nullopt)));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().last, "DL1ABC \u00B7 20m \u00B7 FT8");
    EXPECT_EQ(notified, 4);
}

// A log that another process holds: the contacts wait, in their order, and the status names the
// first of them with the reason until they are stored; later texts do not clear it.
TEST_F(DatagramTest, ContactsTheLogCannotTakeYetWaitInOrderWithTheirReason) {
    set_interface_language(Language::English);
    // The test's thread is the listener's here; a short limit stands in for the busy timeout.
    const store::WriteWaitLimit limit(std::chrono::milliseconds(200));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir / "vantrel.sqlite3").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto record = [](const std::string& call, const std::string& time) {
        return "<CALL:" + std::to_string(call.size()) + ">" + call + "<QSO_DATE:8>20261215<TIME_ON:6>" + time +
               "<BAND:3>20m<MODE:3>FT8<STATION_CALLSIGN:6>SP1ABC<EOR>";
    };
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL1ABC", "120000"))));
    EXPECT_EQ(status().logged, 0u);
    EXPECT_EQ(status().client, "WSJT-X");
    EXPECT_EQ(status().error, "the contact with DL1ABC waits to be stored in the log: database is locked");
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL2ABC", "120100"))));
    EXPECT_EQ(status().error, "the contact with DL1ABC waits to be stored in the log (2 entries waiting): database is locked");
    EXPECT_TRUE(feed(heartbeat_datagram("WSJT-X", "2.6.1")));
    EXPECT_TRUE(log_pending(context));
    EXPECT_TRUE(status().error);
    EXPECT_EQ(context.pending.size(), 2u);
    EXPECT_EQ(notified, 2);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(log_pending(context));
    EXPECT_EQ(status().logged, 2u);
    EXPECT_EQ(status().duplicates, 0u);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().last, "DL2ABC \u00B7 20m \u00B7 FT8");
    EXPECT_TRUE(context.pending.empty());
    EXPECT_FALSE(log_pending(context));
    EXPECT_EQ(f.count("views"), 2);
}

}  // namespace
}  // namespace vantrel::wsjtx
