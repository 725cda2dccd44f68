/*
 * Pins the written forms of Operating and the reader that takes them back. compact_text keeps the
 * declared order of members, canonical_text sorts the keys at every depth, and reply_value prints
 * as the canonical form. parse_operating accepts an object or an array in declared order, gives
 * absent members their defaults, and refuses unknown, repeated or wrongly typed ones with the
 * position in the text. read_operating_state builds on it, joining two optional stored texts, the
 * operating context and the activity, into one state.
 */
#include "store/operating.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

// The members that are written even when empty, in declared order. An unset frequency appears as
// null, not as 0.
const char* kEmptyCompact = R"({"station_callsign":"","operator":"","my_gridsquare":"","band":"","mode":"","submode":"",)"
                            R"("frequency_hz":null,"references":[],"contest_id":"","serial":0,"tx_pwr":"","my_rig":"",)"
                            R"("my_antenna":"","my_city":""})";
const char* kEmptyCanonical = R"({"band":"","contest_id":"","frequency_hz":null,"mode":"","my_antenna":"","my_city":"",)"
                              R"("my_gridsquare":"","my_rig":"","operator":"","references":[],"serial":0,"station_callsign":"",)"
                              R"("submode":"","tx_pwr":""})";

// Gives "ok" if the text is accepted, so input that passes by mistake shows as a mismatch with the
// expected error.
std::string read_error(std::string_view text) {
    return vantrel::testing::outcome([&] { parse_operating(text); });
}

// Sets each of the 20 members, so one forgotten in the writer or the reader breaks the round trip.
// A new member has to be set here too, or the tests below will not notice it.
Operating full() {
    Operating o;
    o.station_callsign = "SP1ABC";
    o.operator_ = "SP1XYZ";
    o.my_gridsquare = "JO82";
    o.band = "20m";
    o.mode = "SSB";
    o.submode = "USB";
    o.frequency_hz = 14'250'000;
    o.references = {{"POTA", "SP-0001", model::Side::Local}};
    o.contest_id = "SP-DX";
    o.serial = 42;
    o.tx_pwr = "100";
    o.my_rig = "IC-7300; FT-991";
    o.my_antenna = "Dipol";
    o.my_city = "Poznań";
    // The quotes must be escaped in the output, while the non-ASCII letter in the city above is
    // written as it is.
    o.my_name = "Jan \"Janek\"";
    o.my_country = "Poland";
    o.my_dxcc = "269";
    o.rig_choices = {"IC-7300", "FT-991"};
    o.antenna_choices = {"Dipol"};
    o.icon = "park";
    return o;
}

TEST(OperatingWrite, EmptyContextIsWrittenExactly) {
    const Operating empty;
    EXPECT_EQ(compact_text(empty), kEmptyCompact);
    EXPECT_EQ(canonical_text(empty), kEmptyCanonical);
    // The reply value holds its members in key order, so it shows as the canonical text.
    EXPECT_EQ(json::compact(reply_value(empty)), kEmptyCanonical);
}

TEST(OperatingWrite, OptionalMembersOnlyWhenNotEmpty) {
    Operating o;
    // A single space is not empty: the text is not trimmed, so the member is written.
    o.my_name = " ";
    o.rig_choices = {"IC-7300"};
    const std::string text = compact_text(o);
    // The closing brace is part of the searched text, so it also shows that nothing follows
    // rig_choices.
    EXPECT_NE(text.find(R"("my_city":"","my_name":" ","rig_choices":["IC-7300"]})"), std::string::npos) << text;
    EXPECT_EQ(text.find("icon"), std::string::npos);
    EXPECT_EQ(text.find("my_country"), std::string::npos);
}

// Each member written only when not empty, alone, stands after the members always written;
// all of them stand in declared order.
TEST(OperatingWrite, EachLaterMemberInItsPlace) {
    // The empty compact text without its closing brace, so that one more member can be appended
    // and the object closed again.
    const std::string always = std::string(kEmptyCompact).substr(0, std::string(kEmptyCompact).size() - 1);
    struct Case {
        void (*set)(Operating&);
        std::string member;
    };
    // A list with one empty string is not an empty list, so rig_choices {""} is written.
    const Case cases[] = {
        {[](Operating& o) { o.my_name = "Jan"; }, R"("my_name":"Jan")"},
        {[](Operating& o) { o.my_country = "Poland"; }, R"("my_country":"Poland")"},
        {[](Operating& o) { o.my_dxcc = "269"; }, R"("my_dxcc":"269")"},
        {[](Operating& o) { o.rig_choices = {""}; }, R"("rig_choices":[""])"},
        {[](Operating& o) {
             o.antenna_choices = {"A", "B"};
         },
         R"("antenna_choices":["A","B"])"},
        {[](Operating& o) { o.icon = "park"; }, R"("icon":"park")"},
    };
    for (const Case& c : cases) {
        Operating o;
        c.set(o);
        EXPECT_EQ(compact_text(o), always + "," + c.member + "}");
        EXPECT_EQ(parse_operating(compact_text(o)), o);
    }
    EXPECT_EQ(compact_text(full()),
              R"({"station_callsign":"SP1ABC","operator":"SP1XYZ","my_gridsquare":"JO82","band":"20m",)"
              R"("mode":"SSB","submode":"USB","frequency_hz":14250000,"references":[{"program":"POTA",)"
              R"("code":"SP-0001","side":"local"}],"contest_id":"SP-DX","serial":42,"tx_pwr":"100",)"
              R"("my_rig":"IC-7300; FT-991","my_antenna":"Dipol","my_city":"Poznań","my_name":"Jan \"Janek\"",)"
              R"("my_country":"Poland","my_dxcc":"269","rig_choices":["IC-7300","FT-991"],)"
              R"("antenna_choices":["Dipol"],"icon":"park"})");
}

