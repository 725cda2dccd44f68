#include "model/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "base/utf8.h"

namespace vantrel::model {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, static_cast<uint32_t>(c));
    return out;
}

// ICU's White_Space property is the reference for every code point.
TEST(UnicodeWhitespace, MatchesIcuProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool expected = u_isUWhiteSpace(static_cast<UChar32>(c));
        ASSERT_EQ(is_unicode_whitespace(c), expected) << std::hex << static_cast<uint32_t>(c);
        // Trimming removes a white-space character at either end and keeps any other one.
        const std::string s = utf8(c) + "x" + utf8(c);
        ASSERT_EQ(trim_unicode_whitespace(s), expected ? std::string("x") : s) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(UnicodeWhitespace, Trim) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\u3000\u00A0 a b \u2028\u0085", "a b"},
        {"a", "a"},
        {"\xE3\x80", "\xE3\x80"},  // a cut-off U+3000 is not white space
        {" \xC2", "\xC2"},
        {"\x80 x \x80", "\x80 x \x80"},  // stray continuation bytes stay
        {"\xC2\xA0\xC2\xA0x", "x"},
        {"x\xF0\x9F\x98\x80 ", "x\xF0\x9F\x98\x80"},
        {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space is not a space
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Locator, CaseByPosition) {
    EXPECT_EQ(locator_case(" jo91ab "), "JO91ab");
    EXPECT_EQ(locator_case("KO02MD"), "KO02md");
    EXPECT_EQ(locator_case("jo91ABCD"), "JO91abCD");
    EXPECT_EQ(locator_case("jo91ab12cd"), "JO91ab12cd");
    EXPECT_EQ(locator_case("ab12CDEFGHIJKL"), "AB12cdEFghIJkl");
    // Positions count characters, not bytes.
    EXPECT_EQ(locator_case("ąa12BC"), "ąA12bc");
}

}  // namespace
}  // namespace vantrel::model
