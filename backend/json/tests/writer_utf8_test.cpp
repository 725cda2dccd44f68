/*
 * Checks how the JSON writers treat text that is not well-formed UTF-8, and that they leave
 * well-formed text alone. One table of broken sequences drives the first two tests: compact,
 * sorted and indented must replace what is broken, while canonical must throw on the same bytes.
 * The broken text is tried both as a member's key and as a string value, since both pass through
 * quoting. The last test feeds valid text to every form and reads it back.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace vantrel;
using namespace vantrel::json;

namespace {

// It has to stay above kBroken, whose entries are built from it during initialisation, which runs
// in the order of definition within a source file.
const std::string kFffd = "\xEF\xBF\xBD";

// Broken sequences inside a text and the text each reply writer makes of them.
struct Broken {
    const char* what;
    std::string bytes;
    // Already in escaped JSON form but without the outer quotes, so a quote expected in the output
    // appears here with its backslash.
    std::string replaced;
};

// The number of replacements follows the longest valid prefix: E2 82 is a good start of a
// three-byte sequence and gives one, while in E0 80 AF the second byte cannot follow E0, so each
// of the three bytes gives its own. The literal after FF is split because `a` would otherwise be
// read as another hex digit. The last entry passes its length, 12, since it contains a zero byte
// that would end a plain C string.
const Broken kBroken[] = {
    {"lone continuation", "a\x80z", "a" + kFffd + "z"},
    {"two continuations", "\xBF\x80", kFffd + kFffd},
    {"overlong slash", "\xC0\xAF", kFffd + kFffd},
    {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
    {"overlong four bytes", "\xF0\x80\x80\xAF", kFffd + kFffd + kFffd + kFffd},
    {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
    {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"never a lead",
     "\xFF"
     "a",
     kFffd + "a"},
    {"cut at the end, two", "ab\xC5", "ab" + kFffd},
    {"cut at the end, three", "ab\xE2\x82", "ab" + kFffd},
    {"cut at the end, four", "ab\xF0\x9F\x93", "ab" + kFffd},
    {"cut before ASCII", "\xE2\x82\"", kFffd + "\\\""},
    {"a peer's raw endpoint", std::string("10.0.0.1:\x00\x91\xC3", 12), "10.0.0.1:\\u0000" + kFffd + kFffd},
};

}  // namespace

TEST(WriterUtf8, ReplyFormsReplaceEachBrokenSequenceAndStayReadable) {
    for (const Broken& b : kBroken) {
        Value v = Value::object();
        v.add("note", Value::string(b.bytes));
        v.add(b.bytes, Value::from_u64(1));
        const std::string quoted = "\"" + b.replaced + "\"";
        for (const std::string& text : {compact(v), sorted(v), indented(v)}) {
            EXPECT_TRUE(valid_utf8(text)) << b.what;
            EXPECT_NE(text.find(quoted), std::string::npos) << b.what << ": " << text;
            EXPECT_NO_THROW(parse_value(text)) << b.what;
        }
        // The leading "x" shows that text already in the buffer survives, even though the first
        // quoting attempt is rolled back before the repaired one is written.
        std::string out = "x";
        append_quoted_lossy(out, b.bytes);
        EXPECT_EQ(out, "x" + quoted) << b.what;
    }
}

TEST(WriterUtf8, TheCanonicalFormRefusesBytesNoReaderAccepts) {
    // The error text depends on the interface language, which is shared state, so the test fixes
    // it before comparing messages and puts the old one back at the end.
    const Language before = interface_language();
    set_interface_language(Language::English);
    for (const Broken& b : kBroken) {
        Value value = Value::object();
        value.add("note", Value::string(b.bytes));
        Value key = Value::object();
        key.add(b.bytes, Value::from_u64(1));
        // The bad text sits two arrays down, so the refusal has to come out of the recursion and
        // not just from the top level.
        Value deep = Value::array().push(Value::array().push(Value::string(b.bytes)));
        for (const Value* v : {&value, &key, &deep}) {
            try {
                (void)canonical(*v);
                ADD_FAILURE() << b.what << " was signed";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "a text holds bytes that are not UTF-8, so it cannot be signed or hashed") << b.what;
            }
        }
        std::string out = "x";
        EXPECT_THROW(append_quoted(out, b.bytes), Error) << b.what;
    }
    set_interface_language(Language::Polish);
    std::string out;
    try {
        append_quoted(out, "\x80");
        ADD_FAILURE() << "a lone continuation was signed";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "tekst zawiera bajty spoza UTF-8, więc nie może zostać podpisany ani policzony");
    }
    set_interface_language(before);
}

// The expected text is built with append_quoted itself, so what ties it to the original bytes is
// the final read back. One member is enough, as its order cannot then differ between the sorted
// and unsorted forms.
TEST(WriterUtf8, WellFormedTextKeepsItsBytesInEveryForm) {
    // Signed events and the state hash are made of these bytes: the check must not touch them.
    const std::string texts[] = {
        "SP5ABC/P",
        "\xC5\x81\xC3\xB3\x64\xC5\xBA",          // Łódź
        "\xE2\x82\xAC\xE2\x80\x94",              // €—
        "\xF0\x9F\x93\xBB \xF4\x8F\xBF\xBF",     // 📻 and U+10FFFF
        "\xEF\xBB\xBF\xEF\xBF\xBD\xEE\x80\x80",  // BOM, U+FFFD itself, private use
        std::string("\x7F\x01\n\"\\/", 6),
    };
    for (const std::string& t : texts) {
        Value v = Value::object();
        v.add(t, Value::string(t));
        std::string quoted;
        append_quoted(quoted, t);
        std::string lossy;
        append_quoted_lossy(lossy, t);
        EXPECT_EQ(quoted, lossy);
        const std::string member = quoted + ":" + quoted;
        EXPECT_EQ(canonical(v), "{" + member + "}");
        EXPECT_EQ(compact(v), "{" + member + "}");
        EXPECT_EQ(sorted(v), "{" + member + "}");
        EXPECT_EQ(parse_value(canonical(v)).members.at(0).value.str, t);
    }
}
