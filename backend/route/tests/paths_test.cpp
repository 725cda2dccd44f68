/*
 * Checks what two endpoints exchange to find a direct path: sealed probes, sealed candidate lists
 * and STUN answers. For the sealed messages, one side derives a key from its own secret and the
 * other's id and seals with it, and the peer opens the bytes with the key it derived the other way
 * round. STUN parsing is first tested on datagrams built by hand, one valid form and then variants
 * with a single defect. The last test sends real requests through echo_address to a coturn process
 * that lives as long as its Coturn object.
 */
#include "route/paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "route/endpoint.h"

extern char** environ;

namespace vantrel::route {
namespace {

struct Pair {
    crypto::SecretBuffer secret_a = route_endpoint_key(std::string(64, 'a'));
    crypto::SecretBuffer secret_b = route_endpoint_key(std::string(64, 'b'));
    // The ids are computed from the secrets, and members are initialised in the order they are
    // declared, so the secrets have to stay above them.
    PathId a = endpoint_id_of(secret_a);
    PathId b = endpoint_id_of(secret_b);
};

TEST(RoutePaths, ProbesOpenOnlyWithThePairsKey) {
    Pair p;
    auto ab = path_key(p.secret_a, p.b);
    auto ba = path_key(p.secret_b, p.a);
    ASSERT_TRUE(ab && ba);
    // Each side mixes its own secret with the other's public id. Both must arrive at the same
    // bytes, or neither could open what the other sealed.
    EXPECT_EQ(0, std::memcmp(ab->data(), ba->data(), ab->size()));
    // A third endpoint also gets a valid key with b, but a different one; it is used below to show
    // that it cannot open the pair's probe.
    auto other = path_key(route_endpoint_key(std::string(64, 'c')), p.b);
    ASSERT_TRUE(other);

    Probe pong{ProbeKind::pong, p.a, p.b, 0x0102030405060708ull, "203.0.113.9:4242"};
    std::vector<uint8_t> sealed = seal_probe(pong, *ab);
    EXPECT_TRUE(is_probe(sealed));
    // Neither QUIC (fixed bit clear) nor STUN.
    EXPECT_EQ(sealed[0] & 0x40, 0);
    EXPECT_FALSE(is_stun(sealed));
    // No key is passed here: the ids can be read from the sealed bytes, so a receiver can tell
    // which pair's key to open them with.
    auto ids = probe_ids(sealed);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->first, p.a);
    EXPECT_EQ(ids->second, p.b);
    std::optional<Probe> opened = open_probe(sealed, *ba);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, ProbeKind::pong);
    EXPECT_EQ(opened->number, pong.number);
    EXPECT_EQ(opened->observed, pong.observed);

    EXPECT_FALSE(open_probe(sealed, *other));
    // One flipped bit near the start, further in or in the very last byte must make opening fail,
    // whichever field it lands in.
    for (size_t at : {size_t(3), size_t(40), size_t(80), sealed.size() - 1}) {
        std::vector<uint8_t> bad = sealed;
        bad[at] ^= 1;
        EXPECT_FALSE(open_probe(bad, *ba)) << at;
    }
    std::vector<uint8_t> big = sealed;
    // One byte over the limit is refused even though the beginning is still a genuine probe.
    big.resize(kMaxProbe + 1);
    EXPECT_FALSE(probe_ids(big));
    // Two ids of 32 bytes take 64 bytes, so a 60-byte piece cannot hold them and must be refused
    // without reading past its end.
    EXPECT_FALSE(probe_ids(std::span<const uint8_t>(sealed).first(60)));

    // An id that is no point has no key.
    PathId invalid{};
    invalid[0] = 2;
    // path_key reports an unusable peer id with an empty result, so callers have to test it before
    // they use the key.
    EXPECT_FALSE(path_key(p.secret_a, invalid));
}

