// Answer bodies decoded by their declared charset, as browsers decode them.
#include "http/encoding.h"

#include <gtest/gtest.h>

namespace vantrel::http {
namespace {

TEST(CharsetLabel, FromTheContentType) {
    EXPECT_EQ(charset_label(""), "utf-8");
    EXPECT_EQ(charset_label("text/xml"), "utf-8");
    EXPECT_EQ(charset_label("text/xml; charset=ISO-8859-2"), "ISO-8859-2");
    EXPECT_EQ(charset_label("text/xml;foo=1; Charset=\"latin1\""), "latin1");
    EXPECT_EQ(charset_label("text/xml; charset=utf-8\x01"), "utf-8");
}

TEST(EncodingLabel, WhatwgTable) {
    EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
    EXPECT_EQ(encoding_for_label("iso-8859-1"), "windows-1252");
    EXPECT_EQ(encoding_for_label("ISO-8859-2"), "iso-8859-2");
    EXPECT_EQ(encoding_for_label("no-such"), "");
}

TEST(DecodeBody, LabelsByteOrderMarksAndReplacement) {
    EXPECT_EQ(decode_body("\xB3\xF3\xA1", "iso-8859-2"), "łóĄ");
    EXPECT_EQ(decode_body("\x80\x81", "latin1"), "€\xC2\x81");
    EXPECT_EQ(decode_body("\xEF\xBB\xBFza\xC5\x82", "iso-8859-2"), "zał") << "the mark wins over the label";
    EXPECT_EQ(decode_body(std::string("\xFF\xFE"
                                      "a\0\x42\x01",
                                      6),
                          "utf-8"),
              "ał");
    EXPECT_EQ(decode_body(std::string("\xFE\xFF\0a", 4), "latin1"), "a");
    EXPECT_EQ(decode_body("a\xFF"
                          "b",
                          "utf-8"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decode_body("\xB3", "unknown-label"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_body("", "utf-8"), "");
}

}  // namespace
}  // namespace vantrel::http
