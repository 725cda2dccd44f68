/*
 * Checks key derivation, fingerprints, key parsing and pairing codes against fixed vectors and
 * against Python libraries. For the Python comparisons a test sends its inputs as lines of text
 * and reads the answers back in the same order, so both sides must walk the same list. Running
 * them needs an interpreter with PyNaCl and cryptography. Error cases compare exact messages,
 * which pins down which check runs first.
 */
#include "crypto/keys.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "base/error.h"
#include "python_support.h"
#include "testing/outcome.h"

namespace vantrel::crypto {
namespace {

using vantrel::testing::outcome;

using testing::run_python;

const std::string kRfcSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
const std::string kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string upper(std::string s) {
    // toupper needs a value that fits unsigned char, so the cast avoids passing a negative one.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Keys, PublicKeyOfRfc8032Secret) {
    EXPECT_EQ(public_key_of_secret(kRfcSecret), kRfcPublic);
    EXPECT_EQ(public_key_of_secret(upper(kRfcSecret)), kRfcPublic);
    EXPECT_EQ(public_key_of_secret("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108"),
              "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
}

TEST(Keys, FingerprintIsHeadOfDigestOfKeyBytes) {
    EXPECT_EQ(key_fingerprint(kRfcPublic), "21fe31dfa154a261626bf854");
    EXPECT_EQ(key_fingerprint(upper(kRfcPublic)), "21fe31dfa154a261626bf854");
    const PublicKey bytes = parse_public_key(kRfcPublic);
    // 24 hex digits are the first 12 bytes of the digest. It is taken over the 32 decoded bytes,
    // not the 64 characters of text, which is why the capitals above give the same fingerprint and
    // the next line must differ.
    EXPECT_EQ(key_fingerprint(kRfcPublic), sha256_hex(bytes).substr(0, 24));
    EXPECT_NE(key_fingerprint(kRfcPublic), sha256_hex(kRfcPublic).substr(0, 24));
    EXPECT_EQ(outcome([] { key_fingerprint("abc"); }), "Odd number of digits");
}

TEST(Keys, ParsePublicKeyRefusesCapitalsAndWrongLengthFirst) {
    std::string with_g = kRfcPublic;
    with_g[10] = 'g';
    // The pair g and G shows the order of checks: a capital is refused with the general message
    // before digits are examined, while a lower-case g gets as far as the digit check.
    std::string with_cap_g = kRfcPublic;
    with_cap_g[10] = 'G';
    std::string with_space = kRfcPublic;
    with_space[63] = ' ';
    struct Case {
        std::string text, error;
    };
    // Also the answer for 63 characters, where plain hex decoding would report an odd number of
    // digits, so the length must be tested before decoding.
    const std::string lowercase = "public key must be lowercase hex of 32 bytes";
    const Case cases[] = {
        {kRfcPublic, ""},
        {upper(kRfcPublic), lowercase},
        {with_g, "Invalid character 'g' at position 10"},
        {with_cap_g, lowercase},
        {with_space, "Invalid character ' ' at position 63"},
        {kRfcPublic.substr(0, 63), lowercase},
        {kRfcPublic + "0", lowercase},
        {"", lowercase},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(to_hex(parse_public_key(c.text)), c.text);
        } else {
            EXPECT_EQ(outcome([&] { parse_public_key(c.text); }), c.error) << c.text;
        }
    }
}

TEST(Keys, SecretDecodingErrors) {
    std::string with_x = kRfcSecret;
    with_x[1] = 'x';
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {kRfcSecret.substr(0, 63), "Odd number of digits"},
        {kRfcSecret.substr(0, 62), "Invalid string length"},
        {kRfcSecret + "00", "Invalid string length"},
        {with_x, "Invalid character 'x' at position 1"},
    };
    for (const Case& c : cases) {
        // All three functions that take a secret must refuse it with the same message.
        EXPECT_EQ(outcome([&] { public_key_of_secret(c.text); }), c.error);
        EXPECT_EQ(outcome([&] { parse_secret_key(c.text); }), c.error);
        EXPECT_EQ(outcome([&] { x25519_public_key_of_secret(c.text); }), c.error);
    }
    const SecretBuffer secret = parse_secret_key(upper(kRfcSecret));
    EXPECT_EQ(to_hex(secret.data(), secret.size()), kRfcSecret);
}

TEST(Keys, RandomSecretsAndPublicKeysAgreeWithPyNaCl) {
    const SecretBuffer a = random_secret_hex();
    const SecretBuffer b = random_secret_hex();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a.view(), b.view());
    for (char c : a.view()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

    const std::string zero(64, '0');
    std::vector<std::string> secrets = {zero, kRfcSecret, std::string(a.view()), std::string(b.view())};
    std::string input;
    // One secret per line; the script splits on white space and prints two keys for each.
    for (const auto& s : secrets) input += s + "\n";
    const std::string out = run_python(R"(
import sys, nacl.signing
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization
raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
for line in sys.stdin.read().split():
    seed = bytes.fromhex(line)
    print(nacl.signing.SigningKey(seed).verify_key.encode().hex(),
          X25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(*raw).hex())
)",
                                       input);
    std::istringstream lines(out);
    for (const auto& s : secrets) {
        std::string ed, x;
        // If the script printed too little, the strings stay empty and the comparisons fail.
        lines >> ed >> x;
        EXPECT_EQ(public_key_of_secret(s), ed);
        EXPECT_EQ(x25519_public_key_of_secret(s), x);
    }
    EXPECT_EQ(public_key_of_secret(zero), "3b6006dbf057a41ff79e0b5bae86e6955c6de6908e43f5af2daf8d97a7493949");
}

TEST(Keys, PairingCheckCodeAgreesWithHashlib) {
    std::vector<std::vector<uint8_t>> inputs = {{}};
    // The product reaches 59 * 7 = 413, which the cast wraps modulo 256 to 157.
    for (uint8_t i = 0; i < 60; ++i) inputs.push_back({i, static_cast<uint8_t>(i * 7), 0xff});
    std::string input;
    // A dash stands for the empty input, since split() would drop a blank line and shift the later
    // answers.
    for (const auto& bytes : inputs) input += (bytes.empty() ? "-" : to_hex(bytes)) + "\n";
    const std::string out = run_python(R"(
import sys, hashlib
for line in sys.stdin.read().split():
    data = b"" if line == "-" else bytes.fromhex(line)
    n = int.from_bytes(hashlib.sha256(b"vantrel/pairing/1" + data).digest()[:4], "big")
    print("%06d" % (n % 1000000))
)",
                                       input);
    std::istringstream lines(out);
    bool saw_leading_zero = false;
    for (const auto& bytes : inputs) {
        std::string expected;
        lines >> expected;
        const std::string code = pairing_check_code(bytes);
        EXPECT_EQ(code, expected);
        EXPECT_EQ(code.size(), 6u);
        // A code below 100000 shows that zero padding is kept: 42 must come out as 000042.
        saw_leading_zero = saw_leading_zero || code[0] == '0';
    }
    // Guards the test itself: without such a sample the padding would go unchecked.
    EXPECT_TRUE(saw_leading_zero) << "no input below 100000 among the samples";
    EXPECT_EQ(pairing_check_code({}), pairing_check_code({}));
}

}  // namespace
}  // namespace vantrel::crypto
