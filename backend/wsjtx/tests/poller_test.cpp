#include "wsjtx/poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "projection/tests/writers_fixture.h"
#include "store/meta.h"
#include "store/operating.h"
#include "store/presets.h"
#include "wsjtx/tests/rig_peers.h"

namespace vantrel::wsjtx {
namespace {

using projection::testing::Founded;

struct ReadingTest : ::testing::Test {
    Founded f;
    model::Operating stored() { return store::load_operating(f.store); }
    void set(std::string mode, std::string submode = "") {
        model::Operating op = stored();
        op.station_callsign = "SP1ABC";
        op.mode = std::move(mode);
        op.submode = std::move(submode);
        store::save_operating(f.store, op);
    }
    bool apply(std::optional<RigReading> previous, RigReading reading) { return apply_rig_reading(f.store, previous, reading); }
};

TEST_F(ReadingTest, OnlyWhatTheRadioChangedIsCarried) {
    set("FT8");
    EXPECT_TRUE(apply(std::nullopt, {14074000, "USB"}));
    EXPECT_EQ(stored().frequency_hz, 14074000u);
    EXPECT_EQ(stored().band, "20m");
    EXPECT_EQ(stored().mode, "FT8");  // a data mode in the radio's USB setting stays
    EXPECT_FALSE(apply(RigReading{14074000, "USB"}, {14074000, "USB"}));

    EXPECT_TRUE(apply(RigReading{14074000, "USB"}, {14074000, "CW"}));
    EXPECT_EQ(stored().mode, "CW");
    EXPECT_EQ(stored().submode, "");
    EXPECT_TRUE(apply(RigReading{14074000, "CW"}, {14074000, "USB"}));
    EXPECT_EQ(stored().mode, "SSB");
    EXPECT_EQ(stored().submode, "USB");

    // A mode chosen by hand stays while the radio keeps its mode; a typed frequency likewise.
    set("RTTY");
    model::Operating typed = stored();
    typed.frequency_hz = 14080000;
    store::save_operating(f.store, typed);
    EXPECT_FALSE(apply(RigReading{14074000, "LSB"}, {14074000, "LSB"}));
    EXPECT_EQ(stored().frequency_hz, 14080000u);
    EXPECT_FALSE(apply(RigReading{14074000, "LSB"}, {14074000, "USB"}));  // RTTY is a data mode
    EXPECT_EQ(stored().mode, "RTTY");
    EXPECT_TRUE(apply(RigReading{14074000, "USB"}, {14074000, "PKTUSB"}) == false);
    EXPECT_EQ(stored().mode, "RTTY");

    // Outside every band the frequency moves and the band stays.
    EXPECT_TRUE(apply(RigReading{14074000, "USB"}, {5000, "USB"}));
    EXPECT_EQ(stored().frequency_hz, 5000u);
    EXPECT_EQ(stored().band, "20m");
    // After a reconnect the same values store nothing.
    EXPECT_FALSE(apply(std::nullopt, {5000, "PKTUSB"}));
}

TEST_F(ReadingTest, ARefusedContextStoresNothing) {
    model::Operating op;
    op.station_callsign = "SP1-ABC";  // a listener's number in a station's logbook
    store::put_meta(f.c(), "operating", store::to_value(op));
    EXPECT_THROW(apply(std::nullopt, {7074000, "USB"}), Error);
    EXPECT_EQ(stored().frequency_hz, std::nullopt);
}

TEST(RigEndpointChoice, FirstChoiceNamesTheRadio) {
    store::RigSettings s;
    s.enabled = true;
    s.host = " 127.0.0.1 ";
    s.port = 4532;
    s.radios = {{"  ", "10.0.0.9", 9}, {"Left", "127.0.0.2", 4533}, {"left", "127.0.0.3", 4534}, {"Right", " 127.0.0.4 ", 4535}};
    const struct {
        const char* rig;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"right; Left", "127.0.0.4", 4535}, {"LEFT, Right", "127.0.0.2", 4533}, {"", "127.0.0.1", 4532},
        {"IC-7300", "127.0.0.1", 4532},     {" ; ;Left", "127.0.0.2", 4533},    {"Lef", "127.0.0.1", 4532},
    };
    for (const auto& c : cases) {
        const store::RigSettings e = effective_rig_settings(s, c.rig);
        EXPECT_EQ(e.host, c.host) << c.rig;
        EXPECT_EQ(e.port, c.port) << c.rig;
        EXPECT_TRUE(e.enabled && e.radios.empty());
    }
    EXPECT_EQ(normalize_radios({{" a ", " h ", 0}, {"", "h", 1}, {"b", " ", 2}}), (std::vector<model::Radio>{{"a", "h", 0}}));
}

TEST(RigWait, EndsWithinASliceOfTheStop) {
    logbooks::StopFlag stop = logbooks::make_stop_flag();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        logbooks::raise(stop);
    });
    // The stop ends the wait long before its own end, however late a loaded machine runs the
    // raiser.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_unless_stopped(stop, std::chrono::seconds(60)));
    const auto waited = std::chrono::steady_clock::now() - t0;
    raiser.join();
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_TRUE(wait_unless_stopped(logbooks::make_stop_flag(), std::chrono::milliseconds(120)));
}

// rigctld resets a client that arrives as its last one leaves: the poller reads on the next
// connection at once, without a link error and without its three-second pause.
TEST(RigPoller, AResetOnArrivalIsRetriedQuietly) {
    Founded f;
    std::atomic<int> connections{0};
    testing::ScriptedPeer peer([&](int fd) {
        testing::read_request(fd, 2);
        if (connections++ == 0) return testing::reset_on_close(fd);
        testing::send_text(fd, "145000000\nFM\n15000\n");
        while (testing::read_request(fd, 2).size() == 4) testing::send_text(fd, "145000000\nFM\n15000\n");
    });
    PollerContext context;
    context.endpoint = RigEndpoint{"127.0.0.1", peer.port};
    context.open_store = [&] { return store::open_store(f.dir, f.storage, f.projection); };
    context.status = std::make_shared<logbooks::Guarded<logbooks::RigStatus>>();
    context.stop = logbooks::make_stop_flag();
    context.shared = std::make_shared<logbooks::Guarded<logbooks::SharedStatus>>();
    std::vector<std::string> errors;
    std::thread poller([&] { run_rig_poller(context); });
    const auto t0 = std::chrono::steady_clock::now();
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        context.status->with([&](logbooks::RigStatus& s) {
            connected = s.connected;
            if (s.error) errors.push_back(s.error->said());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto waited = std::chrono::steady_clock::now() - t0;
    logbooks::raise(context.stop);
    poller.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(connections.load(), 2);
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(store::load_operating(f.store).frequency_hz, std::optional<uint64_t>(145000000));
}

}  // namespace
}  // namespace vantrel::wsjtx
