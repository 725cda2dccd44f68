/*
 * Runs the rigctld client against a real rigctld with its dummy rig and against scripted loopback
 * peers that send exact bytes, then close, stall or reset. A test opens a connection with
 * connect_rigctld and hands it to poll_rigctld, while identify_radio takes a host and port and
 * connects by itself. Failures are compared by their text, so the interface language has to be set
 * before the failing call. The two text parsers are checked from tables, with no socket.
 */
#include "testing/outcome.h"
#include "wsjtx/rigctld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/language.h"
#include "wsjtx/tests/rig_peers.h"

namespace vantrel::wsjtx {
namespace {

using vantrel::testing::outcome;

using testing::read_request;
using testing::reset_on_close;
using testing::Rigctld;
using testing::ScriptedPeer;
using testing::send_text;

// One test below ends with Polish set. Setting English before each test keeps the expected
// messages independent of the order the tests run in.
struct English : ::testing::Test {
    void SetUp() override { set_interface_language(Language::English); }
};

TEST(RigctldText, FrequencyLinesAndTheModeTable) {
    // The value has to fit a uint64_t and be above zero: 18446744073709551615 is taken, one more
    // gives nothing instead of wrapping to 0. A point needs digits before it, so "14074000."
    // passes and ".5" does not.
    const struct {
        const char* line;
        std::optional<uint64_t> hz;
    } frequencies[] = {
        {"14074000", 14074000},
        {"14074000.000000", 14074000},
        {"14074000.", 14074000},
        {"+14074000", 14074000},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {".5", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"RPRT", std::nullopt},
        {"1 4", std::nullopt},
    };
    for (const auto& c : frequencies) EXPECT_EQ(parse_rig_frequency(c.line), c.hz) << c.line;

    // Case and outer spaces don't matter. A sideband becomes the submode of SSB, while CWR and
    // RTTYR fold into CW and RTTY with an empty submode. PKTUSB maps to nothing here, although a
    // poll still reports it as the rig's own text.
    const struct {
        const char* rig;
        std::optional<RigMode> mode;
    } modes[] = {
        {"usb", RigMode{"SSB", "USB"}}, {" USB ", RigMode{"SSB", "USB"}}, {"Lsb", RigMode{"SSB", "LSB"}},
        {"CWR", RigMode{"CW", ""}},     {"RTTYR", RigMode{"RTTY", ""}},   {"WFM", RigMode{"FM", ""}},
        {"SAM", RigMode{"AM", ""}},     {"PKTUSB", std::nullopt},         {"", std::nullopt},
        {"RPRT", std::nullopt},
    };
    for (const auto& c : modes) EXPECT_EQ(rig_mode_to_mode(c.rig), c.mode) << c.rig;
}

// Sets the dummy rig over a connection of its own; each set answers "RPRT 0".
void move_rig(uint16_t port, const std::string& commands, int replies) {
    // A second connection keeps the "RPRT 0" replies out of the caller's stream, where its next
    // poll would take them for the frequency.
    RigctldConnection c = connect_rigctld(RigEndpoint{"127.0.0.1", port});
    c.write(commands);
    std::string line;
    // The count must match the set commands sent: the two lines "F 14074000" and "M PKTUSB 3000"
    // give two replies. One too many would wait for a line that doesn't come.
    for (int i = 0; i < replies; ++i) {
        ASSERT_TRUE(c.read_line(line));
        EXPECT_EQ(line, "RPRT 0\n");
    }
}

TEST_F(English, RealRigctldPollsAndNamesTheDummyRig) {
    Rigctld rig;
    RigctldConnection c = connect_rigctld(RigEndpoint{"  127.0.0.1 ", rig.port});
    EXPECT_EQ(poll_rigctld(c), (RigReading{145000000, "FM"}));
    move_rig(rig.port, "F 14074000\nM PKTUSB 3000\n", 2);
    // The first connection sees what the second one set, so a poll asks the rig each time and
    // doesn't repeat its earlier reading.
    EXPECT_EQ(poll_rigctld(c), (RigReading{14074000, "PKTUSB"}));
    EXPECT_EQ(identify_radio("127.0.0.1", rig.port), "Hamlib Dummy");
    // A set with a bad value is an error reply.
    c.write("F abc\n");
    std::string line;
    EXPECT_EQ(outcome([&] { read_reply_line(c, line); }),
              "rigctld could not read the radio (code -1). Check the radio is on and connected.");
    // stop() waits for the process to exit, so nothing of it listens on the port when the next
    // connect runs.
    rig.stop();
    EXPECT_EQ(outcome([&] {
                  connect_rigctld(RigEndpoint{" 127.0.0.1 ", rig.port});
              }),
              "No connection to rigctld at 127.0.0.1:" + std::to_string(rig.port) + ". Is rigctld running?");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { identify_radio("127.0.0.1", rig.port); }),
              "Brak połączenia z rigctld na 127.0.0.1:" + std::to_string(rig.port) + ". Czy rigctld jest uruchomiony?");
}