TEST(OperatingWrite, FullContextRoundTripsAndSortsEveryDepth) {
    const Operating o = full();
    EXPECT_EQ(parse_operating(compact_text(o)), o);
    EXPECT_EQ(parse_operating(canonical_text(o)), o);
    const std::string canonical = canonical_text(o);
    // rfind with position 0 can match only at the very start, so it works as a starts-with test.
    EXPECT_EQ(canonical.rfind(R"({"antenna_choices":["Dipol"],"band":"20m",)", 0), 0u) << canonical;
    // Sorting reaches into the list: code comes before program here, while the compact text has
    // program first.
    EXPECT_NE(canonical.find(R"("references":[{"code":"SP-0001","program":"POTA","side":"local"}])"), std::string::npos);
    EXPECT_EQ(json::compact(reply_value(o)), canonical);
    // The same reader starting from a parsed value instead of text; both ways must give equal
    // results.
    EXPECT_EQ(read_operating_content(json::parse_value(compact_text(o))), o);
}

TEST(OperatingRead, EmptyFormsAndDefaults) {
    const Operating empty;
    EXPECT_EQ(parse_operating("{}"), empty);
    // An array gives the members by position, and one that ends early leaves the rest at their
    // defaults, so [] equals {}.
    EXPECT_EQ(parse_operating("[]"), empty);
    EXPECT_EQ(parse_operating(R"({"frequency_hz":null})"), empty);
    // Zero is a given frequency and stays apart from null, which means none.
    EXPECT_EQ(parse_operating(R"({"frequency_hz":0})").frequency_hz, 0u);
    Operating call_only;
    call_only.station_callsign = "SP1ABC";
    EXPECT_EQ(parse_operating(R"(["SP1ABC"])"), call_only);
    // The largest value that fits into 32 bits; the refusals below try one more.
    EXPECT_EQ(parse_operating(R"({"serial":4294967295})").serial, 4294967295u);
    EXPECT_EQ(parse_operating(R"({"my_dxcc":"230"})").my_dxcc, "230");
}

TEST(OperatingRead, Refusals) {
    // Names are matched by case. The error stands at the closing quote of the name, 1 + 6 = 7,
    // before the value is looked at.
    EXPECT_EQ(read_error(R"({"Band":"20m"})"),
              "unknown field `Band`, expected one of `station_callsign`, `operator`, `my_gridsquare`, `band`, "
              "`mode`, `submode`, `frequency_hz`, `references`, `contest_id`, `serial`, `tx_pwr`, `my_rig`, "
              "`my_antenna`, `my_city`, `my_name`, `my_country`, `my_dxcc`, `rig_choices`, `antenna_choices`, "
              "`icon` at line 1 column 7");
    // The column is that of the last digit: 1 + 8 + 1 + 10 = 20.
    EXPECT_EQ(read_error(R"({"serial":4294967296})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 20");
    EXPECT_EQ(read_error(R"({"serial":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 12");
    EXPECT_EQ(read_error(R"({"serial":1.5})"), "invalid type: floating point `1.5`, expected u32 at line 1 column 13");
    EXPECT_EQ(read_error(R"({"band":null})"), "invalid type: null, expected a string at line 1 column 12");
    EXPECT_EQ(read_error(R"({"my_dxcc":230})"), "invalid type: integer `230`, expected a string at line 1 column 14");
    // Noticed at the second name, 1 + 6 + 1 + 3 + 1 + 6 = 18, so neither the first nor the last
    // value silently wins.
    EXPECT_EQ(read_error(R"({"band":"a","band":"b"})"), "duplicate field `band` at line 1 column 18");
    EXPECT_EQ(read_error(R"("SP1ABC")"), "invalid type: string \"SP1ABC\", expected struct Operating at line 1 column 8");
    // Defaults stop at the outer object: a reference without its side is refused, at its own
    // closing brace.
    EXPECT_EQ(read_error(R"({"references":[{"program":"POTA","code":"X"}]})"), "missing field `side` at line 1 column 44");
    EXPECT_EQ(read_error(R"({"rig_choices":[1]})"), "invalid type: integer `1`, expected a string at line 1 column 17");
    // Six empty strings and 14 further entries fill the 20 members in declared order, with null as
    // the frequency; "x" is the 21st. An array may be shorter than the member list but not longer.
    std::string twenty_one = "[";
    for (int i = 0; i < 6; ++i) twenty_one += R"("",)";
    twenty_one += R"(null,[],"",0,"","","","","","","",[],[],"","x"])";
    EXPECT_EQ(read_error(twenty_one).rfind("trailing characters", 0), 0u) << read_error(twenty_one);
}

TEST(OperatingState, MissingEntriesGiveTheEmptyStateAndDamagedOnesFail) {
    EXPECT_EQ(read_operating_state(std::nullopt, std::nullopt), OperatingState{});
    const OperatingState state =
        read_operating_state(compact_text(full()), std::string(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Park"})"));
    EXPECT_EQ(state.operating, full());
    ASSERT_TRUE(state.activity.has_value());
    // Capital digits in the stored id come back in lower case.
    EXPECT_EQ(state.activity->id.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(state.activity->name, "Park");
    // A damaged entry throws and does not count as absent. Each of the two texts is tried with the
    // other one missing, so the error can come only from the damaged one.
    EXPECT_THROW(read_operating_state(std::string("{"), std::nullopt), Error);
    EXPECT_THROW(read_operating_state(std::nullopt, std::string(R"({"name":"Park"})")), Error);
}

}  // namespace
}  // namespace vantrel::store
