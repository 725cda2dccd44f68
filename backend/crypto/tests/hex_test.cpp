/*
 * Checks the byte-level helpers against fixed values: hex and Base64 coding in both directions,
 * SHA-256 text and the storage behaviour of SecretBuffer. Many refusals are compared by their
 * exact message through outcome, so wording, position and the order of checks are part of what is
 * pinned down. The tests share no state and can run in any order.
 */
#include "crypto/hex.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/base64.h"
#include "crypto/hash.h"
#include "crypto/secret.h"
#include "base/error.h"
#include "testing/outcome.h"

namespace vantrel::crypto {
namespace {

using vantrel::testing::outcome;

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    const std::vector<uint8_t> bytes = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(to_hex(bytes), "007fabff");
    EXPECT_EQ(decode_hex("007FabFF"), bytes);
    EXPECT_TRUE(decode_hex("").empty());
}

TEST(Hex, InvalidCharacterNamesByteAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The literals need care: the escape character is split from the 0, which the hex escape would
    // otherwise swallow, and the text with a NUL passes its length, or it would stop after one
    // character. Byte 0xC3 is reported as U+00C3, whose UTF-8 form is C3 83.
    const Case cases[] = {
        {"00g0", "Invalid character 'g' at position 2"},
        {"0x", "Invalid character 'x' at position 1"},
        {"0 ", "Invalid character ' ' at position 1"},
        {std::string("0\n"), "Invalid character '\\n' at position 1"},
        {std::string("\x1b"
                     "0"),
         "Invalid character '\\u{1b}' at position 0"},
        {"'0", "Invalid character '\\'' at position 0"},
        {"\\0", "Invalid character '\\\\' at position 0"},
        {std::string("0\0", 2), "Invalid character '\\0' at position 1"},
        // A byte stands for the character of the same code point, written as UTF-8.
        {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},
        {"0\x85", "Invalid character '\\u{85}' at position 1"},
        {"123", "Odd number of digits"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { decode_hex(c.text); }), c.message) << c.text;
}

TEST(Hex, KeyDecodingChecksOddThenLengthThenDigits) {
    const std::string good(64, 'a');
    EXPECT_EQ(decode_key32(good).size(), 32u);
    // 63 z's break all three rules, and the odd count wins; 62 break two, and the length wins over
    // the digits.
    EXPECT_EQ(outcome([&] { decode_key32(std::string(63, 'z')); }), "Odd number of digits");
    EXPECT_EQ(outcome([&] { decode_key32(std::string(62, 'z')); }), "Invalid string length");
    EXPECT_EQ(outcome([&] { decode_key32(std::string(66, 'a')); }), "Invalid string length");
    EXPECT_EQ(outcome([&] { decode_key32(""); }), "Invalid string length");
    std::string bad = good;
    bad[1] = 'x';
    EXPECT_EQ(outcome([&] { decode_key32(bad); }), "Invalid character 'x' at position 1");
}

TEST(Hash, Sha256HexOfKnownInputs) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, RoundTripsAndPads) {
    struct Case {
        std::string plain, coded;
    };
    // The inputs cover lengths with remainder 0, 1 and 2 modulo 3, hence no, two and one padding
    // signs. The last pair reaches both special symbols: FB FF splits into 62, 63 and 60, giving
    // +, / and 8.
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {"\xfb\xff", "+/8="}};
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.coded);
        const auto back = base64_decode(c.coded);
        EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
        EXPECT_EQ(base64_decode_secret(c.coded).view(), c.plain);
    }
}

TEST(Base64, DecodingIsStrict) {
    // Missing or extra padding, white space, URL-safe symbols, padding inside, stray low bits.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Zm8", "Zm9v\n", " Zm9v", "Zm 9v", "-_8=", "Zg==Zm9v",
                            "Z===", "====", "Zh==", "Zm9=", "Zm8=\r\n"}) {
        EXPECT_THROW(base64_decode(bad), Error) << bad;
    }
    EXPECT_EQ(outcome([] { base64_decode("Zm-v"); }), "Invalid symbol 45, offset 2.");
    // One byte needs two symbols, so the second carries four spare bits that must be zero. The
    // symbol h is 33, binary 100001, and leaves a 1 there; 104 is its character code.
    EXPECT_EQ(outcome([] { base64_decode("Zh=="); }), "Invalid last symbol 104, offset 1.");
}

TEST(SecretBuffer, HoldsMovesAndGrows) {
    SecretBuffer a = SecretBuffer::from("secret");
    EXPECT_EQ(a.view(), "secret");
    SecretBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "secret");
    b.append(std::string(100, 'x'));  // moves to a larger allocation
    // 6 bytes of the first text plus 100 appended.
    EXPECT_EQ(b.size(), 106u);
    EXPECT_EQ(b.view().substr(0, 6), "secret");
    b.resize(3);
    EXPECT_EQ(b.view(), "sec");
    b.resize(5);
    EXPECT_EQ(b[3], 0);  // grown bytes are zero, not the old contents
    EXPECT_TRUE(b.copy().equals(b));
    b.clear();
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace vantrel::crypto
