// ASCII-only letter case.
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_upper("abc-xyz ąé\xFF"), "ABC-XYZ ąé\xFF");
    EXPECT_EQ(ascii_lower("ABC-XYZ ĄÉ\xFF@[`{"), "abc-xyz ĄÉ\xFF@[`{");
}

TEST(AsciiCase, EqualIgnoringAsciiCase) {
    EXPECT_TRUE(ascii_iequal("Charset", "CHARSET"));
    EXPECT_TRUE(ascii_iequal("", ""));
    EXPECT_FALSE(ascii_iequal("ą", "Ą"));  // only ASCII letters fold
    EXPECT_FALSE(ascii_iequal("ab", "abc"));
    EXPECT_FALSE(ascii_iequal("@", "`"));  // neighbours of the letter ranges stay apart
}

}  // namespace
}  // namespace vantrel
