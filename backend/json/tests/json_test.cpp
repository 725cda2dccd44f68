/*
 * Checks the JSON library from text to tree to record and back to text, along with UUIDs and UTF-8
 * validation. Reader tests go through parse_value, which throws, or parse, which keeps the broken
 * tree and its error; record tests decode into the small Pair type through one shared description.
 * Most of them are tables of input and exact expected text, so message wording and byte columns
 * are part of what is fixed here. The memory tests tie the counts and sizes worked out from the
 * text to the tree that is really built.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/reader.h"
#include "json/value_count.h"
#include "json/writer.h"
#include "testing/outcome.h"

using namespace vantrel;
using namespace vantrel::json;

namespace {

// Covers the cases a decoder must tell apart: two required fields, an optional one and a list that
// may be left out.
struct Pair {
    std::string name;
    uint32_t count = 0;
    std::optional<std::string> note;
    std::vector<uint64_t> list;
};

// The order of the fields matters: it gives the positions in the array form and the order of names
// in the "expected one of" message. The static record is built on the first call and shared
// afterwards.
const Record<Pair>& pair_record() {
    static const Record<Pair> rec{"Pair",
                                  {
                                      field("name", &Pair::name, rule::text()),
                                      field("count", &Pair::count, rule::u32()),
                                      field("note", &Pair::note, rule::optional(rule::text()), Presence::Absent),
                                      field("list", &Pair::list, rule::list(rule::u64()), Presence::Absent, Presence::Absent),
                                  }};
    return rec;
}

// The decoded record is dropped; the refusal table compares the text that comes back.
std::string read_error(std::string_view text) {
    return vantrel::testing::outcome([&] { parse_record_text(text, pair_record()); });
}

}  // namespace

TEST(CanonicalText, SortsByRenderedKeyAndKeepsArrays) {
    Value inner = Value::object();
    inner.add("d", Value::from_u64(1)).add("c", Value::from_u64(2));
    Value v = Value::object();
    v.add("b", Value::from_u64(1));
    v.add("a", Value::array().push(std::move(inner)));
    v.add("a b", Value::from_bool(true));
    // Rendered keys include their closing quote. `"a b"` and `"a"` first differ after the a, where
    // a space (0x20) sorts before a quote (0x22), so "a b" comes first. The array's contents keep
    // their order, but the object inside it is sorted too.
    EXPECT_EQ(canonical(v), R"({"a b":true,"a":[{"c":2,"d":1}],"b":1})");
    // The reply form sorts by the key text itself, so "a" comes before "a b".
    EXPECT_EQ(sorted(v), R"({"a":[{"c":2,"d":1}],"a b":true,"b":1})");
    EXPECT_EQ(compact(v), R"({"b":1,"a":[{"d":1,"c":2}],"a b":true})");
}

TEST(CanonicalText, EscapesAndRepeatedKeys) {
    Value v = Value::object();
    // The explicit length 9 counts the bytes: three control characters, 0x7f, the slash, two bytes
    // of one letter, the quote and the backslash. Of these 0x7f, the slash and the letter are
    // written raw.
    v.add("s", Value::string(std::string("\n\t\x01\x7f/\xc5\x82\"\\", 9)));
    v.add("k", Value::from_u64(1));
    v.add("k", Value::from_u64(2));
    v.add("ab", Value::object());
    v.add("abc", Value::array());
    // A repeated key keeps its last value here, k being 2, while the indented form below writes
    // both in the order they were added. "ab" precedes "abc" because its closing quote sorts
    // before c.
    EXPECT_EQ(canonical(v), "{\"ab\":{},\"abc\":[],\"k\":2,\"s\":\"\\n\\t\\u0001\x7f/\xc5\x82\\\"\\\\\"}");
    EXPECT_EQ(indented(v),
              "{\n  \"s\": \"\\n\\t\\u0001\x7f/\xc5\x82\\\"\\\\\",\n  \"k\": 1,\n  \"k\": 2,\n"
              "  \"ab\": {},\n  \"abc\": []\n}");
}

// The class follows from the text. A whole number is U64 if it fits, I64 if negative, and F64 once
// it leaves those ranges, as 18446744073709551616 (one past the largest U64) does. "-0" is F64
// since integers have no negative zero, and a fraction or exponent gives F64 even for a whole
// value, which is then written with ".0".
TEST(Numbers, IntegerClassesAndFloatTexts) {
    struct Case {
        const char* text;
        Type type;
        const char* written;
    } cases[] = {
        {"0", Type::U64, "0"},
        {"18446744073709551615", Type::U64, "18446744073709551615"},
        {"-9223372036854775808", Type::I64, "-9223372036854775808"},
        {"-1", Type::I64, "-1"},
        {"-0", Type::F64, "-0.0"},
        {"18446744073709551616", Type::F64, "1.8446744073709552e19"},
        {"7.0", Type::F64, "7.0"},
        {"1e3", Type::F64, "1000.0"},
        {"1.5e-7", Type::F64, "1.5e-7"},
        {"0.001", Type::F64, "0.001"},
        {"1e300", Type::F64, "1e300"},
    };
    for (const auto& c : cases) {
        Value v = parse_value(c.text);
        EXPECT_EQ(v.type, c.type) << c.text;
        EXPECT_EQ(compact(v), c.written) << c.text;
    }
}

TEST(Reader, SyntaxMessagesAndPositions) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected ident at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
    };
    for (const auto& c : cases) {
        try {
            parse_value(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
    // The two escapes are a surrogate pair and must join into one code point, U+1F600, written as
    // four UTF-8 bytes. The last case above shows the first half alone being refused.
    EXPECT_EQ(parse_value("\"\\ud83d\\ude00\"").str, "\xF0\x9F\x98\x80");
}

// The default budget of 128 allows 127 open lists, so the 128th bracket is the one refused, at
// column 128.
TEST(Reader, DepthBudget) {
    std::string ok(127, '['), deep(128, '[');
    ok += std::string(127, ']');
    deep += std::string(128, ']');
    EXPECT_NO_THROW(parse_value(ok));
    try {
        parse_value(deep);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "recursion limit exceeded at line 1 column 128");
    }
    // Session messages use a budget of 127.
    EXPECT_THROW(parse_value(ok, 127), Error);
    // A hostile depth fails fast without exhausting the stack.
    std::string hostile(1000000, '[');
    EXPECT_THROW(parse_value(hostile), Error);
}

// The count includes the root and the containers but not the keys. In the fifth case that is the
// root, the list, 1, the inner list, 2, 3, the empty object and the string: 8. Brackets and commas
// inside that string must not count, and in the last case the escaped backslash must not hide the
// closing quote.
TEST(Reader, EachListGetsItsRoomAtOnceAndTheCountOfValues) {
    struct Case {
        const char* text;
        size_t values;
    } cases[] = {
        {"0", 1},
        {"[]", 1},
        {"{}", 1},
        {"[0,0,0]", 4},
        {"{\"a\":[1,[2,3],{}],\"b\":\"]],[,\\\"{\"}", 8},
        {" [ [ ] , [ 1 , 2 ] ] ", 5},
        {"[\"\\\\\",1]", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_values(c.text), c.values) << c.text;
        const Value v = parse_value(c.text);
        // Every list holds exactly its room: nothing was grown past it.
        std::vector<const Value*> open{&v};
        // Walks the tree with its own stack; the order of the visit doesn't matter, as each node
        // is checked by itself.
        while (!open.empty()) {
            const Value* x = open.back();
            open.pop_back();
            EXPECT_EQ(x->items.capacity(), x->items.size()) << c.text;
            EXPECT_EQ(x->members.capacity(), x->members.size()) << c.text;
            for (const Value& i : x->items) open.push_back(&i);
            for (const Member& m : x->members) open.push_back(&m.value);
        }
    }
    // Broken texts read as before: the first error, the tree up to it.
    for (const char* broken : {"[1,2", "[1,,2]", "{\"a\":[1,2}", "[\"a,b", "]]]", "[[[1],[2]", "{\"a\" [1,2]}"}) {
        const Document d = parse(broken);
        EXPECT_TRUE(d.error) << broken;
        // The result isn't compared: on a broken text the call just has to return.
        count_values(broken);
    }
    const Document d = parse("{\"a\":[1,2,3}");
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->message, "expected `,` or `]`");
    ASSERT_EQ(d.root.members.size(), 1u);
    EXPECT_TRUE(d.root.members[0].value.truncated);
    // Three numbers and the Invalid marker where reading stopped. The enclosing object keeps the
    // member whose list was cut short.
    EXPECT_EQ(d.root.members[0].value.items.size(), 4u);
}

// What the tree of a text takes, by walking it: each list's block, each string's heap, in the
// allocator's blocks (the request and an 8-byte header, in 16 bytes).
size_t tree_bytes(const Value& v) {
    // A request of 24 bytes takes 32 with its header, one of 25 takes 48, and an empty list takes
    // nothing.
    const auto block = [](size_t n) { return n ? (n + 8 + 15) / 16 * 16 : 0; };
    // Up to 15 characters live inside the string object and cost no heap. A capacity of 40 needs
    // 41 bytes with the terminator, so 64 from the allocator.
    const auto heap = [&](const std::string& s) { return s.capacity() > 15 ? block(s.capacity() + 1) : 0; };
    // The node's own sizeof is left out: a child is already counted in its parent's block, and the
    // caller adds it for the root.
    size_t bytes = block(v.items.capacity() * sizeof(Value)) + block(v.members.capacity() * sizeof(Member)) + heap(v.str);
    for (const Value& i : v.items) bytes += tree_bytes(i);
    for (const Member& m : v.members) bytes += heap(m.key) + tree_bytes(m.value);
    return bytes;
}

// tree_size works from the text alone and must never come out below what the tree takes. The texts
// include a 16-character string, the first length that no longer fits inside the string object.
TEST(Reader, TheSizeOfATreeIsKnownBeforeItIsRead) {
    // Values are small: the number kinds share a slot, a member's own fields its value's padding.
    EXPECT_LE(sizeof(Value), 104u);
    // The 32 bytes are about what the key string needs, so the member's other fields have to fit
    // in the value's padding.
    EXPECT_LE(sizeof(Member), sizeof(Value) + 32);
    const std::string long_text(40, 'x');
    const std::vector<std::string> texts = {
        "0", "[]", "[0,0,0]", "{\"a\":1,\"b\":[true,null]}", "\"short\"", "[\"" + long_text + "\"]", "[\"0123456789abcdef\"]",
        "{\"" + long_text + "\":\"" + long_text + "\"}",
        // Escapes stand for less text than they take.
        "[\"\\u00e9\\n\\\"" + long_text + "\"]", "[[[1,2],[3]],{\"k\":{\"j\":[]}}]", " [ 1 , { \"a\" : [ \"]\" , \"}\" ] } ] "};
    for (const std::string& text : texts) {
        const Value v = parse_value(text);
        const size_t walked = sizeof(Value) + tree_bytes(v);
        EXPECT_GE(tree_size(text), walked) << text;
        // Exact but for the room escapes leave in their strings.
        if (text.find('\\') == std::string::npos) {
            // An escape takes more bytes in the text than in the string, so with one present the
            // size may be too high but not too low.
            EXPECT_EQ(tree_size(text), walked) << text;
        }
    }
}

// Code that copied a Value as sizeof(Value) raw bytes would also overwrite the padding, and with
// it key_valid and key_end of the member around it.
TEST(Reader, AMembersValueIsReplacedWithoutItsOwnFields) {
    // The member's own fields sit in its value's tail padding: assigning, moving or swapping the
    // value leaves them.
    Member m;
    m.key = "k";
    m.key_valid = false;
    m.key_end = 77;
    Value v = Value::from_u64(3);
    v.truncated = true;
    m.value = v;
    m.value = Value::string(std::string(40, 's'));
    Value w = Value::array();
    w.push(Value::from_bool(true));
    // After the swap m.value is the list with one item. `copy` is taken from that state before its
    // own value is replaced, so copying a whole member is checked as well.
    std::swap(m.value, w);
    Member copy = m;
    copy.value = v;
    for (const Member* x : {&m, &copy}) {
        EXPECT_FALSE(x->key_valid);
        EXPECT_EQ(x->key_end, 77u);
        EXPECT_EQ(x->key, "k");
    }
    EXPECT_EQ(m.value.items.size(), 1u);
    EXPECT_TRUE(copy.value.truncated);
}

// Object keys may come in any order, while the array form goes by the declared order and may stop
// early when the fields left over can be absent.
TEST(Records, ObjectAndArrayForms) {
    Pair a = parse_record_text(R"({"count":3,"name":"x","list":[1,2]})", pair_record());
    EXPECT_EQ(a.name, "x");
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.list.size(), 2u);
    Pair b = parse_record_text(R"( ["x", 3, null] )", pair_record());
    EXPECT_EQ(b.name, "x");
    EXPECT_FALSE(b.note.has_value());
    Pair c = parse_record_text(R"({"n\u0061me":"y","count":0,"note":null})", pair_record());
    EXPECT_EQ(c.name, "y");
}

// The column shows when a problem is noticed: a repeated key at the end of its second name, a
// missing field at the closing brace, a wrong scalar at its last byte, and a wrong list just
// before its bracket. 4294967296 is one past the largest u32 and so an invalid value, while 7.0 is
// an invalid type although it is whole. The one-element array is refused because `count` is
// required.
TEST(Records, RefusalMessages) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","count":1,"Name":1})",
         "unknown field `Name`, expected one of `name`, `count`, `note`, `list` at line 1 column 28"},
        {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
        {R"({"count":1})", "missing field `name` at line 1 column 11"},
        {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":[1],"count":1})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"name":"a","count":7.0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":7e0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 23"},
        {R"(["a"])", "invalid length 1, expected struct Pair with 4 elements at line 1 column 5"},
        {R"(["a",1,null,[],5])", "trailing characters at line 1 column 16"},
        {R"("a")", "invalid type: string \"a\", expected struct Pair at line 1 column 3"},
        {R"({"name":"a","count":1} {})", "trailing characters at line 1 column 24"},
        {R"({"name":"a","count":1,"list":[1,"x"]})", "invalid type: string \"x\", expected u64 at line 1 column 35"},
        // Semantic problems before a syntax error are reported first, as a streaming reader would.
        {R"({"name":"a","name" oops)", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","count":1,"list":[1,)", "EOF while parsing a value at line 1 column 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// A buffered decoder works on a tree without its text, so its messages carry no position. The
// wording differs too: null is a "unit value", and the five-element array, "trailing characters"
// in the table above, is a wrong length here.
TEST(Records, BufferedModeDescribesNullAsUnitValue) {
    Value v = parse_value(R"({"name":null,"count":1})");
    Decoder d = Decoder::buffered();
    try {
        read_record(d, v, pair_record());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "invalid type: unit value, expected a string");
    }
    Value arr = parse_value(R"(["a",1,null,[],5])");
    try {
        read_record(d, arr, pair_record());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "invalid length 5, expected 4 elements in sequence");
    }
}

TEST(Uuids, FourFormsAndRefusals) {
    const std::string canonical_form = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    // Hyphenated, plain, braced and urn forms are read, with hex digits in either case, and
    // written back as lower case with hyphens.
    for (const char* text :
         {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
          "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})
        EXPECT_EQ(Uuid::parse(text).str(), canonical_form) << text;
    // The digits may be upper case but the urn prefix may not, and a leading space isn't skipped.
    // The last text has 31 digits, one too few.
    for (const char* text : {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "67e55044-10b1-426f-9247", "", "67e5504410b1426f9247bb680e5fe0c"}) {
        std::string why = Uuid::parse_error(text);
        EXPECT_FALSE(why.empty()) << text;
    }
    EXPECT_EQ(Uuid::parse_error("abc"), "invalid length: expected length 32 for simple format, found 3");
    EXPECT_EQ(Uuid::parse_error("67e55044-10b1-426f-9247"), "invalid group count: expected 5, found 4");
    Uuid r = Uuid::random_v4();
    // Index 14 is the version digit: eight digits, a hyphen, four digits and a hyphen come before
    // it.
    EXPECT_EQ(r.str()[14], '4');
    EXPECT_NE(r, Uuid::random_v4());
}

// Offsets 0 to 19 put the sequence at each place within an eight-byte step, after zero, one or two
// whole steps of ASCII.
TEST(Utf8, BadBytesFoundAtEveryOffsetOfALongAsciiRun) {
    // The check skips ASCII eight bytes at a time; a bad or cut sequence anywhere is still found.
    const std::string bad[] = {"\x80", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"};
    // The zero byte is built by count, since a plain "\0" literal would give an empty string.
    const std::string good[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x93\xbb", std::string(1, '\0')};
    for (size_t at = 0; at < 20; ++at) {
        const std::string head(at, 'a'), tail(11, 'z');
        for (const std::string& b : bad) {
            EXPECT_FALSE(valid_utf8(head + b + tail)) << at;
            // Without the tail the bad bytes end the text, so a cut sequence must be noticed there
            // without reading on.
            EXPECT_FALSE(valid_utf8(head + b)) << at;
        }
        for (const std::string& g : good) EXPECT_TRUE(valid_utf8(head + g + tail + g)) << at;
    }
    EXPECT_TRUE(valid_utf8(""));
}

// The batch call must give ids as good as the single one: right version and variant, readable
// back, and no two alike.
TEST(Uuids, ManyRandomIdsAtOnce) {
    std::vector<Uuid> ids(300);
    Uuid::random_v4(ids.data(), ids.size());
    for (const Uuid& id : ids) {
        EXPECT_EQ(id.str()[14], '4');
        // Index 19 opens the fourth group; 8, 9, a and b are the digits whose top two bits are 10,
        // the variant of random ids.
        EXPECT_NE(std::string("89ab").find(id.str()[19]), std::string::npos);
        EXPECT_EQ(Uuid::parse(id.str()), id);
    }
    // Sorting brings equal ids side by side, which adjacent_find needs, as it compares neighbours
    // only.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}
