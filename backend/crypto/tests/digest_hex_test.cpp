// The digest texts of the log: only 64 lower-case hex characters name a digest.
#include "crypto/digest_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace vantrel::crypto {
namespace {

TEST(DigestHex, OnlySixtyFourLowerCaseDigitsNameADigest) {
    const std::string text = digest_hex(sha256("abc"));
    EXPECT_EQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // ASSERT, not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(parse_digest(text));
    EXPECT_EQ(*parse_digest(text), sha256("abc"));
    EXPECT_EQ(read_digest(text), sha256("abc"));

    std::string upper = text;
    upper[0] = 'B';
    // Besides the empty text, these are a capital in an otherwise good digest, 63 and 65 digits,
    // and three texts of the right length with non-hex characters: a g, a space, and dashes.
    const std::vector<std::string> refused = {
        "", upper, text.substr(1), text + "0", text.substr(0, 63) + "g", text.substr(0, 62) + " 0", std::string(64, '-')};
    for (const std::string& t : refused) {
        EXPECT_FALSE(parse_digest(t)) << t;
        try {
            read_digest(t);
            // Reached only if read_digest returned, since a refusal must throw.
            ADD_FAILURE() << t;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid digest `" + t + "`");
        }
    }
}

}  // namespace
}  // namespace vantrel::crypto
