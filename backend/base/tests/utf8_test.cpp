// Text from bytes that may not be UTF-8.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(Utf8Lossy, KeepsValidTextAndReplacesBrokenSequences) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
        {"\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},          // overlong
        {"\xED\xA0\x80", r + r + r},  // a surrogate is no character: each byte on its own
        {"\xE2\x82", r},              // cut short at the end
        {"\xF0\x9F\x93"
         "x",
         r + "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace vantrel
