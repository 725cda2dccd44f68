#include "requests/programs/program_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "json/reader.h"
#include "requests/request.h"
#include "testing/outcome.h"

namespace vantrel::requests {
namespace {

Request decode(std::string_view text) { return request_from_value(json::parse_value(text)); }

std::string refusal(std::string_view text) {
    return vantrel::testing::outcome([&] { decode(text); });
}

const std::string kD = std::string(64, 'a');

TEST(ProgramPayloads, RefusalsNameTheFirstFault) {
    const struct {
        std::string request, message;
    } cases[] = {
        {R"({"command":"sign_program","text":"t","x":1})", "unknown field `x`, expected `text`"},
        {R"({"command":"remove_catalog","program":"sota","x":1})", "unknown field `x`, expected `program`"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":true,"query":"",)"
         R"("offset":0,"limit":5,"page":1})",
         "unknown field `page`, expected one of `digest`, `station_callsign`, `missing`, `query`, `offset`, `limit`"},
        {R"({"command":"evaluate_program","Digest":"d","station_callsign":""})",
         "unknown field `Digest`, expected `digest` or `station_callsign`"},
        {R"({"command":"remove_program","digest":"d"})", "missing field `station_callsign`"},
        {R"({"command":"remove_program"})", "missing field `digest`"},
        {R"({"command":"set_program_active","digest":"d","station_callsign":"","active":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"command":"set_program_active","digest":"d","station_callsign":"","active":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":false,"offset":3})",
         "missing field `limit`"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":false,"limit":-1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":false,"offset":2.5,)"
         R"("limit":1})",
         "invalid type: floating point `2.5`, expected usize"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":false,"limit":"9"})",
         "invalid type: string \"9\", expected usize"},
        {R"({"command":"completion_entries","digest":"d","station_callsign":"","missing":"no","limit":1})",
         "invalid type: string \"no\", expected a boolean"},
        {R"({"command":"install_program","text":"t","station_callsign":null})", "invalid type: unit value, expected a string"},
        {R"({"command":"install_catalog","text":5})", "invalid type: integer `5`, expected a string"},
        {R"(["evaluate_program","d"])", "invalid length 1, expected struct variant Request::EvaluateProgram with 2 elements"},
        {R"(["evaluate_program","d","c","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["completion_entries","d","c",true,"q",0])",
         "invalid length 5, expected struct variant Request::CompletionEntries with 6 elements"},
        {R"(["completion_entries","d","c",true])",
         "invalid length 5, expected struct variant Request::CompletionEntries with 6 elements"},
        {R"(["completion_entries","d"])", "invalid length 1, expected struct variant Request::CompletionEntries with 6 elements"},
        {R"(["sign_program"])", "invalid length 0, expected struct variant Request::SignProgram with 1 element"},
        {R"(["set_program_active","d","c"])",
         "invalid length 2, expected struct variant Request::SetProgramActive with 3 elements"},
        {R"(["remove_catalog","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["catalogs",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["programs",1,2])", "invalid length 2, expected 0 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.message) << c.request;
}

TEST(ProgramPayloads, FieldsReadAsSentWithTheirDefaults) {
    const Request entries = decode(R"({"command":"completion_entries","digest":")" + kD +
                                   R"(","station_callsign":"SP1ABC","missing":true,"limit":5000})");
    ASSERT_NE(entries.get<CompletionEntriesRequest>(), nullptr);
    EXPECT_EQ(*entries.get<CompletionEntriesRequest>(), (CompletionEntriesRequest{kD, "SP1ABC", true, "", 0, 5000}));

    const Request positional = decode(R"(["completion_entries","d","c",false,"sp",18446744073709551615,0])");
    EXPECT_EQ(*positional.get<CompletionEntriesRequest>(), (CompletionEntriesRequest{"d", "c", false, "sp", UINT64_MAX, 0}));

    EXPECT_EQ(*decode(R"(["evaluate_program","d","c"])").get<EvaluateProgramRequest>(), (EvaluateProgramRequest{"d", "c"}));
    EXPECT_EQ(*decode(R"({"command":"preview_program","text":"","station_callsign":""})").get<PreviewProgramRequest>(),
              (PreviewProgramRequest{"", ""}));
    EXPECT_EQ(*decode(R"({"active":false,"command":"set_program_active","station_callsign":" x ","digest":"D"})")
                   .get<SetProgramActiveRequest>(),
              (SetProgramActiveRequest{"D", " x ", false}));
    EXPECT_EQ(*decode(R"({"command":"remove_catalog","program":"SOTA"})").get<RemoveCatalogRequest>(),
              (RemoveCatalogRequest{"SOTA"}));

    // The field-less kinds disregard whatever else the object holds.
    for (const char* text : {R"({"command":"programs","x":[1]})", R"({"command":"catalogs","digest":{"a":null}})"}) {
        const Request bare = decode(text);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(bare.payload)) << text;
    }
    EXPECT_EQ(decode(R"({"command":"programs","x":[1]})").kind, RequestKind::Programs);
}

}  // namespace
}  // namespace vantrel::requests
