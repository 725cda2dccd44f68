// The committed code-page tables against known points of the WHATWG tables.
#include <gtest/gtest.h>

#include "adif/code_pages.h"

namespace vantrel::adif {
namespace {

// Looks up a page by its label, decodes one byte with it and compares the UTF-8 result, then
// counts the unmapped entries of whole pages. A byte without a mapping makes the decoding return
// no text at all, while 0x98 in windows-1250 is mapped, to the control character U+0098.
TEST(CodePages, KnownBytes) {
    struct Case {
        const char* label;
        unsigned char byte;
        const char* text;  // nullptr: unmapped
    };
    const Case cases[] = {
        {"windows-1250", 0xA3, "Ł"},        {"windows-1250", 0x9F, "ź"},        {"windows-1250", 0x98, "\xC2\x98"},
        {"iso-8859-2", 0xA3, "Ł"},          {"iso-8859-2", 0xBF, "ż"},          {"windows-1252", 0x80, "€"},
        {"windows-1252", 0x81, "\xC2\x81"}, {"windows-1251", 0x98, "\xC2\x98"}, {"windows-1251", 0xC0, "А"},
        {"windows-1257", 0xA1, nullptr},    {"windows-1257", 0xA5, nullptr},    {"windows-1257", 0xC0, "Ą"},
    };
    for (const Case& c : cases) {
        const UpperHalf* page = code_page(c.label);
        ASSERT_NE(page, nullptr) << c.label;
        const std::optional<std::string> text = decode_code_page(std::string(1, static_cast<char>(c.byte)), *page);
        if (c.text) EXPECT_EQ(text, std::string(c.text)) << c.label << " " << int(c.byte);
        else EXPECT_EQ(text, std::nullopt) << c.label << " " << int(c.byte);
    }
    // Only windows-1257 leaves bytes unmapped, and only these two.
    for (const char* label : {"iso-8859-2", "windows-1250", "windows-1251", "windows-1252", "windows-1257"}) {
        int unmapped = 0;
        // A zero entry marks an unmapped byte, and each comparison adds 1 or 0.
        for (char32_t c : *code_page(label)) unmapped += c == 0;
        EXPECT_EQ(unmapped, std::string(label) == "windows-1257" ? 2 : 0) << label;
    }
    // Labels match by exact case, so a caller must lower-case them first.
    EXPECT_EQ(code_page("Windows-1250"), nullptr);
}

}  // namespace
}  // namespace vantrel::adif