TEST(RoutePaths, CandidateListsAreSealedAndBounded) {
    Pair p;
    auto ab = path_key(p.secret_a, p.b);
    auto ba = path_key(p.secret_b, p.a);
    // The second entry is no address and the last has a port above 65535; both are to be left out
    // without spoiling the rest of the list.
    std::vector<std::string> many = {"10.1.0.2:5000", "not an address", "[2001:db8::1]:7", "198.18.1.2:99999"};
    // Of the 44 entries 42 are well formed. Whatever number is passed in, the sealed body and the
    // opened list must stay within their limits.
    for (int i = 0; i < 40; ++i) many.push_back("192.0.2." + std::to_string(i) + ":4000");
    std::vector<uint8_t> body = seal_candidates(many, true, *ab);
    EXPECT_LE(body.size(), kMaxCandidateBody);
    std::optional<CandidateList> list = open_candidates(body, *ba);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->want_reply);
    ASSERT_LE(list->addresses.size(), kMaxCandidates);
    ASSERT_GE(list->addresses.size(), 3u);
    // The usable entries keep their order and close the gaps: input 2 moves to index 1 because
    // input 1 was dropped, and input 4 moves to index 2 because input 3 was dropped.
    EXPECT_EQ(list->addresses[0], "10.1.0.2:5000");
    EXPECT_EQ(list->addresses[1], "[2001:db8::1]:7");
    EXPECT_EQ(list->addresses[2], "192.0.2.0:4000");

    EXPECT_FALSE(open_candidates(body, *path_key(route_endpoint_key(std::string(64, 'c')), p.b)));
    std::vector<uint8_t> too_long(kMaxCandidateBody + 1, 0);
    EXPECT_FALSE(open_candidates(too_long, *ba));
    // An empty list is a valid message. It opens to a result without addresses, which differs from
    // the empty optional returned when opening fails.
    std::optional<CandidateList> empty = open_candidates(seal_candidates({}, false, *ab), *ba);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->want_reply);
    EXPECT_TRUE(empty->addresses.empty());
}

// A Binding success response for `transaction` carrying `attributes`.
std::vector<uint8_t> response(const StunTransaction& transaction, const std::vector<uint8_t>& attributes,
                              uint16_t type = 0x0101) {
    // The header is 20 bytes: type and length, both big-endian, the fixed cookie 0x2112A442 and
    // the 12-byte transaction id. The length counts the attributes alone, so the 12 bytes of
    // xor_v4 below are written as 0x000c.
    std::vector<uint8_t> out{
        uint8_t(type >> 8), uint8_t(type), uint8_t(attributes.size() >> 8), uint8_t(attributes.size()), 0x21, 0x12, 0xA4, 0x42};
    out.insert(out.end(), transaction.begin(), transaction.end());
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

TEST(RoutePaths, StunResponsesAreReadStrictly) {
    StunTransaction t{};
    std::vector<uint8_t> request = stun_request(t);
    ASSERT_EQ(request.size(), 20u);
    EXPECT_TRUE(is_stun(request));
    // The first 8 bytes hold type, length and cookie; the transaction id follows them.
    EXPECT_EQ(0, std::memcmp(request.data() + 8, t.data(), 12));

    // 203.0.113.9:4242 XORed with the cookie.
    const std::vector<uint8_t> xor_v4 = {
        0x00,       0x20,     0x00,       0x08,    0x00, 0x01, uint8_t((4242 ^ 0x2112) >> 8), uint8_t((4242 ^ 0x2112) & 0xff),
        203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 9 ^ 0x42};
    // An unknown attribute of 3 bytes, padded, before it.
    std::vector<uint8_t> padded = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
    // The attribute in front gives its length as 3 but takes up 4 value bytes, since attributes
    // start at multiples of four. A reader that skipped just 3 would take the padding for the
    // start of the next type.
    padded.insert(padded.end(), xor_v4.begin(), xor_v4.end());
    // Port 4242 is 0x1092, and XORed with 0x2112 it travels as 0x3180. The first address byte, 203
    // or 0xCB, becomes 0xEA with 0x21. Reading applies the same XOR again to get the original
    // values back.
    EXPECT_EQ(stun_mapped_address(response(t, xor_v4), t), "203.0.113.9:4242");
    EXPECT_EQ(stun_mapped_address(response(t, padded), t), "203.0.113.9:4242");

    StunTransaction other = t;
    other[11] ^= 1;
    std::vector<uint8_t> wrong_cookie = response(t, xor_v4);
    // Byte 7 is the last byte of the cookie.
    wrong_cookie[7] ^= 1;
    std::vector<uint8_t> wrong_length = response(t, xor_v4);
    // The length now says 16 while 12 attribute bytes follow the header.
    wrong_length[3] += 4;
    // The header length of 12 is right here, but the attribute claims 12 value bytes and just 8
    // are left, so the check has to be made per attribute as well.
    std::vector<uint8_t> truncated = response(t, {0x00, 0x20, 0x00, 0x0c, 0x00, 0x01, 0, 0, 1, 2, 3, 4});
    // Empty attributes are put in front until the attributes alone reach kMaxStun; the header then
    // takes the datagram over the limit. Its structure stays valid and the address is still at the
    // end, so size is the one reason to refuse it.
    std::vector<uint8_t> oversize = padded;
    while (oversize.size() < kMaxStun) oversize.insert(oversize.begin(), {0x80, 0x22, 0x00, 0x00});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A reference is enough because t and other outlive the array.
        const StunTransaction& transaction;
    } cases[] = {
        {"another transaction", response(t, xor_v4), other},
        {"a wrong cookie", wrong_cookie, t},
        {"an error response", response(t, xor_v4, 0x0111), t},
        {"a request", response(t, xor_v4, 0x0001), t},
        {"a length that is not the datagram's", wrong_length, t},
        {"an attribute running past the end", truncated, t},
        {"no mapped address", response(t, {0x80, 0x22, 0x00, 0x00}), t},
        {"over the size limit", response(t, oversize), t},
        {"a header only, cut", std::vector<uint8_t>(request.begin(), request.begin() + 19), t},
    };
    for (const Case& c : cases) EXPECT_FALSE(stun_mapped_address(c.bytes, c.transaction)) << c.name;

    // IPv6: XORed with the cookie and the transaction id.
    std::vector<uint8_t> v6 = {0x00, 0x20, 0x00, 0x14, 0x00, 0x02, uint8_t((7 ^ 0x2112) >> 8), uint8_t((7 ^ 0x2112) & 0xff)};
    uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8};
    address[15] = 1;
    // The 4 cookie bytes and the 12 bytes of the transaction id make the 16-byte mask for the
    // address. The port uses the first two cookie bytes, as with IPv4: 7 becomes 0x2115.
    std::vector<uint8_t> mask = {0x21, 0x12, 0xA4, 0x42};
    mask.insert(mask.end(), t.begin(), t.end());
    for (size_t i = 0; i < 16; ++i) v6.push_back(address[i] ^ mask[i]);
    EXPECT_EQ(stun_mapped_address(response(t, v6), t), "[2001:db8::1]:7");
}

