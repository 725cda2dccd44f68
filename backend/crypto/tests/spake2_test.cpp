/*
 * Checks the key derivation and the SPAKE2 exchange against fixed vectors and against a live
 * Python peer. In an exchange each side is built from the same code and the same pair of
 * identities, gives its message through outbound() and turns the other side's message into the key
 * with finish(). Messages, scalars and keys are compared as lower-case hex through unhex and
 * hex_of. The last cases cover refused messages and codes that do not match.
 */
#include "crypto/spake2.h"

#include <gtest/gtest.h>

#include <sstream>

#include "crypto/tests/python_support.h"
#include "testing/outcome.h"

namespace vantrel::crypto {
namespace {

constexpr std::string_view kIdA = "vantrel-joiner-v1";
constexpr std::string_view kIdB = "vantrel-host-v1";

// Reads two digits at a time; an odd last digit is dropped, and std::stoi throws on a pair that
// does not begin with a hex digit.
std::vector<uint8_t> unhex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string hex_of(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first: 0xa5 gives a, then 5.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string hex_of(const SecretBuffer& key) { return hex_of(std::span<const uint8_t>(key.data(), key.size())); }

TEST(Hkdf, Rfc5869FirstCase) {
    const auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const auto salt = unhex("000102030405060708090a0b0c");
    const std::string info = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
    // 42 bytes is more than one 32-byte SHA-256 output, so the expansion has to chain a second
    // block and cut it short.
    EXPECT_EQ(hex_of(hkdf_sha256(salt, ikm, info, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Messages and keys that python-spake2 0.8 gives for fixed entropy (its scalars written here
// little-endian), with this program's identities.
TEST(Spake2, MatchesPythonSpake2Vectors) {
    struct Case {
        std::string_view code, scalar_a, scalar_b, message_a, message_b, key;
    };
    const Case cases[] = {
        {"12345678", "73e67adf40e50c8cb86d56f1b32cdbf6466477a29f106e9a04093eefbbc9700b",
         "d527055874ebe9d259add6d50ba5e2942debffcebaeded458b4f88b6c6652f02",
         "419781ae68a1af64d54782718cf3474ef70357b5677a7fd8a48adf2e6462362272",
         "424daec8a9f880ff665b14572ad5848d596277c17f27baabc8750c2e4389dec8a1",
         "968ce932d4c37034d31f44eda97d8537d0eada9f12cf09799aae12cbaee2c83b"},
        {"00000000", "73e67adf40e50c8cb86d56f1b32cdbf6466477a29f106e9a04093eefbbc9700b",
         "d527055874ebe9d259add6d50ba5e2942debffcebaeded458b4f88b6c6652f02",
         "41db87e5cf73c782e105661f0877f63a32c7b3b76312965dd44b5d6a7175e9207f",
         "42a69afe78c4d61196effc741663c23682de101d1ab867cdeab44b465b1d5059d0",
         "abd3a5a2899eb057666e70bfa9569696a90702f2fadfae05ed1ae3e15b4e3746"},
    };
    for (const Case& c : cases) {
        // Each scalar is 64 hex digits. The fixed-size spans below take exactly 32 bytes from
        // these vectors, which must outlive the constructor calls.
        const auto sa = unhex(c.scalar_a), sb = unhex(c.scalar_b);
        Spake2 a(Spake2::Side::A, c.code, kIdA, kIdB, std::span<const uint8_t, 32>(sa.data(), 32));
        Spake2 b(Spake2::Side::B, c.code, kIdA, kIdB, std::span<const uint8_t, 32>(sb.data(), 32));
        // A message is 33 bytes: a side byte, 41 or 42 in hex for A or B, then the 32-byte point.
        EXPECT_EQ(hex_of(a.outbound()), c.message_a);
        EXPECT_EQ(hex_of(b.outbound()), c.message_b);
        EXPECT_EQ(hex_of(a.finish(b.outbound())), c.key);
        // Reads a.outbound() after a has finished, so the message must stay available once the key
        // is made.
        EXPECT_EQ(hex_of(b.finish(a.outbound())), c.key);
    }
}

// Live: python-spake2 plays each side against ours with random scalars.
TEST(Spake2, AgreesWithPythonSpake2OnEitherSide) {
    // The script gets our message on its input together with the side and code, so one run can
    // both start and finish. It prints its message and its key in hex, separated by a space.
    const std::string script = R"(
import sys
from spake2 import SPAKE2_A, SPAKE2_B
side, code, inbound = sys.stdin.read().split()
cls = SPAKE2_A if side == "A" else SPAKE2_B
s = cls(code.encode(), idA=b"vantrel-joiner-v1", idB=b"vantrel-host-v1")
out = s.start()
print(out.hex(), s.finish(bytes.fromhex(inbound)).hex())
)";
    for (const auto side : {Spake2::Side::A, Spake2::Side::B}) {
        Spake2 ours(side, "04711235", kIdA, kIdB);
        // Python takes the opposite side, since two equal sides refuse each other.
        const char theirs = side == Spake2::Side::A ? 'B' : 'A';
        std::istringstream reply(testing::run_python(script, std::string(1, theirs) + " 04711235 " + hex_of(ours.outbound())));
        std::string message, key;
        reply >> message >> key;
        EXPECT_EQ(hex_of(ours.finish(unhex(message))), key);
    }
}

TEST(Spake2, RefusesBadExchanges) {
    Spake2 b(Spake2::Side::B, "12345678", kIdA, kIdB);
    Spake2 other_b(Spake2::Side::B, "12345678", kIdA, kIdB);
    // Carries the right side byte, as does off_curve, so it is the point itself that has to be
    // refused.
    std::vector<uint8_t> identity(33, 0);
    identity[0] = 'A';
    identity[1] = 1;  // the neutral element: small order
    std::vector<uint8_t> off_curve(33, 0xff);
    off_curve[0] = 'A';
    const std::vector<std::vector<uint8_t>> bad = {
        other_b.outbound(),  // same side
        identity,           off_curve, std::vector<uint8_t>(other_b.outbound().begin(), other_b.outbound().end() - 1), {},
    };
    for (const auto& inbound : bad) {
        // A new side for each message: a used one refuses everything, which would hide whether the
        // message itself was rejected.
        Spake2 fresh(Spake2::Side::B, "12345678", kIdA, kIdB);
        EXPECT_EQ(vantrel::testing::outcome([&] { fresh.finish(inbound); }), "invalid code exchange");
    }
    // Its own point sent back under the other side's byte.
    Spake2 mirrored(Spake2::Side::B, "12345678", kIdA, kIdB);
    // With the side byte changed from B to A, that byte no longer gives the reflection away; the
    // point has to be recognised as its own.
    std::vector<uint8_t> reflected = mirrored.outbound();
    reflected[0] = 'A';
    EXPECT_EQ(vantrel::testing::outcome([&] { mirrored.finish(reflected); }), "invalid code exchange");
    // A finished side takes no second message.
    Spake2 a(Spake2::Side::A, "12345678", kIdA, kIdB);
    a.finish(b.outbound());
    EXPECT_EQ(vantrel::testing::outcome([&] { a.finish(b.outbound()); }), "invalid code exchange");
}

TEST(Spake2, DifferentCodesGiveDifferentKeys) {
    Spake2 a(Spake2::Side::A, "12345678", kIdA, kIdB);
    Spake2 b(Spake2::Side::B, "12345679", kIdA, kIdB);
    // A wrong code raises no error in finish(). It shows only as unequal keys, so callers must
    // confirm the key before relying on it.
    EXPECT_NE(hex_of(a.finish(b.outbound())), hex_of(b.finish(a.outbound())));
}

}  // namespace
}  // namespace vantrel::crypto
