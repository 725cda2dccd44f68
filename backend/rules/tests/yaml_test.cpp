/*
 * Checks the YAML side at two levels. Whole packs and signed packs go through the typed readers,
 * where tests compare either the parsed values or the exact error text with its path and position.
 * Below that, `yaml::Events` is drained directly to test the alias budget and the nesting bound,
 * and the scalar parsers are called on single words. The pack builders keep the required keys on
 * fixed lines, so adding or reordering a line there shifts the positions expected throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "rules/rule_pack.h"
#include "rules/yaml_events.h"
#include "testing/outcome.h"
#include "testing/python.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// The five required keys on lines 1 to 5; `extra` starts on line 6.
std::string pack(const std::string& extra = "") {
    // `extra` has to consist of complete lines at top level, since it is joined on without any
    // indentation.
    return "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n" + extra;
}

// The package with one top-level key replaced (keys on lines 1 to 5 as above).
std::string with(const std::string& key, const std::string& value) {
    // `value` follows the colon directly, so callers supply the leading space themselves, and an
    // empty string leaves the key with no value at all.
    std::string out;
    for (const char* k : {"format", "id", "name", "version", "role"}) {
        const std::string def = std::string(k) == "format"    ? "corbisk/2"
                                : std::string(k) == "version" ? "1"
                                : std::string(k) == "role"    ? "hunter"
                                : std::string(k) == "name"    ? "A"
                                                              : "a";
        // Columns count from 1: in "version: 1" the value starts at column 10, in "role: hunter"
        // at column 7. With nothing after "role:" the reader reports column 6.
        out += std::string(k) + ":" + (key == k ? value : " " + def) + "\n";
    }
    return out;
}

// The parsed pack is discarded, so this shows just whether reading succeeded and with what
// message. Tests that look at values call the reader themselves.
std::string yaml_outcome(const std::string& text) {
    return vantrel::testing::outcome([&] { (void)read_rule_pack_yaml(text); });
}

std::string signed_outcome(const std::string& text) {
    return vantrel::testing::outcome([&] { (void)read_signed_rule_pack_yaml(text); });
}

// Every event of a text's first document, aliases replayed.
size_t drain(const std::string& text) {
    // The depth is 0 before the first event as well as after the last, hence the do-while. A start
    // raises it and an end lowers it, so [x] counts three events and a lone scalar counts one.
    yaml::Events events(text);
    size_t n = 0, depth = 0;
    do {
        yaml::Event e = events.take();
        ++n;
        if (e.is_start()) ++depth;
        if (e.is_end()) --depth;
    } while (depth > 0);
    // Reached once the first node is closed; an error thrown while taking events skips it.
    events.finish();
    return n;
}

const std::string kRoleNames = "expected one of `hunter`, `activator`, `participant`";

}  // namespace

TEST(YamlRulePack, MessagesWithPathAndPosition) {
    struct Case {
        // Printed on a mismatch, because the YAML text itself is hard to tell apart from its
        // neighbours.
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty text", "", "missing field `format`"},
        {"comments only", "# one\n# two\n", "missing field `format` at line 3 column 1"},
        {"second document", pack("---\n") + pack(), "deserializing from YAML containing more than one document is not supported"},
        {"empty second document", pack("---\n"), "deserializing from YAML containing more than one document is not supported"},
        {"document end marker", pack("...\n"), "ok"},
        {"syntax error at the end", pack("filter:\n  bands: [20m\n"),
         "did not find expected ',' or ']', while parsing a flow sequence at line 8 column 1"},
        {"unknown key before a syntax error", "format: a\nbogus: 1\nid: [\n",
         "unknown field `bogus`, expected one of `format`, `id`, `name`, `presentation`, `logging`, "
         "`reference_format`, `field`, `version`, `role`, `reference_program`, `based_on`, `filter`, `scoring`, "
         "`requirements`, `exports` at line 2 column 1"},
        {"role capitalised", "format: x\nid: a\nname: A\nversion: 1\n\n\n\n\nrole: Hunter\n",
         "role: unknown variant `Hunter`, " + kRoleNames + " at line 9 column 7"},
        {"role tag capitalised", with("role", " !Hunter"), "unknown variant `Hunter`, " + kRoleNames},
        {"role tag over a text", with("role", " !hunter x"),
         "role: invalid value: string \"x\", expected null at line 5 column 7"},
        {"role given the non-specific tag", with("role", " ! hunter"), "unknown variant `!`, " + kRoleNames},
        {"role as a sequence", with("role", " [hunter]"),
         "role: invalid type: sequence, expected a YAML tag starting with '!' at line 5 column 7"},
        {"role as a mapping", with("role", " {hunter: ~}"),
         "role: invalid type: map, expected a YAML tag starting with '!' at line 5 column 7"},
        {"role tag over a sequence", with("role", " !hunter [x]"),
         "role: invalid type: sequence, expected unit at line 5 column 7"},
        {"empty role", with("role", ""), "role: unknown variant ``, " + kRoleNames + " at line 5 column 6"},
        {"quoted version", with("version", " '3'"), "version: invalid type: string \"3\", expected u32 at line 4 column 10"},
        {"version 007", with("version", " 007"), "version: invalid type: string \"007\", expected u32 at line 4 column 10"},
        {"negative version", with("version", " -1"), "version: invalid type: integer `-1`, expected u32 at line 4 column 10"},
        {"version beyond u32", with("version", " 4294967296"),
         "version: invalid value: integer `4294967296`, expected u32 at line 4 column 10"},
        {"version beyond u64", with("version", " 18446744073709551616"),
         "version: invalid type: integer `18446744073709551616` as u128, expected u32 at line 4 column 10"},
        {"version with a fraction", with("version", " 1.5"),
         "version: invalid type: floating point `1.5`, expected u32 at line 4 column 10"},
        {"version tagged but not an integer", with("version", " !!int x"),
         "version: invalid value: string \"x\", expected an integer at line 4 column 10"},
        {"minimum score beyond u64", pack("requirements:\n  minimum_score: 18446744073709551616\n"),
         "requirements.minimum_score: invalid type: integer `18446744073709551616` as u128, expected u64 at line 7 "
         "column 18"},
        {"dxcc beyond u16", pack("filter:\n  dxcc: [65536]\n"),
         "filter.dxcc[0]: invalid value: integer `65536`, expected u16 at line 7 column 10"},
        {"yes is no boolean", pack("filter:\n  confirmed_only: yes\n"),
         "filter.confirmed_only: invalid type: string \"yes\", expected a boolean at line 7 column 19"},
        {"filter as null", pack("filter: ~\n"), "filter: invalid type: unit value, expected struct Filter at line 6 column 9"},
        {"bands as null", pack("filter:\n  bands: ~\n"),
         "filter.bands: invalid type: unit value, expected a sequence at line 7 column 10"},
        {"notes as null", pack("presentation:\n  unit: u\n  icon: i\n  notes: ~\n"),
         "presentation.notes: invalid type: unit value, expected a sequence at line 9 column 10"},
        {"scoring as a number", pack("scoring: 5\n"),
         "scoring: invalid type: integer `5`, expected struct Scoring at line 6 column 10"},
        {"scoring without points", pack("scoring:\n  unique_by: []\n"), "scoring: missing field `points` at line 7 column 3"},
        {"range of one", pack("field:\n  adif: A\n  label: L\n  values:\n    range: [5]\n"),
         "field.values.range: invalid length 1, expected an array of length 2 at line 10 column 12"},
        {"range empty", pack("field:\n  adif: A\n  label: L\n  values:\n    range: []\n"),
         "field.values.range: invalid length 0, expected an array of length 2 at line 10 column 12"},
        {"range of three", pack("field:\n  adif: A\n  label: L\n  values:\n    range: [1, 2, 3]\n"),
         "field.values.range: invalid length 3, expected sequence of 2 elements at line 10 column 12"},
        {"range item of the wrong kind", pack("field:\n  adif: A\n  label: L\n  values:\n    range: [1, x, 3]\n"),
         "field.values.range[1]: invalid type: string \"x\", expected u32 at line 10 column 16"},
        {"id twice", "id: a\nid: [1]\n", "duplicate field `id`"},
        {"bands twice", pack("filter:\n  bands: [a]\n  bands: [b]\n"), "filter: duplicate field `bands` at line 7 column 3"},
        {"merge key", pack("<<: {a: 1}\n"),
         "unknown field `<<`, expected one of `format`, `id`, `name`, `presentation`, `logging`, `reference_format`, "
         "`field`, `version`, `role`, `reference_program`, `based_on`, `filter`, `scoring`, `requirements`, `exports` "
         "at line 6 column 1"},
        {"key in other case", pack("Filter: {}\n"),
         "unknown field `Filter`, expected one of `format`, `id`, `name`, `presentation`, `logging`, "
         "`reference_format`, `field`, `version`, `role`, `reference_program`, `based_on`, `filter`, `scoring`, "
         "`requirements`, `exports` at line 6 column 1"},
        {"key that is a sequence", pack("? [a]\n: 1\n"), "invalid type: sequence, expected field identifier at line 6 column 3"},
        {"empty first recipe", pack("exports:\n  -\n"), "exports[0]: missing field `id` at line 7 column 4"},
        {"recipe format capitalised", pack("exports:\n  - {id: a, name: A, format: ADIF, group_by: []}\n"),
         "exports[0].format: unknown variant `ADIF`, expected `adif` at line 7 column 30"},
        {"recipe with a description", pack("exports:\n  - {id: a, name: A, format: adif, group_by: [], description: x}\n"),
         "exports[0]: unknown field `description`, expected one of `id`, `name`, `format`, `group_by`, "
         "`required_fields` at line 7 column 50"},
        {"recipe without group_by", pack("exports:\n  - {id: a, name: A, format: adif}\n"),
         "exports[0]: missing field `group_by` at line 7 column 5"},
        {"credit name given as an unknown tag", pack("filter:\n  credit: [lotw, !post ~]\n"),
         "filter.credit: unknown variant `post`, expected one of `card`, `lotw`, `eqsl`, `qrz`, `qsl_file` at line 7 "
         "column 11"},
        {"text under the null tag", pack("based_on: !!null x\n"), "invalid value: string \"x\", expected null"},
        {"boolean tag over a word", pack("filter:\n  confirmed_only: !!bool maybe\n"),
         "filter.confirmed_only: invalid value: string \"maybe\", expected a boolean at line 7 column 19"},
        {"record as a sequence", "[1]", "invalid type: sequence, expected struct RulePack"},
        {"unknown anchor", "format: corbisk/2\nid: *nothing\n", "unknown anchor at line 2 column 5"},
        {"alias inside its own node", pack("presentation: &p\n  unit: u\n  icon: i\n  notes: [*p]\n"),
         "unknown anchor at line 9 column 11"},
        {"fault inside an alias copy",
         "format: corbisk/2\nid: a\nname: A\nversion: &v x\nrole: hunter\n"
         "scoring: {points: *v}\n",
         "version: invalid type: string \"x\", expected u32 at line 4 column 10"},
        {"fault inside an alias copy, at its path",
         "format: corbisk/2\nid: a\nname: &n x\nversion: 1\nrole: hunter\n"
         "scoring: {points: *n}\n",
         "scoring.points: invalid type: string \"x\", expected u32 at line 3 column 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(yaml_outcome(c.text), c.expected) << c.what;
}

TEST(YamlRulePack, ValueForms) {
    // A role may be plain, quoted or given as a tag. The tag form allows nothing but null after
    // it, which is why `!hunter x` is an error in the table above.
    for (const char* role : {" hunter", " 'hunter'", " !hunter", " !hunter ~", " !hunter null", " \"hunter\""})
        EXPECT_EQ(read_rule_pack_yaml(with("role", role)).role, Role::Hunter) << role;
    EXPECT_EQ(read_rule_pack_yaml(with("role", " !activator")).role, Role::Activator);
    // The five untagged spellings are 3 in decimal, hex, octal and binary. The same digit in
    // quotes is a string and is refused.
    for (const char* version : {" 3", " +3", " 0x3", " 0o3", " 0b11", " !!int 3"})
        EXPECT_EQ(read_rule_pack_yaml(with("version", version)).version, 3u) << version;
    // A text field takes the scalar as written, whatever type it would otherwise have, so 2024, ~
    // and true remain strings and a missing value is the empty string.
    EXPECT_EQ(read_rule_pack_yaml(with("name", " 2024")).name, "2024");
    EXPECT_EQ(read_rule_pack_yaml(with("name", " ~")).name, "~");
    EXPECT_EQ(read_rule_pack_yaml(with("name", "")).name, "");
    EXPECT_EQ(read_rule_pack_yaml(with("id", " true")).id, "true");

    // For an optional text, a plain null or a missing value means absent. Quotes turn it back into
    // text, so '' is present but empty and 'null' is a four-letter string.
    EXPECT_FALSE(read_rule_pack_yaml(pack("based_on: ~\n")).based_on);
    EXPECT_FALSE(read_rule_pack_yaml(pack("based_on:\n")).based_on);
    EXPECT_EQ(read_rule_pack_yaml(pack("based_on: ''\n")).based_on, "");
    EXPECT_EQ(read_rule_pack_yaml(pack("based_on: 'null'\n")).based_on, "null");
    EXPECT_FALSE(read_rule_pack_yaml(pack("based_on: !!null NULL\n")).based_on);

    EXPECT_TRUE(read_rule_pack_yaml(pack("filter:\n  confirmed_only: True\n")).filter.confirmed_only);
    EXPECT_FALSE(read_rule_pack_yaml(pack("filter:\n  confirmed_only: FALSE\n")).filter.confirmed_only);
    // A key with nothing after it gives the default for a struct or list, whereas an explicit ~ in
    // the same place is an error in the table above. Optional members accept both `scoring: null`
    // and an empty value as absent.
    EXPECT_EQ(read_rule_pack_yaml(pack("filter:\n")).filter, Filter{});
    EXPECT_TRUE(read_rule_pack_yaml(pack("filter:\n  bands:\n")).filter.bands.empty());
    EXPECT_FALSE(read_rule_pack_yaml(pack("presentation:\n")).presentation);
    EXPECT_FALSE(read_rule_pack_yaml(pack("scoring: null\n")).scoring);
    EXPECT_TRUE(read_rule_pack_yaml(pack("exports:\n")).exports.empty());

    // Field names accept the tag form too, so `band` and `!mode ~` can be mixed in one list, and
    // their order is kept.
    const RulePack p =
        read_rule_pack_yaml(pack("field:\n  adif: A\n  label: L\n  values:\n    range: [1, 100]\n"
                                 "scoring: {points: 2, unique_by: [band, !mode ~], multiplier: !dxcc ~}\n"));
    // ASSERT is needed because the next line dereferences the optional.
    ASSERT_TRUE(p.field);
    EXPECT_EQ(p.field->values.range, (std::array<uint32_t, 2>{1, 100}));
    ASSERT_TRUE(p.scoring);
    EXPECT_EQ(p.scoring->unique_by, (std::vector<Field>{Field::Band, Field::Mode}));
    EXPECT_EQ(p.scoring->multiplier, Field::Dxcc);
    // The reader accepts `values` with none of its three forms set. That exactly one must be set
    // is a rule of `check_rule_pack`, which is not called here.
    for (const char* none : {"    range:\n", "    range: ~\n"})
        EXPECT_FALSE(
            read_rule_pack_yaml(pack(std::string("field:\n  adif: A\n  label: L\n  values:\n") + none)).field->values.range);

    // An anchored node reads the same at every alias.
    const RulePack aliased = read_rule_pack_yaml(
        pack("exports:\n  - &r {id: a, name: A, format: adif, group_by: [station_call, &g utc_date]}\n  - *r\n"
             "  - {id: b, name: B, format: adif, group_by: [*g, station_call]}\n"));
    // The anchored recipe, its alias and the third recipe make three. The size is asserted first
    // because the lines below index into the vector.
    ASSERT_EQ(aliased.exports.size(), 3u);
    EXPECT_EQ(aliased.exports[0], aliased.exports[1]);
    // `*g` replays a single item from inside the first recipe, and it comes first here, so the
    // order follows the new list and not the anchored one.
    EXPECT_EQ(aliased.exports[2].group_by, (std::vector<GroupBy>{GroupBy::UtcDate, GroupBy::StationCall}));
}

TEST(YamlRulePack, SignedPack) {
    // Indented by two spaces so that it nests under `body:`, which must come directly before it.
    const std::string body = "  format: corbisk/2\n  id: a\n  name: A\n  version: 1\n  role: hunter\n";
    // The signature comes before the body here, so the reader may not depend on the order of the
    // keys.
    const SignedRulePack p = read_signed_rule_pack_yaml("signature: s\nbody:\n" + body + "signer: k\n");
    EXPECT_EQ(p.body.id, "a");
    EXPECT_EQ(p.signer, "k");
    EXPECT_EQ(p.signature, "s");
    EXPECT_EQ(signed_outcome(""), "missing field `body`");
    // An empty `body:` is read as a record with no fields, so the complaint is about `format`
    // inside it and points just after the colon.
    EXPECT_EQ(signed_outcome("body:\nsigner: k\nsignature: s\n"), "body: missing field `format` at line 1 column 6");
    EXPECT_EQ(signed_outcome("body:\n" + body), "missing field `signer`");
    EXPECT_EQ(signed_outcome("version: 1\n"), "unknown field `version`, expected one of `body`, `signer`, `signature`");
    EXPECT_EQ(signed_outcome("x"), "invalid type: string \"x\", expected struct Signed");
    EXPECT_EQ(signed_outcome("[body]"), "invalid type: sequence, expected struct Signed");
    // The anchor sits on the key, not on the mapping below it, so `*b` yields the text "body" and
    // is a valid signer.
    EXPECT_EQ(signed_outcome("&b body:\n" + body + "signer: *b\nsignature: s\n"), "ok");
}

// The limit itself is still allowed. With 202 aliases the cost is 40400 against 100 × 404 = 40400,
// and with 203 it is 40600 against 40500, which is refused.
TEST(YamlEvents, AliasBudgetIsBoundedByDocumentSize) {
    // A node of 200 events replayed k times costs 200·k steps against 100 × (k + 204 − 2).
    auto doc = [](size_t aliases) {
        std::string text = "- &a [";
        // 198 scalars plus the start and end of the list make the 200 events.
        for (int i = 0; i < 198; ++i) text += i ? ",x" : "x";
        text += "]\n";
        for (size_t i = 0; i < aliases; ++i) text += "- *a\n";
        return text;
    };
    // The terms are the outer list's start and end, the anchored node itself, and its 202 replays.
    EXPECT_EQ(drain(doc(202)), 2 + 200 + 202 * 200u);
    EXPECT_EQ(vantrel::testing::outcome([&] { drain(doc(203)); }), "repetition limit exceeded");

    // Nested nine-way aliases are refused after bounded work.
    std::string laughs = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
    // Adds eight lines such as "b: &b [*a,*a,...]", each holding nine copies of the line before.
    // Fully expanded, the last one would hold 9^9, or 387420489, scalars, so the test can finish
    // quickly only if the budget stops the replay early.
    for (char c = 'b'; c <= 'i'; ++c) {
        const char prev = static_cast<char>(c - 1);
        laughs += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 9; ++i) laughs += std::string(i ? ",*" : "*") + prev;
        laughs += "]\n";
    }
    EXPECT_EQ(vantrel::testing::outcome([&] { drain(laughs); }), "repetition limit exceeded");
    // `a` is not a key of a rule pack, so the reader may refuse the text for that reason instead.
    // The test asks for a refusal without fixing its message.
    EXPECT_NE(yaml_outcome(laughs), "ok");
}

// Here the cost comes from one wide node instead of nested ones. The recipe is 1011 events, so
// 10000 aliases would replay about ten million, against a budget of roughly 1.1 million for a
// document of this size.
TEST(YamlEvents, ManyAliasesOfOneLargeRecipe) {
    std::string text = pack("exports:\n  - &r\n    id: r\n    name: R\n    format: adif\n    group_by:\n");
    for (int i = 0; i < 1000; ++i) text += "      - station_call\n";
    for (int i = 0; i < 10000; ++i) text += "  - *r\n";
    EXPECT_EQ(yaml_outcome(text), "repetition limit exceeded");
    // A few aliases of the same recipe stay well inside the budget.
    std::string few = pack("exports:\n  - &r {id: r, name: R, format: adif, group_by: [station_call]}\n");
    // The recipe on one line is 12 events, so 20 aliases cost 240. The result has 21 exports
    // because the anchored recipe counts too.
    for (int i = 0; i < 20; ++i) few += "  - *r\n";
    EXPECT_EQ(read_rule_pack_yaml(few).exports.size(), 21u);
}

TEST(YamlEvents, NestingPastTheBoundIsRefusedInEitherForm) {
    // The brackets sit inside the top mapping, so `flow(d)` is d + 1 levels deep.
    auto flow = [](size_t depth) { return "a: " + std::string(depth, '[') + std::string(depth, ']') + "\n"; };
    auto block = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += std::string(i, ' ') + "a:\n";
        return text + std::string(depth, ' ') + "b: 1\n";
    };
    const std::string refused = std::string(yaml::kTooDeep);
    struct Case {
        std::string text;
        std::string outcome;  // "ok", or the start of the message
    } cases[] = {
        {flow(yaml::kMaxDepth - 1), "ok"},  // the top mapping is one level
        {flow(yaml::kMaxDepth), refused + " at line 1 column "},
        {block(yaml::kMaxDepth - 1), "ok"},  // one mapping more than the keys "a" above it
        {block(yaml::kMaxDepth), refused + " at line 65 column 65"},
        // Brackets inside quotes and comments are no nesting.
        {"a: '" + std::string(5000, '[') + "' # " + std::string(5000, '{') + "\n", "ok"},
        {"a: \"" + std::string(5000, '[') + "\"\n", "ok"},
        // Deep enough to take hours if each level cost a pass over the open ones.
        {"entries: " + std::string(1'000'000, '['), refused + " at line 1 column "},
        {"- " + std::string(1'000'000, '{'), refused + " at line 1 column "},
    };
    for (const Case& c : cases) {
        // `drain` is used instead of the pack reader because keys such as `a` and `entries` would
        // be refused as unknown.
        const std::string got = vantrel::testing::outcome([&] { drain(c.text); });
        // Compares just the start of the message, since the flow cases leave the column open. The
        // minimum of two characters keeps an empty expectation from matching everything, and the
        // cut at 80 keeps million-character inputs out of the test output.
        EXPECT_EQ(got.substr(0, std::max(c.outcome.size(), size_t{2})), c.outcome) << c.text.substr(0, 80);
    }
    // Every reader built on the events refuses it with the same message.
    EXPECT_EQ(yaml_outcome(pack("filter:\n  bands: " + std::string(100, '[') + "\n")).substr(0, refused.size()), refused);
}

// The typed readers' messages rest on these readings: text that neither parser accepts, such as
// 007, is described there as a string.
TEST(YamlEvents, ScalarReadings) {
    using yaml::parse_integer;
    EXPECT_EQ(parse_integer("0x1F")->decimal(), "31");
    EXPECT_EQ(parse_integer("-0x10")->decimal(), "-16");
    // -2^63 is the last value that fits 64 signed bits; one lower moves to the 128-bit width.
    EXPECT_EQ(parse_integer("-9223372036854775808")->width, yaml::Integer::I64);
    EXPECT_EQ(parse_integer("-9223372036854775809")->width, yaml::Integer::I128);
    // 2^128 - 1 is the largest whole number accepted, and one more gives no integer.
    EXPECT_EQ(parse_integer("340282366920938463463374607431768211455")->width, yaml::Integer::U128);
    EXPECT_FALSE(parse_integer("340282366920938463463374607431768211456"));
    // A sign belongs before the base prefix, as in -0x10, and may appear once. The prefix letter
    // must be lowercase.
    EXPECT_FALSE(parse_integer("0x+1"));
    EXPECT_FALSE(parse_integer("++1"));
    EXPECT_FALSE(parse_integer("007"));
    EXPECT_FALSE(parse_integer("0X1F"));
    EXPECT_TRUE(yaml::parse_float(".5"));
    EXPECT_TRUE(yaml::parse_float("1e3"));
    // An exponent too large for a double is refused instead of becoming infinity. Infinity has to
    // be written with its dot, in upper case if desired.
    EXPECT_FALSE(yaml::parse_float("1e400"));
    EXPECT_FALSE(yaml::parse_float("inf"));
    EXPECT_TRUE(yaml::parse_float("-.INF"));
    EXPECT_FALSE(yaml::parse_float("."));
    // Beyond 128 bits a whole number is described as a floating-point number.
    EXPECT_EQ(yaml_outcome(with("version", " 3402823669209384634633746074317682114560")),
              "version: invalid type: floating point `3402823669209384600000000000000000000000.0`, expected u32 at line "
              "4 column 10");
}