// coturn as a plain STUN server on a loopback address of its own, for the length of a test.
class Coturn {
public:
    explicit Coturn(const std::string& host) {
        std::vector<std::string> args = {"turnserver",
                                         "-n",
                                         "--stun-only",
                                         "-L",
                                         host,
                                         "-p",
                                         "7842",
                                         "--no-cli",
                                         "--no-tls",
                                         "--no-dtls",
                                         "--log-file=stdout",
                                         "--simple-log",
                                         "--pidfile=/tmp/vantrel-paths-test-turn-" + std::to_string(::getpid()) + ".pid"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not be changed or destroyed before
        // the process has been spawned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output and errors go to /dev/null, which keeps the server's log out of the test output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns an error number and may leave the pid undefined on failure, so pid_
        // is reset to a value the destructor ignores.
        if (posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Coturn() {
        // The test for a positive pid matters: kill() with -1 would signal every process this user
        // may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting after the signal reaps the child and makes sure that it has gone before the
            // destructor returns.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::unlink(("/tmp/vantrel-paths-test-turn-" + std::to_string(::getpid()) + ".pid").c_str());
    }
    // Says that the process was spawned, not that it is listening yet; a caller still has to retry
    // its first request.
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Binds to port 0 so that the system picks a port, then reads the choice back into the same
// structure. The socket is closed before returning so that the caller can bind the port itself.
uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(RoutePaths, EchoFromCoturnNamesTheSocketsAddress) {
    if (::access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
    Coturn server("127.0.0.31");
    ASSERT_TRUE(server.running());
    // The port is chosen beforehand so that the expected answer is known: no address translation
    // happens on loopback, so the server must see exactly this address.
    const std::string bind = "127.0.0.1:" + std::to_string(free_udp_port());
    // The server takes a moment to listen: each attempt resends its request.
    std::optional<std::string> echoed;
    // Up to 20 attempts of one second each, ending with the first answer.
    for (int i = 0; i < 20 && !echoed; ++i) echoed = echo_address("127.0.0.31:7842", bind, std::chrono::seconds(1));
    EXPECT_EQ(echoed, bind);
    // Nothing listens on another address: no answer, no address.
    EXPECT_FALSE(echo_address("127.0.0.33:7842", "127.0.0.1:0", std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace vantrel::route