TEST_F(English, ScriptedPeerErrorPaths) {
    // The width line is read and checked too, though RigReading doesn't hold it. Left unread, it
    // would be the first line of the next poll's answer. A bad frequency is quoted without its
    // outer spaces: " 0 " is named as 0.
    const struct {
        const char* name;
        std::string reply;  // sent after "f\nm\n"; then the peer closes
        std::string message;
    } polls[] = {
        {"error reply", "RPRT -11\nUSB\n2400\n",
         "rigctld could not read the radio (code -11). Check the radio is on and connected."},
        {"closed after frequency", "14074000\n", "rigctld closed the connection."},
        {"closed at once", "", "rigctld closed the connection."},
        {"letters", "abc\nUSB\n2400\n", "rigctld frequency: abc"},
        {"zero", " 0 \nUSB\n2400\n", "rigctld frequency: 0"},
        {"past u64", "18446744073709551616\nUSB\n2400\n", "rigctld frequency: 18446744073709551616"},
        {"error as the width", "14074000\nUSB\nRPRT -9\n",
         "rigctld could not read the radio (code -9). Check the radio is on and connected."},
        {"overlong line", std::string(9000, '1') + "\n", "rigctld sent a line longer than 8 KiB"},
        {"not UTF-8", "14074000\n\xff\n2400\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : polls) {
        ScriptedPeer peer([&](int fd) {
            // Both request lines are read before the peer closes. Closing with unread bytes would
            // make the close a reset, and the client would report that and not the closed
            // connection.
            read_request(fd, 2);
            send_text(fd, c.reply);
        });
        RigctldConnection conn = connect_rigctld(RigEndpoint{"127.0.0.1", peer.port});
        EXPECT_EQ(outcome([&] { poll_rigctld(conn); }), c.message) << c.name;
    }
    // Odd but whole readings, one line trickled a byte at a time.
    ScriptedPeer trickle([](int fd) {
        read_request(fd, 2);
        // These 29 bytes take about 60 ms, far below the receive time-out. The client has to join
        // them into lines, drop the carriage return and trim the mode, whose case it keeps.
        for (char ch : std::string("+14074000.000000\r\n Usb \n2400\n")) {
            send_text(fd, std::string(1, ch));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    RigctldConnection conn = connect_rigctld(RigEndpoint{"127.0.0.1", trickle.port});
    EXPECT_EQ(poll_rigctld(conn), (RigReading{14074000, "Usb"}));

    // Silence: the receive time-out, about 2 s.
    ScriptedPeer silent([](int fd) {
        read_request(fd, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    });
    RigctldConnection quiet = connect_rigctld(RigEndpoint{"127.0.0.1", silent.port});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([&] { poll_rigctld(quiet); }), "Connection timed out");
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(waited, std::chrono::milliseconds(1800));
    // The upper bound lies below the peer's 2600 ms sleep, so the peer's close can't be what ended
    // the wait.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

TEST_F(English, CapabilityDumps) {
    const std::string many(2100, '\n');
    // Reading stops once both names are known, in whichever order they come. Before that, the end
    // of the stream or an RPRT line without an error ends the dump normally, and a model alone is
    // enough. A maker alone is not.
    const struct {
        const char* name;
        std::string dump;
        std::string answer;  // or the failure
    } dumps[] = {
        {"both names", "Caps dump for model: 1\nModel name:\tX-1\nMfg name:\tACME\nnever read\n", "ACME X-1"},
        {"model then end of stream", "Model name:\tX-1\n", "X-1"},
        {"ends with RPRT 0", "Model name:\tX-1\nMore: 1\nRPRT 0\n", "X-1"},
        {"ends with a bare RPRT line", "Model name:\tX-1\nRPRTX\n", "X-1"},
        {"later model wins", "Model name:\tX-1\nModel name:\tX-2\n", "X-2"},
        {"maker only", "Mfg name:\tACME\n", "rigctld did not name the radio."},
        {"empty model", "Model name:\t\nMfg name:\tACME\n", "rigctld did not name the radio."},
        {"error before the names", "RPRT -1\nModel name:\tX-1\n",
         "rigctld could not read the radio (code -1). Check the radio is on and connected."},
        {"model after 2000 lines", many + "Model name:\tX-1\n", "rigctld did not name the radio."},
        {"overlong line", std::string(8193, 'a') + "\n", "rigctld sent a line longer than 8 KiB"},
    };
    for (const auto& c : dumps) {
        ScriptedPeer peer([&](int fd) {
            EXPECT_EQ(read_request(fd, 1), "\\dump_caps\n");
            send_text(fd, c.dump);
        });
        std::string got;
        // A row's answer may be a name or an error text, so both end up in the same string.
        try {
            got = identify_radio("127.0.0.1", peer.port);
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.answer) << c.name;
    }
    // A model line and then silence: the time-out, not a half answer.
    ScriptedPeer stalls([](int fd) {
        read_request(fd, 1);
        send_text(fd, "Model name:\tX-1\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    });
    EXPECT_EQ(outcome([&] { identify_radio("127.0.0.1", stalls.port); }), "Connection timed out");
    // A peer trickling a line every 1.5 s never holds the request past 10 s.
    ScriptedPeer slow([](int fd) {
        read_request(fd, 1);
        for (int i = 0; i < 12; ++i) {
            send_text(fd, "Line " + std::to_string(i) + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            char c;
            // A result of 0 means the client has closed. Leaving then spares the peer's
            // destructor, which joins this thread, the rest of the 18 s.
            if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) return;
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([&] { identify_radio("127.0.0.1", slow.port); }), "Connection timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(11000));
}

// A connection reset before its answer is tried once more; a second reset is the error.
TEST_F(English, IdentifyTriesAResetConnectionOnce) {
    for (const int resets : {1, 2}) {
        int seen = 0;
        ScriptedPeer peer([&](int fd) {
            read_request(fd, 1);
            // The count goes up before the reset or the answer. With resets at 1, the first
            // connection (0 < 1) is reset and the second (1 < 1 fails) is answered; with 2, both
            // are reset, and a third would have been answered.
            if (seen++ < resets) return reset_on_close(fd);
            send_text(fd, "Model name:\tDummy\nMfg name:\tHamlib\n");
        });
        std::string got;
        try {
            got = identify_radio("127.0.0.1", peer.port);
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, resets == 1 ? "Hamlib Dummy" : "Connection reset by peer") << resets;
        EXPECT_EQ(seen, 2) << resets;
    }
}

}  // namespace
}  // namespace vantrel::wsjtx
