// The log screens' payload decoders.
#include <gtest/gtest.h>

#include "requests/log/log_payloads.h"
#include "requests/tests/log_reads_fixture.h"

namespace vantrel::requests {
namespace {

// Pins down which JSON shapes the log screens' decoders accept and the exact message for those
// they refuse. A request may come as an object or as a list of its fields in declared order, where
// fields left off the end take their defaults. Each bad input goes through refusal, whose result
// is compared with the expected text. The first test covers the filter, selection, page and sort
// on their own, the second the requests built from them.
TEST(Payloads, FilterSelectionPageAndSort) {
    using json::parse_value;
    EXPECT_EQ(decode_log_filter(parse_value("{}")), LogFilter{});
    EXPECT_EQ(decode_log_filter(parse_value("[]")), LogFilter{});
    EXPECT_EQ(decode_log_filter(parse_value(R"(["SP", true])")), (LogFilter{.query = "SP", .only_new = true}));
    // A field may be left out but not sent as null, and a single band is not taken for a list of
    // one. The list form has nine places, so a tenth element is refused rather than ignored.
    const std::pair<const char*, const char*> filters[] = {
        {R"({"query":null})", "invalid type: null, expected a string"},
        {R"({"only_new":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"bands":"20m"})", "invalid type: string \"20m\", expected a sequence"},
        {R"({"band":[]})",
         "unknown field `band`, expected one of `query`, `only_new`, `unconfirmed`, `confirmed`, "
         "`bands`, `modes`, `activities`, `grid`, `ids`"},
        {"[\"\",false,false,false,[],[],[],\"\",[],1]", "invalid length 10, expected 9 elements in sequence"},
        {"null", "invalid type: null, expected struct LogFilter"},
    };
    for (const auto& [text, message] : filters)
        EXPECT_EQ(refusal([&] { decode_log_filter(parse_value(text)); }), message) << text;
    // A selection is an object with exactly one key, so none and two give the same message. The
    // bare string "ids" names a known variant but brings no list with it, hence its different
    // refusal.
    const std::pair<const char*, const char*> selections[] = {
        {R"("ids")", "invalid type: unit variant, expected newtype variant"},
        {R"({"ids":[],"filter":{}})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Ids":[]})", "unknown variant `Ids`, expected `ids` or `filter`"},
        {"[]", "invalid type: sequence, expected string or map"},
        {R"({"ids":null})", "invalid type: null, expected a sequence"},
        {R"({"filter":null})", "invalid type: null, expected struct LogFilter"},
    };
    for (const auto& [text, message] : selections)
        EXPECT_EQ(refusal([&] { decode_contact_selection(parse_value(text)); }), message) << text;
    EXPECT_EQ(decode_contact_selection(parse_value(R"({"filter":{}})")).kind, ContactSelection::Kind::Filter);
    // A page carries no data, so the bare name, null and an empty object all mean the same; the 0
    // below counts as data and is refused.
    for (const char* trash : {R"("trash")", R"({"trash":null})", R"({"trash":{}})"})
        EXPECT_EQ(decode_rows_page(parse_value(trash)), RowsPage::Trash) << trash;
    EXPECT_EQ(refusal([&] { decode_rows_page(parse_value(R"({"trash":0})")); }), "invalid type: integer `0`, expected unit");
    EXPECT_EQ(refusal([&] { decode_rows_sort(parse_value(R"("Time")")); }),
              "unknown variant `Time`, expected one of `time`, `call`, `band`, `mode`");
}

TEST(Payloads, RowsAndBulkKinds) {
    // Keys are sorted before decoding, so which fault is reported first does not depend on the
    // order the sender wrote them in.
    auto rows = [](const char* text) { return refusal([&] { decode_rows_request(with_sorted_keys(json::parse_value(text))); }); };
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":-1})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":25.0})"), "invalid type: floating point `25.0`, expected usize");
    // Two faults at once: "extra" sorts before "limit", so the unknown field is reported and not
    // the -1. Only the first 23 characters are compared, which leaves out the list of known
    // fields.
    EXPECT_EQ(rows(R"({"extra":1,"page":"active","sort":"time","limit":-1})").substr(0, 23), "unknown field `extra`, ");
    // The rows request holds the filter's fields directly among its own, so a nested "filter"
    // object is an unknown field here.
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":25,"filter":{}})").substr(0, 23), "unknown field `filter`,");
    // In list form the query stands second, after the page, and the filter's other eight fields
    // follow the limit: 6 + 8 = 14 places, and the fifteenth is refused.
    EXPECT_EQ(rows(R"(["trash","SP","call",false,0,50,false,false,false,[],[],[],"",[],1])"),
              "invalid length 15, expected 14 elements in sequence");
    const RowsRequest r = decode_rows_request(json::parse_value(R"(["trash","SP","call",false,0,50])"));
    EXPECT_EQ(r.page, RowsPage::Trash);
    EXPECT_EQ(r.filter.query, "SP");
    EXPECT_EQ(r.limit, 50u);
    // A null activity is accepted and decodes to no activity, while a string has to parse as a
    // UUID.
    const AssignActivityRequest a = decode_assign_activity_request(json::parse_value(R"([{"ids":[]},null])"));
    EXPECT_FALSE(a.activity);
    EXPECT_EQ(refusal([&] {
                  decode_assign_activity_request(json::parse_value(R"({"selection":{"ids":[]},"activity":"x"})"));
              }).substr(0, 20),
              "UUID parsing failed:");
    EXPECT_EQ(
        refusal([&] {
            decode_mark_confirmation_request(json::parse_value(R"({"channels":["card"],"date":"","selection":{"ids":[]}})"));
        }),
        "unknown variant `card`, expected one of `card_received`, `card_sent`, `lotw`, `eqsl`");
    const ReferenceMarksRequest m =
        decode_reference_marks_request(json::parse_value(R"({"draft":null,"own":[],"references":[]})"));
    // A null draft equals an empty one, unlike a null filter, which is refused.
    EXPECT_EQ(m.draft, Draft{});
}

}  // namespace
}  // namespace vantrel::requests
