// Writing a record from the description that reads it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace vantrel;
using namespace vantrel::json;

namespace {

// The defaulted comparison is what the round-trip checks rest on: Outer's own defaulted operator==
// compares its optional and its list of Inner through it.
struct Inner {
    std::string call;
    bool confirmed = false;
    bool operator==(const Inner&) const = default;
};

enum class Colour : uint8_t { Red, Green };

// Each member stands for one kind of rule, so a kind whose writing and reading disagree shows up
// as an unequal Outer after the round trip. A member added here also needs a field in outer_record
// and a place in the expected texts below.
struct Outer {
    Uuid id;
    uint8_t small = 0;
    uint32_t mid = 0;
    uint64_t big = 0;
    size_t count = 0;
    int64_t offset = 0;
    std::optional<std::string> note;  // null when none
    std::optional<Inner> extra;       // left out when none
    std::vector<Inner> rows;
    std::vector<std::vector<std::string>> groups;
    std::optional<std::vector<Uuid>> ids;
    Colour colour = Colour::Red;  // by a reading-only rule and its own writer
    Value any;
    bool operator==(const Outer&) const = default;
};

// A function-local static is built on the first call and lives until the program ends, so the
// reference can be handed to record_rule from other records. The presence given for `confirmed`
// does not make the writer drop it: the expected texts still hold "confirmed":false.
const Record<Inner>& inner_record() {
    static const Record<Inner> rec{
        "Inner",
        {field("call", &Inner::call, rule::text()), field("confirmed", &Inner::confirmed, rule::boolean(), Presence::Absent)}};
    return rec;
}

// The positions must match the enumerators of Colour, because the reading rule casts the matched
// index to Colour and the writer indexes this list with the enumerator. Green is 1, so it is
// written as "green", and "green" is read back as index 1.
const std::vector<std::string_view> kColours = {"red", "green"};

// The order of the fields here is the order of members in the written text. `note` and `extra` are
// both optional but differ when empty: `note` is written as null, while the left_out_when
// condition on `extra` removes the member altogether.
const Record<Outer>& outer_record() {
    static const Record<Outer> rec{
        "Outer",
        {
            field("id", &Outer::id, rule::uuid()),
            field("small", &Outer::small, rule::u8()),
            field("mid", &Outer::mid, rule::u32()),
            field("big", &Outer::big, rule::u64()),
            field("count", &Outer::count, rule::usize()),
            field("offset", &Outer::offset, rule::i64()),
            field("note", &Outer::note, rule::optional(rule::text())),
            field("extra", &Outer::extra, rule::optional(record_rule(inner_record())), Presence::Absent, Presence::Absent)
                .left_out_when([](const Outer& o) { return !o.extra; }),
            field("rows", &Outer::rows, rule::list(record_rule(inner_record()))),
            field("groups", &Outer::groups, rule::list(rule::list(rule::text()))),
            field("ids", &Outer::ids, rule::optional(rule::list(rule::uuid()))),
            field(
                "colour", &Outer::colour,
                [](const Decoder& d, const Value& v) { return static_cast<Colour>(d.variant(v, kColours)); },
                [](Colour c) { return Value::string(std::string(kColours[static_cast<size_t>(c)])); }),
            field("any", &Outer::any, rule::any()),
        },
    };
    return rec;
}

// The unsigned members `small`, `mid` and `big` hold the largest value of their width, so a writer
// that narrows or goes through a double would change the text. `extra` stays empty here and is set
// only by the case that needs it.
Outer sample() {
    Outer o;
    o.id = Uuid::parse("a0000000-0000-4000-8000-000000000001");
    o.small = 255;
    o.mid = 4294967295u;
    o.big = 18446744073709551615ull;
    o.count = 7;
    // The smallest int64_t is spelled as a subtraction because 9223372036854775808 does not fit a
    // signed 64-bit literal before the minus is applied.
    o.offset = -9223372036854775807 - 1;
    o.note = "é \"quoted\"\n";
    // The second row holds only default values, which shows that an empty text and a false are
    // written out and not dropped.
    o.rows = {{"SP1ABC", true}, {"", false}};
    o.groups = {{}, {"a", "b"}};
    o.ids = std::vector<Uuid>{Uuid::parse("b0000000-0000-4000-8000-000000000002")};
    o.colour = Colour::Green;
    // `z` is added before `a` so that any sorting of keys on the way to the text would be seen.
    o.any = Value::object();
    o.any.add("z", Value::from_f64(1.5));
    o.any.add("a", Value::null());
    return o;
}

// The expected texts are put together from shared pieces, so each case spells out only the members
// that vary: `offset`, `note`, `extra`, `rows` and `ids`.
TEST(RecordWrite, WritesEachFormInDeclaredOrderAndReadsBack) {
    struct Case {
        const char* what;
        Outer value;
        std::string compact;
    };
    Outer none = sample();
    none.note.reset();
    none.ids.reset();
    none.rows.clear();
    none.offset = 5;
    Outer with_extra = sample();
    with_extra.extra = Inner{"DL0X", false};
    const std::string head =
        R"({"id":"a0000000-0000-4000-8000-000000000001","small":255,"mid":4294967295,"big":18446744073709551615,"count":7,)";
    const std::string tail = R"("groups":[[],["a","b"]],)";
    const std::vector<Case> cases = {
        {"every member", sample(),
         head + R"("offset":-9223372036854775808,"note":"é \"quoted\"\n",)" +
             R"("rows":[{"call":"SP1ABC","confirmed":true},{"call":"","confirmed":false}],)" + tail +
             R"("ids":["b0000000-0000-4000-8000-000000000002"],"colour":"green","any":{"z":1.5,"a":null}})"},
        {"none as null, a left-out member", none,
         head + R"("offset":5,"note":null,"rows":[],)" + tail + R"("ids":null,"colour":"green","any":{"z":1.5,"a":null}})"},
        {"a member written when present", with_extra,
         head + R"("offset":-9223372036854775808,"note":"é \"quoted\"\n","extra":{"call":"DL0X","confirmed":false},)" +
             R"("rows":[{"call":"SP1ABC","confirmed":true},{"call":"","confirmed":false}],)" + tail +
             R"("ids":["b0000000-0000-4000-8000-000000000002"],"colour":"green","any":{"z":1.5,"a":null}})"},
    };
    for (const Case& c : cases) {
        // compact keeps the members in the order the value holds them, so this text shows the
        // order write_record produced. Reading the same text back then proves that nothing was
        // lost, including the difference between null and a missing member.
        const std::string text = compact(write_record(outer_record(), c.value));
        EXPECT_EQ(text, c.compact) << c.what;
        EXPECT_EQ(parse_record_text(text, outer_record()), c.value) << c.what;
    }
}

// Inside a list an empty optional has to be written as null: dropping it would shorten the list,
// and the two items would read back as one.
TEST(RecordWrite, NestedRulesWriteAsTheyRead) {
    const auto rule = rule::list(rule::optional(record_rule(inner_record())));
    const std::vector<std::optional<Inner>> items = {Inner{"A", true}, std::nullopt};
    const std::string text = compact(rule.write(items));
    EXPECT_EQ(text, R"([{"call":"A","confirmed":true},null])");
    EXPECT_EQ(parse_record_text(text, rule), items);
}

TEST(RecordWrite, AFieldWithoutAWriterIsRefusedByName) {
    struct Only {
        std::string a;
    };
    // The field gets a reading function and no writing one, which is enough to build the record;
    // the refusal comes only when write_record is called.
    const Record<Only> rec{"Only", {field("a", &Only::a, [](const Decoder& d, const Value& v) { return d.text(v); })}};
    try {
        write_record(rec, Only{"x"});
        FAIL() << "written without a writer";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "`a` of struct Only is not written");
    }
}

}  // namespace
