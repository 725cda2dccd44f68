/*
 * Feeds JSON text to the rule payload decoders and checks, mostly by exact error message, which
 * shapes they accept. Tables of input and expected outcome go through one runner, which parses the
 * text, calls the decoder passed in and compares "ok" or the message of the caught Error. The
 * tables cover records written as objects and as arrays, variants given by name or index, and
 * fields that may be left out. Because messages are compared whole, rewording one in a decoder
 * breaks its rows here. A few checks outside the tables compare decoded values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "requests/files/rule_payloads.h"

using namespace vantrel;

namespace {

struct Case {
    std::string input;
    std::string expected;  // "ok", or the message
};

// The decoded value is dropped, so a row proves only acceptance or the exact message. Parsing
// happens inside the try as well, so an Error thrown there is compared like one from the decoder.
// An exception of another type is not caught here and leaves the loop before the remaining rows
// run.
void run_cases(const std::vector<Case>& cases, const std::function<void(const json::Value&)>& decode) {
    for (const Case& c : cases) {
        std::string got = "ok";
        try {
            decode(json::parse_value(c.input));
        } catch (const Error& e) {
            got = e.what();
        }
        // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the streamed
        // input shows which row failed.
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

// The rows below rely on this being a pack that decodes as it stands; dropping role from it gives
// a missing field error.
const std::string kBody = R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter"})";
// Built by splicing kBody in as a nested object, not as quoted JSON text. It must stay below
// kBody, since both are initialised in the order they are written.
const std::string kPack = R"({"body":)" + kBody + R"(,"signer":"k","signature":"s"})";

// In array form the first element is the kind and is not counted in reported lengths: ["yaml"] has
// length 0 and ["yaml","a","b"] has length 2. Index 2 is an invalid value because only 0 and 1
// exist, while -1 is already an invalid type. A missing kind is reported ahead of the unknown
// field beside it, and the fields allowed depend on the kind, so publisher is refused for yaml. A
// pack given as the string "{}" is rejected, as it has to be an object.
TEST(RuleSourcePayload, KindsAndShapes) {
    run_cases(
        {
            {R"({"kind":"yaml","text":"x"})", "ok"},
            {R"({"text":"x","kind":"yaml"})", "ok"},
            {R"({"kind":0,"text":"x"})", "ok"},
            {R"({"kind":1,"pack":)" + kPack + R"(,"publisher":"p"})", "ok"},
            {R"({"kind":2,"text":"x"})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
            {R"({"kind":-1,"text":"x"})", "invalid type: integer `-1`, expected variant identifier"},
            {R"({"kind":"YAML","text":"x"})", "unknown variant `YAML`, expected `yaml` or `signed`"},
            {R"({"text":"x","other":1})", "missing field `kind`"},
            {R"({"kind":"yaml","text":"x","publisher":"p"})", "unknown field `publisher`, expected `text`"},
            {R"({"kind":"signed","pack":)" + kPack + "}", "missing field `publisher`"},
            {R"({"kind":"signed"})", "missing field `pack`"},
            {R"(["yaml"])", "invalid length 0, expected struct variant RuleSource::Yaml with 1 element"},
            {R"(["yaml","a","b"])", "invalid length 2, expected 1 element in sequence"},
            {R"(["yaml","a"])", "ok"},
            {R"([1,)" + kPack + R"(,"p"])", "ok"},
            {R"([])", "missing field `kind`"},
            {R"("yaml")", "invalid type: string \"yaml\", expected internally tagged enum RuleSource"},
            {R"({"kind":"signed","pack":"{}","publisher":"p"})", "invalid type: string \"{}\", expected struct Signed"},
            {R"({"kind":"signed","pack":{"body":)" + kBody + R"(,"signer":"k"},"publisher":"p"})", "missing field `signature`"},
            {R"({"kind":"signed","pack":{"note":1},"publisher":"p"})",
             "unknown field `note`, expected one of `body`, `signer`, `signature`"},
            {R"({"kind":"signed","pack":)" + kPack + R"(,"publisher":5})", "invalid type: integer `5`, expected a string"},
        },
        [](const json::Value& v) { requests::decode_rule_source(v); });
    // The index reads as the name does.
    EXPECT_EQ(requests::decode_rule_source(json::parse_value(R"({"kind":1,"pack":)" + kPack + R"(,"publisher":"p"})")),
              requests::decode_rule_source(json::parse_value(R"({"kind":"signed","pack":)" + kPack + R"(,"publisher":"p"})")));
}

// The array form is positional, so unused optional slots before version need an explicit null.
// Eleven elements are enough out of 15, because the last four may be left off, but stopping after
// role gives invalid length 9. A role written as a map with an unknown name yields the same
// message as the plain string, whatever its content. Errors from nested values, such as a range
// with one number, surface without any path to the field.
TEST(RulePackPayload, RecordsAndFields) {
    run_cases(
        {
            {kBody, "ok"},
            {R"(["corbisk/2","a","A",null,null,null,null,1,"hunter",null,null])", "ok"},
            {R"(["corbisk/2","a","A",null,null,null,null,1,"hunter"])",
             "invalid length 9, expected struct RulePack with 15 elements"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":1})", "missing field `role`"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":-1,"role":"hunter"})",
             "invalid value: integer `-1`, expected u32"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"chaser"})",
             "unknown variant `chaser`, expected one of `hunter`, `activator`, `participant`"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":{"chaser":5}})",
             "unknown variant `chaser`, expected one of `hunter`, `activator`, `participant`"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter","field":{"adif":"X","label":"L","values":{"range":[7]}}})",
             "invalid length 1, expected an array of length 2"},
            {R"({"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter","presentation":{"unit":"u"}})",
             "missing field `icon`"},
        },
        [](const json::Value& v) { requests::decode_rule_pack(v); });
}

// An empty object is accepted but an empty array is not: the first three elements have defaults,
// so decoding stops at index 3 and reports length 3. The two time slots must then be present, even
// as null, while dxcc and credit may be left off. Defaulted fields still refuse an explicit null.
// The second bands is reported as a duplicate before its value 1 is looked at, and 65536 is one
// past the u16 maximum.
TEST(RuleFilterPayload, FilterScoringRequirements) {
    run_cases(
        {
            {R"({})", "ok"},
            {R"([false,[],[],null,null])", "ok"},
            {R"([false,[],[],null])", "invalid length 4, expected struct Filter with 7 elements"},
            {R"([])", "invalid length 3, expected struct Filter with 7 elements"},
            {R"([false,[],[],null,null,[],[],1])", "invalid length 8, expected 7 elements in sequence"},
            {R"({"confirmed_only":null})", "invalid type: unit value, expected a boolean"},
            {R"({"confirmed_only":1})", "invalid type: integer `1`, expected a boolean"},
            {R"({"bands":[],"bands":1})", "duplicate field `bands`"},
            {R"({"Bands":[]})",
             "unknown field `Bands`, expected one of `confirmed_only`, `bands`, `modes`, `start_utc`, `end_utc`, `dxcc`, "
             "`credit`"},
            {R"({"dxcc":[65536]})", "invalid value: integer `65536`, expected u16"},
            {R"({"credit":null})", "invalid type: unit value, expected a sequence"},
            {R"({"credit":["QRZ"]})", "unknown variant `QRZ`, expected one of `card`, `lotw`, `eqsl`, `qrz`, `qsl_file`"},
        },
        [](const json::Value& v) { requests::decode_rule_filter(v); });
    // unique_by may be absent but multiplier needs its slot in an array, so [1] fails with length
    // 2, not 1. A multiplier map must hold exactly one key, and that key's value must be empty,
    // which is why 0 is refused.
    run_cases(
        {
            {R"({"points":1})", "ok"},
            {R"([1,[],null])", "ok"},
            {R"([1])", "invalid length 2, expected struct Scoring with 3 elements"},
            {R"({"unique_by":[]})", "missing field `points`"},
            {R"({"points":1.5})", "invalid type: floating point `1.5`, expected u32"},
            {R"({"points":1,"multiplier":{"band":0}})", "invalid type: integer `0`, expected unit"},
            {R"({"points":1,"multiplier":{"band":null,"mode":null}})", "invalid value: map, expected map with a single key"},
            {R"({"points":1,"multiplier":3})", "invalid type: integer `3`, expected string or map"},
            {R"({"points":1,"unique_by":null})", "invalid type: unit value, expected a sequence"},
        },
        [](const json::Value& v) { requests::decode_scoring(v); });
    // The second element has a default, so [100] passes, while a third element is too many.
    run_cases(
        {
            {R"([100])", "ok"},
            {R"([100,[],3])", "invalid length 3, expected 2 elements in sequence"},
            {R"({"minimum_score":-1})", "invalid value: integer `-1`, expected u64"},
        },
        [](const json::Value& v) { requests::decode_requirements(v); });
    // Vector equality also checks order, so the lists must come out as they were written.
    const rules::Filter f = requests::decode_rule_filter(json::parse_value(R"({"credit":["card","lotw"],"dxcc":[230,291]})"));
    EXPECT_EQ(f.credit, (std::vector<rules::Channel>{rules::Channel::Card, rules::Channel::Lotw}));
    EXPECT_EQ(f.dxcc, (std::vector<uint16_t>{230, 291}));
    // An empty object after the variant name counts as no content.
    EXPECT_EQ(requests::decode_scoring(json::parse_value(R"({"points":1,"multiplier":{"band":{}}})")).multiplier,
              rules::Field::Band);
}

}  // namespace
