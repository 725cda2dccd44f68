// Sessions on 127.0.0.1: against an independent Python peer and against hostile peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "crypto/hex.h"
#include "base/error.h"
#include "base/program_version.h"
#include "network/session.h"
#include "network/tests/loopback_listener.h"
#include "testing/outcome.h"
#include "testing/source_path.h"

namespace vantrel::network {
namespace {

using vantrel::testing::outcome_chain;

using namespace std::chrono_literals;

// Drives noise_initiate and noise_accept over loopback sockets and checks the keys, texts, frame
// sizes and error chains that come out. The other side is a Python script, a raw socket, a
// hand-run HandshakeState or this same code, often on a second thread. The session times and the
// build set by speak_as_build are shared state, so a test that changes them must see them put
// back. The last test uses no socket and checks only how a hello is encoded and read.
const std::string kSecretA(64, '1');
const std::string kSecretB = "2" + std::string(63, '3');

std::string public_hex(const std::string& secret) {
    const auto s = crypto::decode_hex(secret);
    return crypto::to_hex(x25519_public(s));
}

// A raw client socket for the hostile peers.
int raw_connect(int port) { return connect_tcp("127.0.0.1:" + std::to_string(port)); }
void send_bytes(int fd, const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

class SessionTest : public ::testing::Test {
protected:
    // The values are spaced so that the elapsed time tells which limit ended a session: 1.5 s for
    // a step, 4 s for the hard limit.
    void SetUp() override {
        SessionTimes t;
        t.tcp_initial = 1500ms;
        t.step = 1500ms;
        t.step_extension = 3000ms;
        t.hard = 4000ms;
        t.slice = 100ms;
        set_session_times(t);
    }
    void TearDown() override { set_session_times(SessionTimes{}); }
};

// Blocks until the script exits, so callers run it on another thread. The listening line is not
// returned but fulfils the promise; the rest, with stderr folded in, comes back for the test to
// search or print.
std::string python_peer(const std::string& mode, int port, const std::string& secret, const std::string& prologue,
                        std::promise<void>* listening) {
    const std::string script = testing::source_path(__FILE__).parent_path().string() + "/noise_peer.py";
    const std::string cmd =
        "/usr/bin/python3 " + script + " " + mode + " " + std::to_string(port) + " " + secret + " " + prologue + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char line[1 << 16];
    while (fgets(line, sizeof line, p)) {
        if (std::string(line) == "listening\n" && listening) listening->set_value();
        else out += line;
    }
    pclose(p);
    return out;
}

TEST_F(SessionTest, HandshakeAndMessagesWithAnIndependentPeer) {
    set_session_times(SessionTimes{});  // the real 30 s deadlines
    // 6000 times 12 characters makes 72,000, above the 60,000 that fit in one chunk. The script
    // must send exactly this text.
    const std::string python_text = [] {
        std::string s;
        for (int i = 0; i < 6000; ++i) s += "from python ";
        return s;
    }();
    {  // We dial; Python answers.
        // The listener only finds a free port. Its socket is closed before the script starts so
        // that Python can bind the port, and fd becomes -1 because the closed number may soon
        // belong to another descriptor.
        Listener probe;
        const int port = probe.port;
        ::close(probe.fd);
        probe.fd = -1;
        std::promise<void> ready;
        auto peer =
            std::async(std::launch::async, [&] { return python_peer("respond", port, kSecretB, "vantrel/mesh/11", &ready); });
        ready.get_future().wait();
        Session s = noise_initiate(dial_direct_tcp("127.0.0.1:" + std::to_string(port)), kSecretA, public_hex(kSecretB));
        EXPECT_EQ(s.peer_key, public_hex(kSecretB));
        EXPECT_EQ(read_message_text(s), python_text);  // 72,000 bytes: two chunks
        write_message_text(s, "from c++");
        const std::string out = peer.get();
        EXPECT_NE(out.find("hash " + crypto::to_hex(s.handshake_hash)), std::string::npos) << out;
        EXPECT_NE(out.find("peer " + public_hex(kSecretA)), std::string::npos) << out;
        EXPECT_NE(out.find("got from c++"), std::string::npos) << out;
        // Our hello reaches a peer that reads payloads; its empty ones read as a build before hellos.
        EXPECT_NE(out.find("hello {\"vantrel\":\"" + std::string(kProgramVersion) +
                           "\",\"rules\":" + std::to_string(kStateRules) + "}\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(s.peer_build, std::nullopt);
    }
    {  // Python dials; we answer.
        Listener l;
        auto peer =
            std::async(std::launch::async, [&] { return python_peer("initiate", l.port, kSecretB, "vantrel/mesh/11", nullptr); });
        Session s = noise_accept(l.accept(), kSecretA);
        EXPECT_EQ(s.peer_key, public_hex(kSecretB));
        EXPECT_EQ(read_message_text(s), python_text);
        write_message_text(s, "from c++");
        const std::string out = peer.get();
        EXPECT_NE(out.find("hash " + crypto::to_hex(s.handshake_hash)), std::string::npos) << out;
        EXPECT_NE(out.find("got from c++"), std::string::npos) << out;
        EXPECT_NE(out.find("hello {\"vantrel\":"), std::string::npos) << out;
        EXPECT_EQ(s.peer_build, std::nullopt);
    }
    {  // Another prologue: refused at message 2 on the dialling side.
        Listener probe;
        const int port = probe.port;
        ::close(probe.fd);
        probe.fd = -1;
        std::promise<void> ready;
        auto peer =
            std::async(std::launch::async, [&] { return python_peer("respond", port, kSecretB, "vantrel/mesh/10", &ready); });
        ready.get_future().wait();
        // No expected key is given, so only the cipher can object. The prologue goes into the
        // handshake hash, which nothing checks in message 1; the first tag arrives in message 2.
        const std::string f =
            outcome_chain([&] { noise_initiate(dial_direct_tcp("127.0.0.1:" + std::to_string(port)), kSecretA, std::nullopt); });
        EXPECT_EQ(f, handshake_failure_text() + ": noise: decryption failed");
        peer.get();
    }
}

TEST_F(SessionTest, HostileClientsAreRefusedWithinTheDeadline) {
    struct Case {
        const char* name;
        std::string bytes;  // sent raw, then the client closes (or stays silent)
        bool stay_silent;
        std::string expected;
    };
    // The first four bytes are a big-endian length. "GET " reads as 1,195,725,856 and \0\1\0\0 as
    // 65,536, both refused; 0x20 announces 32 bytes, of which three arrive. The explicit string
    // lengths keep the NUL bytes, which would otherwise end the literal.
    const std::vector<Case> cases = {
        {"http", "GET / HTTP/1.1\r\n\r\n", false, "invalid frame size"},
        {"zero length", std::string("\0\0\0\0", 4), false, "invalid frame size"},
        {"65536", std::string("\0\1\0\0", 4), false, "invalid frame size"},
        {"truncated", std::string("\0\0\0\x20", 4) + "abc", false, "unexpected end of stream"},
        {"half a prefix", std::string("\0\0", 2), false, "unexpected end of stream"},
        {"silence", "", true, "TCP session deadline exceeded"},
    };
    for (const Case& c : cases) {
        Listener l;
        // The kernel completes the connection from the listen queue, so connecting and sending
        // work on one thread before accept is called.
        const int fd = raw_connect(l.port);
        send_bytes(fd, c.bytes);
        // Half-closing gives the server an end of stream while fd stays open. In the silent case
        // nothing comes, and only the deadline can end the wait.
        if (!c.stay_silent) ::shutdown(fd, SHUT_WR);
        const auto start = Clock::now();
        const std::string f = outcome_chain([&] { noise_accept(l.accept(), kSecretA); });
        EXPECT_EQ(f, c.expected) << c.name;
        EXPECT_LT(Clock::now() - start, 2500ms) << c.name;
        ::close(fd);
    }
}

// A real handshake, then whatever the hostile initiator sends through `act`.
std::string serve_after_handshake(const std::function<void(Session&)>& act) {
    Listener l;
    // The initiator runs on its own thread because both sides must exchange messages to finish the
    // handshake. Only the server's outcome is returned; client.get() rethrows anything the client
    // threw.
    auto client = std::async(std::launch::async, [&] {
        Session s = noise_initiate(dial_direct_tcp(l.address()), kSecretB, public_hex(kSecretA));
        act(s);
        // Keeps the connection open a little after act returns, so that the server judges the
        // frames sent and not an early close.
        std::this_thread::sleep_for(200ms);
    });
    const std::string f = outcome_chain([&] {
        Session s = noise_accept(l.accept(), kSecretA);
        read_message_text(s);
    });
    client.get();
    return f;
}

std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST_F(SessionTest, HostileMessagesAfterTheHandshake) {
    // A message opens with a frame holding its total length in four bytes, followed by chunk
    // frames. The limit is 8,388,608: one more is refused here, while the stalling case below
    // shows that the limit itself passes.
    EXPECT_EQ(serve_after_handshake([](Session& s) { send_encrypted_frame(s, be32(8'388'609)); }), "invalid message size");
    EXPECT_EQ(serve_after_handshake([](Session& s) { send_encrypted_frame(s, be32(0)); }), "invalid message size");
    EXPECT_EQ(serve_after_handshake([](Session& s) { send_encrypted_frame(s, Bytes{0, 0, 1}); }), "invalid message header");
    EXPECT_EQ(serve_after_handshake([](Session& s) {
                  send_encrypted_frame(s, be32(3));
                  send_encrypted_frame(s, Bytes{'a', 'b', 'c', 'd'});
              }),
              "invalid chunk length");
    EXPECT_EQ(serve_after_handshake([](Session& s) {
                  send_encrypted_frame(s, be32(5));
                  send_encrypted_frame(s, Bytes{});
              }),
              "invalid chunk length");
    EXPECT_EQ(serve_after_handshake([](Session& s) {
                  // A frame under another key: its tag does not verify.
                  Bytes junk(20, 0x55);
                  // write_frame skips the cipher. Twenty bytes is also the size of a real sealed
                  // header, 4 plus a 16-byte tag, so the length gives nothing away.
                  write_frame(*s.transport, junk);
              }),
              "noise: decryption failed");
    // Stalling after announcing 8 MiB: the step deadline ends it, within the deadline.
    const auto start = Clock::now();
    EXPECT_EQ(serve_after_handshake([](Session& s) {
                  send_encrypted_frame(s, be32(8'388'608));
                  // Must outlast the 1.5 s step limit, or the closing connection would end the
                  // read first. With the 200 ms pause the client takes about 2.2 s, under the 3 s
                  // checked below.
                  std::this_thread::sleep_for(2000ms);
              }),
              "TCP session deadline exceeded");
    EXPECT_LT(Clock::now() - start, 3000ms);
}

TEST_F(SessionTest, DifferentDeviceAndWireForm) {
    {  // Another key answers: refused before message 3, in the language in force.
        Listener l;
        auto server = std::async(std::launch::async, [&] { return outcome_chain([&] { noise_accept(l.accept(), kSecretA); }); });
        // The dialler expects its own public key, while the server holds kSecretA. It leaves
        // without sending message 3, so the server reads an end of stream.
        const std::string f =
            outcome_chain([&] { noise_initiate(dial_direct_tcp(l.address()), kSecretB, public_hex(kSecretB)); });
        EXPECT_EQ(f, different_device_text());
        EXPECT_EQ(server.get(), "unexpected end of stream");
    }
    {  // Capital hex never matches, even for the right device.
        Listener l;
        auto server = std::async(std::launch::async, [&] { outcome_chain([&] { noise_accept(l.accept(), kSecretA); }); });
        std::string upper = public_hex(kSecretA);
        for (char& ch : upper) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(outcome_chain([&] { noise_initiate(dial_direct_tcp(l.address()), kSecretB, upper); }), different_device_text());
        server.get();
    }
    {  // Sizes on the wire, read by a raw listener that only records them.
        Listener l;
        auto raw = std::async(std::launch::async, [&] {
            auto t = l.accept();
            std::vector<size_t> sizes;
            // Must use the same prologue as noise_initiate, or the dialler could not decrypt
            // message 2.
            HandshakeState hs(false, crypto::decode_hex(kSecretA),
                              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kPrologue.data()), kPrologue.size()));
            Bytes f = read_frame(*t);
            sizes.push_back(f.size());
            hs.read_message(f);
            Bytes m2 = hs.write_message({});
            sizes.push_back(m2.size());
            write_frame(*t, m2);
            f = read_frame(*t);
            sizes.push_back(f.size());
            for (int i = 0; i < 3; ++i) sizes.push_back(read_frame(*t).size());
            return sizes;
        });
        Session s = noise_initiate(dial_direct_tcp(l.address()), kSecretB, public_hex(kSecretA));
        write_message_text(s, std::string(60'001, 'x'));
        // Message 3 carries the hello; the raw side's empty message 2 is an older build's.
        EXPECT_EQ(raw.get(), (std::vector<size_t>{32, 96, 64 + encode_hello(own_build()).size(), 20, 60'016, 17}));
        EXPECT_EQ(s.peer_build, std::nullopt);
        EXPECT_THROW(write_message_text(s, std::string(kMaxMessageText + 1, 'x')), Error);
    }
}

TEST_F(SessionTest, DeadlinesMoveForwardOnlyAndStopAtTheHardDeadline) {
    Listener l;
    auto server = std::async(std::launch::async, [&] {
        Session s = noise_accept(l.accept(), kSecretA);
        for (;;) {
            try {
                write_message_text(s, read_message_text(s));
                extend_session_deadline(s);
            } catch (const Error&) {
                return;
            }
        }
    });
    Session s = noise_initiate(dial_direct_tcp(l.address()), kSecretB, public_hex(kSecretA));
    const auto start = Clock::now();
    // Without extension the step deadline (1.5 s here) ends the session; with one every
    // second it lasts until the hard deadline (4 s).
    std::string f;
    for (;;) {
        try {
            write_message_text(s, "ping");
            EXPECT_EQ(read_message_text(s), "ping");
        } catch (const Error& e) {
            f = e.chain();
            break;
        }
        s.transport->extend_deadline(Clock::now() - 10s);  // never moves back
        extend_session_deadline(s);
        // One second stays below the 1.5 s step, so rounds start at about 0, 1, 2 and 3 s and the
        // one near 4 s fails.
        std::this_thread::sleep_for(1000ms);
    }
    EXPECT_EQ(f, "session deadline exceeded");
    const auto lasted = Clock::now() - start;
    // The lower bound rules out the 1.5 s step limit; the upper one rules out extensions running
    // past the hard limit.
    EXPECT_GT(lasted, 3500ms);
    EXPECT_LT(lasted, 5500ms);
    // Closing our end first makes the server's read fail, so that get can return.
    s.transport.reset();
    server.get();
}

TEST_F(SessionTest, EachSideHearsTheOthersBuild) {
    // Returns what the dialler heard, then what the acceptor heard. server.get() waits for the
    // second thread, so no handshake is running when speak_as_build changes the build.
    const auto both = [] {
        Listener l;
        auto server = std::async(std::launch::async, [&] { return noise_accept(l.accept(), kSecretA).peer_build; });
        const Session s = noise_initiate(dial_direct_tcp(l.address()), kSecretB, public_hex(kSecretA));
        return std::pair(s.peer_build, server.get());
    };
    const PeerBuild own{std::string(kProgramVersion), kStateRules};
    EXPECT_EQ(both(), std::pair(std::optional(own), std::optional(own)));
    speak_as_build(PeerBuild{"0.37.0", 1});
    EXPECT_EQ(both(), std::pair(std::optional(PeerBuild{"0.37.0", 1}), std::optional(PeerBuild{"0.37.0", 1})));
    speak_as_build(std::nullopt);
    EXPECT_EQ(both(), std::pair(std::optional<PeerBuild>(), std::optional<PeerBuild>()));
    // TearDown resets only the session times, so the build must be restored here.
    speak_as_build(own);
}

TEST(PeerBuild, HelloIsReadLeniently) {
    const auto read = [](std::string_view text) {
        return decode_hello(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    const std::optional<PeerBuild> none;
    // Values just past a limit are refused: 4294967296 is 2^32, one more than 32 bits hold, and
    // one version has 33 characters. The padded hello is refused for its size alone, as unknown
    // members are otherwise skipped.
    const std::vector<std::pair<std::string, std::optional<PeerBuild>>> cases = {
        {R"({"vantrel":"0.38.0","rules":2})", PeerBuild{"0.38.0", 2}},
        // Members a later build adds are skipped, in any order.
        {R"({"rules":7,"os":"linux","vantrel":"1.0.0-rc1","more":{"a":[1]}})", PeerBuild{"1.0.0-rc1", 7}},
        {"", none},
        {"not json", none},
        {R"({"vantrel":"0.38.0"})", none},
        {R"({"vantrel":"0.38.0","rules":-1})", none},
        {R"({"vantrel":"0.38.0","rules":1.5})", none},
        {R"({"vantrel":"0.38.0","rules":4294967296})", none},
        {R"({"vantrel":"0.38 0","rules":2})", none},
        {R"({"vantrel":"","rules":2})", none},
        {R"({"vantrel":")" + std::string(33, '1') + R"(","rules":2})", none},
        {R"({"vantrel":"0.38.0","rules":2} x)", none},
        {R"(["0.38.0",2])", none},
        {R"({"vantrel":"0.38.0","rules":2,"pad":")" + std::string(kMaxHelloBytes, 'x') + R"("})", none},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
    const PeerBuild own{std::string(kProgramVersion), kStateRules};
    EXPECT_EQ(decode_hello(encode_hello(own)), own);
    // Together with the empty text above, which reads as none, this lets a side without a build
    // round-trip as well.
    EXPECT_TRUE(encode_hello(std::nullopt).empty());
}

}  // namespace
}  // namespace vantrel::network
