/*
 * Runs rule packs as JSON text through the reader and then the checker, and compares the one
 * string that comes out with the exact message expected. Small builders splice raw JSON fragments
 * into an otherwise acceptable pack, so a case differs from it in just the part under test. Later
 * tests call the pattern check and the counted-value normaliser directly, without a pack around
 * them. Because the checker reports a single message, a case that breaks several rules also pins
 * which rule is tested first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "rules/rule_pack.h"
#include "rules/validate.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// A valid "corbisk/3" package with scoring; `extra` members are appended and may replace
// earlier ones only where the reader allows it, so each case spells what it changes.
std::string pack(const std::string& format, const std::string& body) {
    // `body` is pasted in unparsed right after the role, so it must be empty or start with a
    // comma, and the closing brace is added here.
    return R"({"format":")" + format + R"(","id":"club.award_2024-x","name":"A","version":1,"role":"hunter")" + body + "}";
}
// Scoring and requirements travel together because the checker refuses one without the other. The
// leading comma lets this be appended after any other fragment.
const std::string kScoring = R"(,"scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})";

// Folds both stages into one string. An `Error` thrown inside the try block gets the prefix "read:
// ", while a message returned by the checker stays bare and no message becomes "ok". No expected
// text below carries the prefix, so each of those packs must get through the reader, even when the
// checker then refuses it.
std::string outcome(const std::string& text) {
    try {
        const RulePack p = read_rule_pack_json(text);
        return check_rule_pack(p).value_or("ok");
    } catch (const Error& e) {
        return std::string("read: ") + e.what();
    }
}

// Shared by two tests: `text` is a whole JSON pack in RulesInOrder but a bare regular expression
// in Patterns. `expected` is the full message or "ok".
struct Case {
    std::string text;
    std::string expected;
};

// The unknown format corbisk/9 gives this message when a DXCC filter is present, but "unsupported
// rule format" with plain scoring. The feature check therefore has to run before the format check.
const char kV3[] = "counted fields, the DXCC filter, credited channels and the field and wpx_prefix dimensions require corbisk/3";

// `values` is a complete JSON object such as {"range":[1,5]}. `more` lands after it but still
// inside the field object, so it needs its own leading comma, as in ,"example":"11".
std::string field(const std::string& adif, const std::string& values, const std::string& more = "") {
    return R"(,"field":{"adif":")" + adif + R"(","label":"Zone","values":)" + values + more + "}";
}

// Order matters within one rule as well: the list ["A","a"] is refused for its lowercase letter,
// and ["A","A"], which passes that test, is refused as a duplicate. Moving a check can change the
// message without changing which packs are accepted.
TEST(ValidateRulePack, RulesInOrder) {
    // An export recipe alone is enough content for corbisk/2: with it the pack passes without
    // scoring, and with an empty body the same pack is "empty rule pack". Under corbisk/1 the same
    // recipe is refused.
    const std::string recipe = R"(,"exports":[{"id":"r1","name":"R","format":"adif","group_by":["station_call"]}])";
    // Limits are probed on both sides: a range may end at 100000 but not 100001, and a minimum
    // score may be 1000000000000 but not one more. Bands compare case-sensitively, so 20m with 20M
    // passes and 20m twice does not. For `based_on`, 64 hex digits pass, 62 decode to 31 bytes and
    // fail on length, and 63 fail earlier in the hex decoding, which is why that message has a
    // different wording.
    const std::vector<Case> cases = {
        {pack("corbisk/2", recipe), "ok"},
        {pack("corbisk/2", ""), "empty rule pack"},
        {pack("corbisk/9", R"(,"filter":{"dxcc":[1]})"), kV3},
        {pack("corbisk/9", kScoring), "unsupported rule format"},
        {pack("corbisk/3", R"(,"filter":{"credit":["lotw"]})" + kScoring), "credited channels need confirmed_only"},
        {pack("corbisk/3", R"(,"filter":{"confirmed_only":true,"credit":["lotw"]})" + kScoring), "ok"},
        {pack("corbisk/3", R"(,"filter":{"confirmed_only":true,"credit":["lotw","lotw"]})" + kScoring),
         "a credited channel is named twice"},
        {pack("corbisk/3", field("MY_POTA_REF", R"({"range":[1,5]})") + kScoring),
         "MY_POTA_REF cannot be a counted field: the contact already holds it elsewhere"},
        {pack("corbisk/3", field("MY_BAND", R"({"range":[1,5]})") + kScoring), "ok"},
        {pack("corbisk/3", field("SIGNAL", R"({"range":[1,5]})") + kScoring), "ok"},
        {pack("corbisk/3", field("MY_SIG_INFO", R"({"range":[1,5]})") + kScoring),
         "MY_SIG_INFO cannot be a counted field: the contact already holds it elsewhere"},
        {pack("corbisk/3", field("cq", R"({"range":[1,5]})") + kScoring),
         "counted field must be an ADIF name of up to 32 characters A-Z, 0-9 and _"},
        {pack("corbisk/3", R"(,"reference_program":"POTA")" + field("CQZ", R"({"range":[1,5]})") + kScoring),
         "a program has either a reference field or a counted field, not both"},
        {pack("corbisk/3", field("CQZ", R"({"pattern":"^[A-Z]+$"})") + kScoring), "ok"},
        {pack("corbisk/3", field("CQZ", R"({"pattern":"^[A-Z]+$"})", R"(,"example":"ab")") + kScoring),
         "reference example must be uppercase ASCII without spaces or commas"},
        {pack("corbisk/3", field("CQZ", R"({"range":[5,3]})") + kScoring),
         "counted field range must be ascending within 0-100000"},
        {pack("corbisk/3", field("CQZ", R"({"range":[0,100001]})") + kScoring),
         "counted field range must be ascending within 0-100000"},
        {pack("corbisk/3", field("CQZ", R"({"range":[0,100000]})") + kScoring), "ok"},
        {pack("corbisk/3", field("CQZ", R"({"range":[1,10]})", R"(,"example":" +007 ")") + kScoring), "ok"},
        {pack("corbisk/3", field("CQZ", R"({"range":[1,10]})", R"(,"example":"11")") + kScoring),
         "counted field example is not one of its values"},
        {pack("corbisk/3", field("CQZ", R"({"list":[]})") + kScoring),
         "counted field values must be exactly one of range, list or pattern"},
        {pack("corbisk/3", field("CQZ", R"({"list":["A","a"]})") + kScoring),
         "counted field values must be uppercase ASCII without spaces or commas"},
        {pack("corbisk/3", field("CQZ", R"({"list":["A","A"]})") + kScoring), "duplicate counted field value"},
        {pack("corbisk/3", R"(,"filter":{"dxcc":[291,291]})" + kScoring), "invalid DXCC filter"},
        {pack("corbisk/3", R"(,"filter":{"dxcc":[0]})" + kScoring), "invalid DXCC filter"},
        {pack("corbisk/3", R"(,"filter":{"dxcc":[999]})" + kScoring), "ok"},
        {pack("corbisk/3",
              R"(,"scoring":{"points":1,"unique_by":["field"]},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "the field dimension requires a counted field"},
        {pack("corbisk/1", R"(,"logging":{"contest_id":"X"})" + kScoring), "logging fields require corbisk/2"},
        {pack("corbisk/2", R"(,"logging":{"contest_id":"x"})" + kScoring), "invalid contest identifier"},
        {pack("corbisk/2", R"(,"logging":{"contest_id":"X","exchange_label":"   "})" + kScoring), "invalid exchange label"},
        {pack("corbisk/2", R"(,"reference_format":{"example":"AB"})" + kScoring), "reference_format requires reference_program"},
        {pack("corbisk/2", R"(,"presentation":{"unit":"","icon":"star","description":"","notes":[]})" + kScoring),
         "unsupported program icon"},
        {pack("corbisk/1", R"(,"filter":{"confirmed_only":true})" + kScoring), "DXCC and confirmation rules require corbisk/2"},
        {pack("corbisk/1", recipe), "corbisk/1 requires scoring and does not support exports"},
        {pack("corbisk/1", R"(,"requirements":{"minimum_score":0,"required_calls":[]})"),
         "scoring and requirements must appear together"},
        {pack("corbisk/2", R"(,"scoring":{"points":1,"unique_by":[]})"), "scoring and requirements must appear together"},
        {pack("corbisk/2", R"(,"exports":[{"id":"r1","name":"R","format":"adif","group_by":["station_call"]},)"
                           R"({"id":"r1","name":"R","format":"adif","group_by":["station_call"]}])"),
         "duplicate export recipe id"},
        {pack("corbisk/2", R"(,"exports":[{"id":"r1","name":"R","format":"adif","group_by":["station_call"]},)"
                           R"({"id":"r1","name":"R","format":"adif","group_by":["utc_date"]}])"),
         "export must group by station_call"},
        {pack("corbisk/2", R"(,"scoring":{"points":0,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "invalid scoring limits"},
        {pack("corbisk/2",
              R"(,"scoring":{"points":1000001,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "invalid scoring limits"},
        {pack("corbisk/2",
              R"(,"scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":1000000000000,"required_calls":[]})"),
         "ok"},
        {pack("corbisk/2",
              R"(,"scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":1000000000001,"required_calls":[]})"),
         "invalid requirements"},
        {pack("corbisk/2", R"(,"filter":{"bands":["20m","20M"]})" + kScoring), "ok"},
        {pack("corbisk/2", R"(,"filter":{"bands":["20m","20m"]})" + kScoring), "duplicate filter/requirement value"},
        {pack("corbisk/2", R"(,"filter":{"start_utc":"2024-01-01T00:00:00+00:00"})" + kScoring), "rule dates must be UTC"},
        {pack("corbisk/2", R"(,"filter":{"start_utc":"2024-01-01T00:00:00Z","end_utc":"2024-01-01T00:00:00Z"})" + kScoring),
         "empty rule time interval"},
        {pack("corbisk/2", R"(,"based_on":")" + std::string(64, 'A') + "\"" + kScoring), "ok"},
        {pack("corbisk/2", R"(,"based_on":")" + std::string(62, 'a') + "\"" + kScoring), "based_on must be a SHA-256 digest"},
        {pack("corbisk/2", R"(,"based_on":")" + std::string(63, 'a') + "\"" + kScoring), "Odd number of digits"},
        {pack(
             "corbisk/2",
             R"(,"reference_program":"POTA","scoring":{"points":1,"unique_by":["local_reference","remote_reference"]},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "only one reference dimension supported in a unique key"},
        {pack(
             "corbisk/2",
             R"(,"reference_program":"POTA","scoring":{"points":1,"unique_by":["local_reference"],"multiplier":"remote_reference"},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "ok"},
        {pack(
             "corbisk/2",
             R"(,"scoring":{"points":1,"unique_by":[],"multiplier":"remote_reference"},"requirements":{"minimum_score":0,"required_calls":[]})"),
         "reference field requires reference_program"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the printed
    // JSON identifies the one that failed.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// The name may have 256 characters but not 257, and the version must be at least 1. A space makes
// an id invalid, while the dot, underscore and hyphen in the id used by `pack` are accepted.
TEST(ValidateRulePack, NameIdAndVersion) {
    // `version` is a signed int written as a bare JSON number. The format and scoring are fixed to
    // valid values, so a refusal can come only from the three arguments.
    auto with = [](const std::string& id, const std::string& name, int version) {
        return R"({"format":"corbisk/2","id":")" + id + R"(","name":")" + name + R"(","version":)" + std::to_string(version) +
               R"(,"role":"hunter")" + kScoring + "}";
    };
    EXPECT_EQ(outcome(with("a", std::string(256, 'n'), 1)), "ok");
    EXPECT_EQ(outcome(with("a", std::string(257, 'n'), 1)), "invalid name/version");
    EXPECT_EQ(outcome(with("a", "n", 0)), "invalid name/version");
    EXPECT_EQ(outcome(with("club award", "n", 1)), "invalid program id");
}

// An unsupported construct and a broken expression have separate messages: ^(?i)ab$ is refused for
// its syntax, ^(ab$ for its unclosed group. Both are anchored, so the anchor rule does not hide
// the result.
TEST(CheckReferenceFormat, Patterns) {
    const std::vector<Case> cases = {
        {"^[A-Z]{2}(?:-[0-9]+)?$", "ok"},
        {"^(?i)ab$", "reference pattern uses syntax the entry form cannot run"},
        {"^[[:alpha:]]+$", "reference pattern uses syntax the entry form cannot run"},
        {"^ab\\z$", "reference pattern uses syntax the entry form cannot run"},
        {"^(ab$", "reference pattern is not a valid expression"},
        {"[A-Z]+", "reference pattern must be anchored with ^ and $"},
        {"^" + std::string(300, 'a') + "$", "reference pattern is too long"},
        {"^.\xff[^a]$", "ok"},  // bytes, not UTF-8
    };
    // The example stays "AB" throughout and need not match: the last pattern wants three bytes
    // with 0xFF in the middle, yet the outcome is "ok".
    for (const Case& c : cases)
        EXPECT_EQ(check_reference_format(ReferenceFormat{"AB", c.text}).value_or("ok"), c.expected) << c.text;
    // The length rule for the example applies even when there is no pattern.
    EXPECT_EQ(check_reference_format(ReferenceFormat{"", std::nullopt}).value_or("ok"),
              "reference example must have 1-32 characters");
}

// The three members of `FieldValues` are range, list and pattern in that order, and each block
// below sets one of them.
TEST(NormalizeCountedValue, Forms) {
    CountedField range{"CQZ", "Zone", FieldValues{std::array<uint32_t, 2>{1, 10}, {}, std::nullopt}, std::nullopt};
    // Outer spaces, one plus sign and leading zeros are dropped, so " +007 " becomes 7, which lies
    // within 1 to 10.
    EXPECT_EQ(normalize_counted_value(range, " +007 ").value_or("-"), "7");
    // 0 and 11 sit just outside the range. A lone sign has no digits, and 99999999999 does not fit
    // in 32 bits, so it must be refused rather than wrapped.
    for (const char* bad : {"+", "-", "-1", "11", "0", "1a", "", "99999999999"})
        EXPECT_FALSE(normalize_counted_value(range, bad).has_value()) << bad;
    CountedField list{"X", "X", FieldValues{std::nullopt, {"AB", "CD"}, std::nullopt}, std::nullopt};
    // Trimming and uppercasing come before the lookup, so " ab " finds the entry AB.
    EXPECT_EQ(normalize_counted_value(list, " ab ").value_or("-"), "AB");
    EXPECT_FALSE(normalize_counted_value(list, "EF").has_value());
    CountedField pattern{"X", "X", FieldValues{std::nullopt, {}, std::string("^Q$")}, std::nullopt};
    // "zz" comes back as ZZ although ^Q$ does not match it: normalising does not apply the
    // pattern. The length is still limited, and 33 letters give no value.
    EXPECT_EQ(normalize_counted_value(pattern, "zz").value_or("-"), "ZZ");
    EXPECT_FALSE(normalize_counted_value(pattern, std::string(33, 'a')).has_value());
}

}  // namespace
