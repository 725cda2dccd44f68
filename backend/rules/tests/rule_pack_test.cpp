/*
 * Tests the reading and writing of rule packs, signed packs and rule sources. Texts go through the
 * JSON text reader and the reader for already parsed values, and exact messages are compared,
 * columns included, so wording and the point of failure are both part of the contract. Written
 * forms (compact, pretty, canonical and value) are compared with literal text, with the generic
 * envelope writers and with Python, then read back. The readers and writers judge shape and type,
 * not the rules of a valid export: recipes with an empty grouping pass through them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/signed.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rules/rule_pack.h"
#include "rules/rule_source.h"
#include "testing/outcome.h"
#include "testing/python.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// Left without its closing brace so that members can be appended. It is 69 characters long, so
// whatever a row adds starts at column 70, which explains the columns expected below.
const std::string kMinimal = R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter")";

// The extra text has to begin with its own comma. Without it the result is the smallest pack the
// object form accepts.
std::string json_pack(const std::string& extra = "") { return kMinimal + extra + "}"; }

std::string json_outcome(const std::string& text) {
    return vantrel::testing::outcome([&] { (void)read_rule_pack_json(text); });
}

// The same text read as buffered content (no positions, the buffered value rules).
std::string content_outcome(const std::string& text) {
    // Parsing happens inside the callable too, so a syntax error would also show up here as an
    // outcome. The table below parses beforehand to keep the two apart.
    return vantrel::testing::outcome([&] { (void)read_rule_pack_content(json::parse_value(text)); });
}

std::string source_outcome(const std::string& text) {
    return vantrel::testing::outcome([&] { (void)read_rule_source_json(text); });
}

// The names stand in declaration order, which is also the order of elements when a pack is written
// as an array.
const std::string kRulePackKeys =
    "expected one of `format`, `id`, `name`, `presentation`, `logging`, `reference_format`, `field`, `version`, "
    "`role`, `reference_program`, `based_on`, `filter`, `scoring`, `requirements`, `exports`";

const std::string kRoleNames = "expected one of `hunter`, `activator`, `participant`";

}  // namespace

// Structs can be read from an object or from an array, and the array form is stricter. An object
// may leave out reference_program and based_on, while an array has to reach based_on, its eleventh
// element; filter and what follows may be cut off. In the same way a filter array needs start_utc
// and end_utc, and a scoring array needs multiplier, although objects may omit them.
TEST(RulePackJson, TextAndBufferedMessages) {
    struct Case {
        // Printed with both comparisons, so it names the row but not which of the two readers
        // differed; the expected text shows that by its position.
        const char* what;
        std::string text;
        // The column, counted from 1, is where reading stopped. For an unknown or duplicate key it
        // is the key's closing quote: in the "id twice" row the comma is at 70 and "id" takes 71
        // to 74. For a missing field it is the closing brace, since absence is known only at the
        // end of the object.
        std::string in_text;     // read from JSON text
        // Mostly the same message without its position, but some rules differ. A null is called
        // "unit value", a surplus element gives the full length instead of "trailing characters",
        // and {"hunter":{}} is accepted as a role though the text reader refuses it.
        // 18446744073709551616, one beyond u64, becomes a floating point number in both readers
        // but is printed in two ways.
        std::string in_content;  // read from a parsed value
    };
    const std::string range_pack = json_pack(R"(,"field":{"adif":"A","label":"L","values":{"range":)");
    // Wraps a range in the values of an otherwise complete field, so the outcome depends on the
    // range alone.
    auto range = [&](const std::string& r) {
        // The three braces close values, field and the pack. The range text starts at column 121,
        // so in "[5]" the closing bracket is at 123, the column expected for a range that is too
        // short.
        return kMinimal + R"(,"field":{"adif":"A","label":"L","values":{"range":)" + r + "}}}";
    };
    // "invalid length" names the index of the first required element that is absent, not the
    // number given. The array of three has format, id and name; the next four elements may be
    // missing, so the reader gets as far as version at index 7 and reports length 7. Numeric rows
    // use the first value outside the type: 4294967296 for u32 and 65536 for u16. A range of [9,1]
    // is read without complaint, because the order of its bounds is not the reader's concern.
    const std::vector<Case> cases = {
        {"minimal", json_pack(), "ok", "ok"},
        {"array of three", R"(["corbisk/2","a","A"])",
         "invalid length 7, expected struct RulePack with 15 elements at line 1 column 21",
         "invalid length 7, expected struct RulePack with 15 elements"},
        {"array of sixteen", R"(["f","a","A",null,null,null,null,1,"hunter",null,null,{},null,null,[],5])",
         "trailing characters at line 1 column 71", "invalid length 16, expected 15 elements in sequence"},
        {"array up to based_on", R"(["f","a","A",null,null,null,null,1,"hunter",null,null])", "ok", "ok"},
        {"array stopping before based_on", R"(["f","a","A",null,null,null,null,1,"hunter",null])",
         "invalid length 10, expected struct RulePack with 15 elements at line 1 column 49",
         "invalid length 10, expected struct RulePack with 15 elements"},
        {"key in other case", R"({"Format":"corbisk/2"})", "unknown field `Format`, " + kRulePackKeys + " at line 1 column 9",
         "unknown field `Format`, " + kRulePackKeys},
        {"id twice", json_pack(R"(,"id":"b")"), "duplicate field `id` at line 1 column 74", "duplicate field `id`"},
        {"missing role", R"({"format":"f","id":"a","name":"A","version":1})", "missing field `role` at line 1 column 46",
         "missing field `role`"},
        {"role capitalised", R"({"role":"Hunter"})", "unknown variant `Hunter`, " + kRoleNames + " at line 1 column 16",
         "unknown variant `Hunter`, " + kRoleNames},
        {"role as an object", json_pack().substr(0, json_pack().size() - 9) + R"({"hunter":null}})", "ok", "ok"},
        {"role as a number", R"({"role":5})", "expected value at line 1 column 9",
         "invalid type: integer `5`, expected string or map"},
        {"role as an empty object", R"({"role":{}})", "expected value at line 1 column 10",
         "invalid value: map, expected map with a single key"},
        {"role with an empty map under the name", R"({"format":"f","id":"a","name":"A","version":1,"role":{"hunter":{}}})",
         "invalid type: map, expected unit at line 1 column 63", "ok"},
        {"role with two names", R"({"role":{"hunter":null,"activator":null}})", "expected value at line 1 column 22",
         "invalid value: map, expected map with a single key"},
        {"role with a number under the name", R"({"role":{"hunter":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 19", "invalid type: integer `1`, expected unit"},
        {"version with a fraction", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14",
         "invalid type: floating point `1.0`, expected u32"},
        {"negative version", R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13",
         "invalid value: integer `-1`, expected u32"},
        {"version beyond u32", R"({"version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21",
         "invalid value: integer `4294967296`, expected u32"},
        {"minimum score beyond u64", json_pack(R"(,"requirements":{"minimum_score":18446744073709551616})"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 122",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"dxcc beyond u16", json_pack(R"(,"filter":{"dxcc":[65536]})"),
         "invalid value: integer `65536`, expected u16 at line 1 column 93", "invalid value: integer `65536`, expected u16"},
        {"filter as null", json_pack(R"(,"filter":null)"), "invalid type: null, expected struct Filter at line 1 column 83",
         "invalid type: unit value, expected struct Filter"},
        {"exports as null", json_pack(R"(,"exports":null)"), "invalid type: null, expected a sequence at line 1 column 84",
         "invalid type: unit value, expected a sequence"},
        {"presentation as null", json_pack(R"(,"presentation":null)"), "ok", "ok"},
        {"notes as null", json_pack(R"(,"presentation":{"unit":"u","icon":"i","notes":null})"),
         "invalid type: null, expected a sequence at line 1 column 120", "invalid type: unit value, expected a sequence"},
        {"description as null", json_pack(R"(,"presentation":{"unit":"u","icon":"i","description":null})"),
         "invalid type: null, expected a string at line 1 column 126", "invalid type: unit value, expected a string"},
        {"range of one", range("[5]"), "invalid length 1, expected an array of length 2 at line 1 column 123",
         "invalid length 1, expected an array of length 2"},
        {"range of three", range("[1,2,3]"), "trailing characters at line 1 column 126",
         "invalid length 3, expected 2 elements in sequence"},
        {"range of the wrong order", range("[9,1]"), "ok", "ok"},
        {"range as null", range("null"), "ok", "ok"},
        {"range with a negative bound", range("[-1,2]"), "invalid value: integer `-1`, expected u32 at line 1 column 123",
         "invalid value: integer `-1`, expected u32"},
        {"counted field of two values", json_pack(R"(,"field":["A","L"])"),
         "invalid length 2, expected struct CountedField with 4 elements at line 1 column 87",
         "invalid length 2, expected struct CountedField with 4 elements"},
        {"filter array of three", json_pack(R"(,"filter":[true,[],[]])"),
         "invalid length 3, expected struct Filter with 7 elements at line 1 column 91",
         "invalid length 3, expected struct Filter with 7 elements"},
        {"filter array of five", json_pack(R"(,"filter":[true,[],[],null,null])"), "ok", "ok"},
        {"scoring array [5, []]", json_pack(R"(,"scoring":[5,[]])"),
         "invalid length 2, expected struct Scoring with 3 elements at line 1 column 86",
         "invalid length 2, expected struct Scoring with 3 elements"},
        {"scoring array [5, [], null]", json_pack(R"(,"scoring":[5,[],null])"), "ok", "ok"},
        {"scoring key Points", json_pack(R"(,"scoring":{"Points":1})"),
         "unknown field `Points`, expected one of `points`, `unique_by`, `multiplier` at line 1 column 89",
         "unknown field `Points`, expected one of `points`, `unique_by`, `multiplier`"},
        {"requirements array [0]", json_pack(R"(,"requirements":[0])"), "ok", "ok"},
        {"logging key in camel case", json_pack(R"(,"logging":{"contestId":"x"})"),
         "unknown field `contestId`, expected `contest_id` or `exchange_label` at line 1 column 92",
         "unknown field `contestId`, expected `contest_id` or `exchange_label`"},
        {"logging array of three", json_pack(R"(,"logging":["c",null,5])"), "trailing characters at line 1 column 91",
         "invalid length 3, expected 2 elements in sequence"},
        {"recipe format ADIF", json_pack(R"(,"exports":[{"id":"x","name":"X","format":"ADIF","group_by":[]}])"),
         "unknown variant `ADIF`, expected `adif` at line 1 column 117", "unknown variant `ADIF`, expected `adif`"},
        {"recipe description", json_pack(R"(,"exports":[{"id":"x","name":"X","format":"adif","group_by":[],"description":""}])"),
         "unknown field `description`, expected one of `id`, `name`, `format`, `group_by`, `required_fields` at line 1 "
         "column 145",
         "unknown field `description`, expected one of `id`, `name`, `format`, `group_by`, `required_fields`"},
        {"recipe without group_by", json_pack(R"(,"exports":[{"id":"x","name":"X","format":"adif"}])"),
         "missing field `group_by` at line 1 column 118", "missing field `group_by`"},
        {"recipe array of four", json_pack(R"(,"exports":[["x","X","adif",["station_call"]]])"), "ok", "ok"},
        {"recipe array of three", json_pack(R"(,"exports":[["x","X","adif"]])"),
         "invalid length 3, expected struct ExportRule with 5 elements at line 1 column 97",
         "invalid length 3, expected struct ExportRule with 5 elements"},
        {"grouping unknown", json_pack(R"(,"exports":[["x","X","adif",["band"]]])"),
         "unknown variant `band`, expected one of `station_call`, `utc_date`, `local_reference`, `activity` at line 1 "
         "column 104",
         "unknown variant `band`, expected one of `station_call`, `utc_date`, `local_reference`, `activity`"},
        {"syntax error after a duplicate", json_pack(R"(,"id":"b",)"), "duplicate field `id` at line 1 column 74", "(parse)"},
    };
    // Both readers see the same text, so a change that affects one of them shows up as a
    // difference in one column of the table.
    for (const Case& c : cases) {
        EXPECT_EQ(json_outcome(c.text), c.in_text) << c.what;
        std::string buffered;
        try {
            (void)json::parse_value(c.text);
            // Reached once the text has parsed, so what comes back is the judgement of the pack
            // reader on a well-formed value.
            buffered = content_outcome(c.text);
        } catch (const Error&) {
            // The text reader can stop at a bad key before it meets a later syntax error, but a
            // value has to be parsed whole first. The last row shows this: a duplicate key in one
            // case, "(parse)" in the other.
            buffered = "(parse)";
        }
        EXPECT_EQ(buffered, c.in_content) << c.what;
    }
}

// Fixes which absent parts are left out and which are written as null or empty. That choice
// changes the canonical bytes, and with them digests and signatures, so altering it would break
// packs that are already signed.
TEST(RulePackWriting, OmissionsAndForms) {
    const RulePack minimal = read_rule_pack_json(json_pack());
    // Absent reference_program and based_on are written as null, whereas presentation, field,
    // scoring and exports disappear. The filter is written even when nothing is set, but without
    // confirmed_only and credit, which appear further down once they have values.
    EXPECT_EQ(write_rule_pack_compact(minimal),
              R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter","reference_program":null,)"
              R"("based_on":null,"filter":{"bands":[],"modes":[],"start_utc":null,"end_utc":null}})");
    // Canonical text sorts its keys, so based_on comes first and version last. The tail compared
    // below has 12 characters: 9 for the quoted key, then the colon, the digit and the brace.
    const std::string canonical = to_canonical_json(minimal);
    EXPECT_EQ(canonical.rfind(R"({"based_on":null,)", 0), 0u);
    EXPECT_EQ(canonical.substr(canonical.size() - 12), R"("version":1})");
    const std::string pretty = write_rule_pack_pretty(minimal);
    // The pretty form ends at the brace, with no newline after it.
    EXPECT_EQ(pretty.back(), '}');
    // Nesting is indented by two spaces a level, and an empty array stays on one line.
    EXPECT_NE(pretty.find("\n  \"filter\": {\n    \"bands\": [],\n"), std::string::npos);

    RulePack p = minimal;
    // Once a presentation exists, its empty description and notes are written out, unlike the
    // absent presentation above.
    p.presentation = Presentation{"u", "i", "", {}};
    // FieldValues without content gives {}, and the unset fourth member is left out. Scoring
    // behaves differently: its unset multiplier is written as null.
    p.field = CountedField{"A", "L", FieldValues{}, std::nullopt};
    p.filter.confirmed_only = true;
    p.filter.credit = {Channel::Qrz, Channel::Card};
    p.scoring = Scoring{5, {}, std::nullopt};
    p.exports = {ExportRule{"adif", "ADIF", OutputFormat::Adif, {}, {}}};
    // Mixes what JSON must escape (newline, quotes, control byte 0x1f) with what may stay as it is
    // (é and the slash). The check further down expects é as its two UTF-8 bytes, c3 a9.
    p.name = "line\nfeed \"é\" / \x1f";
    const std::string compact = write_rule_pack_compact(p);
    EXPECT_NE(compact.find(R"("presentation":{"unit":"u","icon":"i","description":"","notes":[]})"), std::string::npos);
    EXPECT_NE(compact.find(R"("field":{"adif":"A","label":"L","values":{}})"), std::string::npos);
    EXPECT_NE(compact.find(R"("filter":{"confirmed_only":true,"bands":[],"modes":[],"start_utc":null,"end_utc":null,)"
                           R"("credit":["qrz","card"]})"),
              std::string::npos);
    EXPECT_NE(compact.find(R"("scoring":{"points":5,"unique_by":[],"multiplier":null})"), std::string::npos);
    EXPECT_NE(compact.find(R"("exports":[{"id":"adif","name":"ADIF","format":"adif","group_by":[],"required_fields":[]}])"),
              std::string::npos);
    EXPECT_NE(compact.find("\"name\":\"line\\nfeed \\\"\xc3\xa9\\\" / \\u001f\""), std::string::npos);
    // A newline straight after the brackets, with no comma, shows that notes is the last member of
    // the presentation.
    EXPECT_NE(write_rule_pack_pretty(p).find("\"notes\": []\n"), std::string::npos);
    // The value form is ordered by key at every depth.
    EXPECT_EQ(json::compact(rule_pack_to_value(p)), to_canonical_json(p));
    // Read back from each text form, the package is the same.
    EXPECT_EQ(read_rule_pack_json(compact), p);
    // Layout and key order have no effect on reading, so the pretty and canonical texts give back
    // an equal pack as well.
    EXPECT_EQ(read_rule_pack_json(write_rule_pack_pretty(p)), p);
    EXPECT_EQ(read_rule_pack_json(to_canonical_json(p)), p);
    // The digest is taken over the canonical text, not over the form in which a pack happened to
    // be stored.
    EXPECT_EQ(rule_pack_digest(p), crypto::sha256_hex(to_canonical_json(p)));
}

// The rule pack functions have to agree byte for byte with the generic envelope writers in crypto,
// since a signed pack may be written through either.
TEST(RulePackWriting, SignedFormsMatchTheEnvelopeWriters) {
    // "k" and "g" are not a real key and signature; reading and writing treat both as plain
    // strings.
    SignedRulePack s{read_rule_pack_json(json_pack(R"(,"filter":{"bands":["20m"]})")), "k", "g"};
    EXPECT_EQ(write_signed_rule_pack_canonical(s), crypto::write_signed_canonical(s));
    EXPECT_EQ(write_signed_rule_pack_compact(s), crypto::write_signed_compact(s));
    EXPECT_EQ(write_signed_rule_pack_pretty(s), crypto::write_signed_pretty(s));
    EXPECT_EQ(signed_rule_pack_to_value(s), crypto::signed_to_value(s));
    EXPECT_EQ(read_signed_rule_pack_json(write_signed_rule_pack_compact(s)), s);
    // A null is refused for the envelope as a whole, before any member is looked for.
    EXPECT_EQ(vantrel::testing::outcome([] { (void)read_signed_rule_pack_content(json::parse_value("null")); }),
              "invalid type: null, expected struct Signed");
    // Column 10 is the end of the empty body. The body is read as it is met, so its missing format
    // is reported before the unknown version key that follows.
    EXPECT_EQ(vantrel::testing::outcome([] { (void)read_signed_rule_pack_json(R"({"body":{},"version":1})"); }),
              "missing field `format` at line 1 column 10");
}

// The kind decides how the other members are read but may come after them, so those members are
// held until the object ends. Errors about kind itself appear at once: a second "kind" is reported
// at its own closing quote, column 21. Errors about held members carry the column of the closing
// brace: in {"kind":"yaml","text":5} the number is at 23, but the message says 24.
TEST(RuleSource, ReadingRules) {
    const std::string body = json_pack();
    // This envelope is 108 characters: 8 before the body, 70 for the body and 30 after it. With 24
    // characters in front and a closing brace, the row lacking a publisher ends at column 133; the
    // array with one value ends at 10 + 108 + 1 = 119.
    const std::string pack = R"({"body":)" + body + R"(,"signer":"k","signature":"g"})";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Held members follow the buffered value rules, so {"hunter":{}} passes as a role here even
    // though the input is text. In array form the first element is the kind and is not counted:
    // ["yaml","x","y"] has length 2 where 1 is expected. In the deep row the brackets start at
    // column 34, and column 160 is the 127th of them; with the enclosing object that makes level
    // 128, which is refused before the unknown name "deep" is judged.
    const std::vector<Case> cases = {
        {"kind after text", R"({"text":"x","kind":"yaml"})", "ok"},
        {"empty text", R"({"kind":"yaml","text":""})", "ok"},
        {"no text", R"({"kind":"yaml"})", "missing field `text` at line 1 column 15"},
        {"no kind", R"({"text":"x"})", "missing field `kind` at line 1 column 12"},
        {"kind YAML", R"({"kind":"YAML","text":"x"})", "unknown variant `YAML`, expected `yaml` or `signed` at line 1 column 14"},
        {"kind a number", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {"kind twice", R"({"kind":"yaml","kind":"yaml"})", "duplicate field `kind` at line 1 column 21"},
        {"yaml with publisher", R"({"kind":"yaml","text":"x","publisher":"p"})",
         "unknown field `publisher`, expected `text` at line 1 column 42"},
        {"yaml with pack", R"({"kind":"yaml","pack":{}})", "unknown field `pack`, expected `text` at line 1 column 25"},
        {"text twice", R"({"kind":"yaml","text":"x","text":"y"})", "duplicate field `text` at line 1 column 37"},
        {"text a number", R"({"kind":"yaml","text":5})", "invalid type: integer `5`, expected a string at line 1 column 24"},
        {"signed without members", R"({"kind":"signed"})", "missing field `pack` at line 1 column 17"},
        {"signed without publisher", R"({"kind":"signed","pack":)" + pack + "}",
         "missing field `publisher` at line 1 column 133"},
        {"signed with text", R"({"kind":"signed","text":"x"})",
         "unknown field `text`, expected `pack` or `publisher` at line 1 column 28"},
        {"pack as null", R"({"kind":"signed","pack":null,"publisher":"p"})",
         "invalid type: null, expected struct Signed at line 1 column 45"},
        {"pack with version", R"({"kind":"signed","pack":{"version":1},"publisher":"p"})",
         "unknown field `version`, expected one of `body`, `signer`, `signature` at line 1 column 54"},
        {"pack with an empty map as a name's payload",
         R"({"publisher":"p","pack":{"signer":"k","signature":"g","body":)" + json_pack().substr(0, json_pack().size() - 9) +
             R"({"hunter":{}}}},"kind":"signed"})",
         "ok"},
        {"not an object", "5", "invalid type: integer `5`, expected internally tagged enum RuleSource at line 1 column 1"},
        {"array yaml", R"(["yaml","x"])", "ok"},
        {"array yaml too long", R"(["yaml","x","y"])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
        {"array yaml too short", R"(["yaml"])",
         "invalid length 0, expected struct variant RuleSource::Yaml with 1 element at line 1 column 8"},
        {"array signed too short", R"(["signed",{}])", "missing field `body` at line 1 column 13"},
        {"array signed of one", R"(["signed",)" + pack + "]",
         "invalid length 1, expected struct variant RuleSource::Signed with 2 elements at line 1 column 119"},
        {"empty array", "[]", "missing field `kind` at line 1 column 2"},
        {"pack array of two", R"(["signed",[{"format":"f","id":"a","name":"A","version":1,"role":"hunter"},"k"],"p"])",
         "invalid length 2, expected struct Signed with 3 elements at line 1 column 83"},
        {"pack array of four", R"(["signed",[{"format":"f","id":"a","name":"A","version":1,"role":"hunter"},"k","g","x"],"p"])",
         "invalid length 4, expected 3 elements in sequence at line 1 column 91"},
        {"signed array of three values",
         R"(["signed",[{"format":"f","id":"a","name":"A","version":1,"role":"hunter"},"k","g"],"p",1])",
         "invalid length 3, expected 2 elements in sequence at line 1 column 89"},
        {"a member nesting 129 arrays",
         R"({"kind":"yaml","text":"x","deep":)" + std::string(129, '[') + std::string(129, ']') + "}",
         "recursion limit exceeded at line 1 column 160"},
        {"a syntax error after a bad kind", R"({"kind":"x",)",
         "unknown variant `x`, expected `yaml` or `signed` at line 1 column 11"},
        {"a syntax error before the kind", R"({"text":"x" "kind":"yaml"})", "expected `,` or `}` at line 1 column 13"},
    };
    // A row runs through the text reader alone; the buffered reader is checked once below.
    for (const Case& c : cases) EXPECT_EQ(source_outcome(c.text), c.expected) << c.what;

    // Buffered (the request decoder): the same rules, no positions.
    EXPECT_EQ(vantrel::testing::outcome([] { (void)read_rule_source_content(json::parse_value(R"({"kind":"yaml","text":5})")); }),
              "invalid type: integer `5`, expected a string");
}

// For a YAML source the compact and canonical forms are the same text, because kind and text are
// already in alphabetical order. The signed source is where the two differ.
TEST(RuleSource, WrittenForms) {
    const SignedRulePack pack{read_rule_pack_json(json_pack()), "k", "g"};
    const RuleSource yaml_source = YamlSource{"format: x\n"};
    const RuleSource signed_source = SignedSource{pack, "p"};
    EXPECT_EQ(write_rule_source_compact(yaml_source), R"({"kind":"yaml","text":"format: x\n"})");
    EXPECT_EQ(write_rule_source_canonical(yaml_source), R"({"kind":"yaml","text":"format: x\n"})");
    const std::string canonical = write_rule_source_canonical(signed_source);
    EXPECT_EQ(canonical, R"({"kind":"signed","pack":)" + crypto::write_signed_canonical(pack) + R"(,"publisher":"p"})");
    // Sorted keys put signature before signer, as "a" precedes "e" at the first letter that
    // differs. The compact form keeps the member order of the struct, so there the signer comes
    // first.
    EXPECT_LT(canonical.find("\"signature\""), canonical.find("\"signer\""));
    const std::string compact = write_rule_source_compact(signed_source);
    EXPECT_LT(compact.find("\"signer\""), compact.find("\"signature\""));
    EXPECT_EQ(compact.rfind(R"({"kind":"signed","pack":{"body":{"format")", 0), 0u);
    EXPECT_EQ(write_rule_source_pretty(signed_source).rfind("{\n  \"kind\": \"signed\",\n  \"pack\": {\n    \"body\": {\n", 0),
              0u);
    // Reading back must also restore the alternative held by the source, here a SignedSource with
    // its pack and publisher.
    EXPECT_EQ(read_rule_source_json(compact), signed_source);
    EXPECT_EQ(read_rule_source_json(write_rule_source_pretty(signed_source)), signed_source);
}

// Two documents that differ in syntax, key order and struct form must give equal packs and the
// same canonical bytes, so that a digest depends on the content and not on how it was typed.
TEST(RulePackDocuments, CanonicalTextIndependentOfSpelling) {
    // Gathers spellings the YAML reader has to level out: a tag for the role, a quoted key, a
    // hexadecimal version, a capitalised True, flow and block collections, and an alias. *r
    // repeats the whole recipe, so the pack holds two equal exports with the same id; the reader
    // accepts that.
    const std::string yaml = R"(role: !activator
"name": 'Parks'
version: 0x1
id: parks
format: corbisk/2
filter:
  modes: [CW]
  confirmed_only: True
  bands: ["20m"]
exports:
  - &r {group_by: [station_call], format: adif, name: ADIF, id: adif}
  - *r
)";
    // The role is a map with one name, the counterpart of the YAML tag. The second export is an
    // array with its required_fields given as [], which has to equal the first export, where that
    // member is absent.
    const std::string json = R"({"format":"corbisk/2","id":"parks","name":"Parks","version":1,"role":{"activator":null},)"
                             R"("filter":{"confirmed_only":true,"bands":["20m"],"modes":["CW"]},"exports":[)"
                             R"({"id":"adif","name":"ADIF","format":"adif","group_by":["station_call"]},)"
                             R"(["adif","ADIF","adif",["station_call"],[]]]})";
    const RulePack from_yaml = read_rule_pack_yaml(yaml);
    EXPECT_EQ(from_yaml, read_rule_pack_json(json));
    EXPECT_EQ(to_canonical_json(from_yaml), to_canonical_json(read_rule_pack_json(json)));
    // Python's canonical dump of the value form gives the same bytes.
    const std::string python = vantrel::testing::run_python(
        "import json, sys\n"
        "v = json.load(sys.stdin)\n"
        "sys.stdout.write(json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False))\n",
        json::compact(rule_pack_to_value(from_yaml)));
    // Python starts from the value form and sorts the keys itself, which makes this a check of the
    // canonical rules by a separate implementation.
    EXPECT_EQ(python, to_canonical_json(from_yaml));
}
