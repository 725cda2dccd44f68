/*
 * Exercises the context rules, the splitting of equipment texts and the reading of radio
 * endpoints, comparing whole messages rather than just success or failure. Rule cases start from
 * an empty context, which passes, and change only what the case is about, so the verdict can be
 * traced to that change. Cases that break two rules at once fix the order in which rules are
 * reported. Message texts, limits and rule order are thus all part of what these tests hold in
 * place.
 */
#include "model/operating_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::model {
namespace {

// "ok" when the context passes, else the message.
std::string verdict(const Operating& o) {
    return vantrel::testing::outcome([&] { validate_operating(o); });
}

std::string joined(const std::string& separator, int count, const std::string& stem = "rig") {
    std::string out;
    // The separator goes before each item but the first, and the running number keeps the items
    // distinct, so none is dropped as a repeat: count 3 with ";" gives "rig0;rig1;rig2".
    for (int i = 0; i < count; ++i) out += (i ? separator : "") + stem + std::to_string(i);
    return out;
}

// One row of the rule table: change edits a default context in place, and message is the verdict
// expected afterwards.
struct Case {
    const char* what;
    std::function<void(Operating&)> change;
    const char* message;  // "ok" for a pass
};

TEST(ValidateOperating, EveryRuleInTurn) {
    const char* kCall = "callsigns must be uppercase ASCII, digits or /";
    const char* kDxcc = "invalid station DXCC";
    const char* kGrid = "invalid grid locator";
    const char* kMark = "unknown station mark";
    // Limits are tried from both sides where it matters, such as 32 bytes passing and 33 failing
    // for a callsign. The repeated choice case has 33 pieces, r0 to r31 and then R0, but only 32
    // remain after splitting. The two long rig choices make 70 + 1 + 70 = 141 bytes, so they pass
    // the count and fail the 128-byte limit. Grid "ZZ99ZZ" passes because the letter pairs accept
    // the whole alphabet.
    const std::vector<Case> cases{
        {"empty context", [](Operating&) {}, "ok"},
        {"33 rig choices", [](Operating& o) { o.my_rig = joined(";", 33); }, "too many equipment choices"},
        {"33 antenna choices", [](Operating& o) { o.my_antenna = joined(",", 33, "a"); }, "too many equipment choices"},
        {"33rd repeats the first in another case", [](Operating& o) { o.my_rig = joined(";", 32, "r") + ";R0"; }, "ok"},
        {"33 empty rig choices", [](Operating& o) { o.rig_choices.assign(33, ""); }, "invalid equipment list"},
        {"32 empty rig choices", [](Operating& o) { o.rig_choices.assign(32, ""); }, "ok"},
        {"antenna choice of 129 bytes", [](Operating& o) { o.antenna_choices = {std::string(129, 'x')}; },
         "invalid equipment list"},
        {"antenna choice of 128 bytes", [](Operating& o) { o.antenna_choices = {std::string(128, 'x')}; }, "ok"},
        {"lower-case call", [](Operating& o) { o.station_callsign = "SP1abc"; }, kCall},
        {"call with a space", [](Operating& o) { o.station_callsign = "SP1 ABC"; }, kCall},
        {"call with a dot", [](Operating& o) { o.operator_ = "SP1.ABC"; }, kCall},
        {"listener's number", [](Operating& o) { o.station_callsign = "SP-12345"; }, "ok"},
        {"portable call", [](Operating& o) { o.operator_ = "DL/SP1ABC/P"; }, "ok"},
        {"33-byte call", [](Operating& o) { o.station_callsign = std::string(33, 'A'); }, kCall},
        {"32-byte call", [](Operating& o) { o.station_callsign = std::string(32, 'A'); }, "ok"},
        {"band of 16", [](Operating& o) { o.band = std::string(16, 'b'); }, "ok"},
        {"band of 17", [](Operating& o) { o.band = std::string(17, 'b'); }, "invalid band"},
        {"mode of 33", [](Operating& o) { o.mode = std::string(33, 'm'); }, "invalid mode"},
        {"submode of 33", [](Operating& o) { o.submode = std::string(33, 's'); }, "invalid submode"},
        {"contest of 65", [](Operating& o) { o.contest_id = std::string(65, 'c'); }, "invalid contest identifier"},
        {"city of 129", [](Operating& o) { o.my_city = std::string(129, 'c'); }, "station description is too long"},
        {"power of 129", [](Operating& o) { o.tx_pwr = std::string(129, '1'); }, "station description is too long"},
        // Few choices but a long text: rule 1 passes, the length rule does not.
        {"two long rig choices", [](Operating& o) { o.my_rig = std::string(70, 'a') + ";" + std::string(70, 'b'); },
         "station description is too long"},
        {"33 references, one remote",
         [](Operating& o) {
             // Both the count and the first reference's side are wrong here; the count is checked
             // before the loop over references, so its message wins.
             o.references.assign(33, Reference{"POTA", "SP-0001", Side::Local});
             o.references[0].side = Side::Remote;
         },
         "too many references"},
        {"first reference empty code, second remote",
         [](Operating& o) {
             // References are checked one after another, so the first one's empty code is reported
             // before the second one's remote side is reached.
             o.references = {{"POTA", "", Side::Local}, {"SOTA", "SP/BZ-001", Side::Remote}};
         },
         "invalid reference"},
        {"first reference remote",
         [](Operating& o) {
             // Program and code are valid here, which leaves the side as the only reason for
             // refusal.
             o.references = {{"POTA", "SP-0001", Side::Remote}};
         },
         "an operating context holds this station's own references"},
        {"program of 129",
         [](Operating& o) {
             // One byte over the 128 allowed for a program; the code is kept valid so that only
             // the program can fail.
             o.references = {{std::string(129, 'P'), "X", Side::Local}};
         },
         "invalid reference"},
        {"local reference",
         [](Operating& o) {
             o.references = {{"POTA", "SP-0001", Side::Local}};
         },
         "ok"},
        {"grid JO91", [](Operating& o) { o.my_gridsquare = "JO91"; }, "ok"},
        {"grid jo91ab", [](Operating& o) { o.my_gridsquare = "jo91ab"; }, "ok"},
        {"grid JO91AB12", [](Operating& o) { o.my_gridsquare = "JO91AB12"; }, "ok"},
        {"grid ZZ99ZZ", [](Operating& o) { o.my_gridsquare = "ZZ99ZZ"; }, "ok"},
        {"grid JO9", [](Operating& o) { o.my_gridsquare = "JO9"; }, kGrid},
        {"grid JO91A", [](Operating& o) { o.my_gridsquare = "JO91A"; }, kGrid},
        {"grid JO91AB1", [](Operating& o) { o.my_gridsquare = "JO91AB1"; }, kGrid},
        {"grid 12AB", [](Operating& o) { o.my_gridsquare = "12AB"; }, kGrid},
        {"grid JO91ABCD", [](Operating& o) { o.my_gridsquare = "JO91ABCD"; }, kGrid},
        {"icon portable", [](Operating& o) { o.icon = "portable"; }, "ok"},
        {"icon Portable", [](Operating& o) { o.icon = "Portable"; }, kMark},
        {"icon with a trailing space", [](Operating& o) { o.icon = "home "; }, kMark},
        {"dxcc and grid both bad: dxcc first",
         [](Operating& o) {
             // Neither value is valid, and the number is checked before the grid, so swapping
             // those two checks would break this case.
             o.my_dxcc = "x";
             o.my_gridsquare = "x";
         },
         kDxcc},
    };
    for (const Case& c : cases) {
        // A new context for each case keeps one case's change from leaking into the next.
        Operating o;
        c.change(o);
        EXPECT_EQ(verdict(o), c.message) << c.what;
    }
}

TEST(ValidateOperating, StationDxccNumbers) {
    // Length alone is no reason to refuse: the twelve leading zeros of the last text keep the
    // running value at 0 until the final 999.
    for (const char* good : {"0", "999", "+5", "0007", "000000000000999"}) {
        Operating o;
        o.my_dxcc = good;
        EXPECT_EQ(verdict(o), "ok") << good;
    }
    // These fail at different points. "1000" is read whole and exceeds 999, "65536" passes the
    // running limit on its last digit, and the twenty nines stop at the fifth digit, when the
    // value is 99999. "+" has no digit after the sign, "++5" has a second sign where a digit must
    // stand, and white space is not skipped.
    for (const char* bad : {"1000", "-1", "+", "65536", "2 30", " 230", "23a", "++5", "70000", "99999999999999999999"}) {
        Operating o;
        o.my_dxcc = bad;
        EXPECT_EQ(verdict(o), "invalid station DXCC") << bad;
    }
}

// Some literals below are broken after a \x escape because D and d are hexadecimal digits: written
// in one piece, they would be taken as part of the escape. Adjacent literals are joined again only
// after the escapes have been read.
TEST(SplitChoiceList, CutsTrimsAndDropsRepeats) {
    using List = std::vector<std::string>;
    EXPECT_EQ(split_choice_list("a , A;b"), (List{"a", "b"}));
    // Every piece here is blank after trimming, so a text made only of separators and spaces gives
    // an empty list, just as an empty text does.
    EXPECT_EQ(split_choice_list(" ;, ;;,  "), List{});
    EXPECT_EQ(split_choice_list(""), List{});
    EXPECT_EQ(split_choice_list("IC-7300"), List{"IC-7300"});
    // Unicode white space (no-break space, ideographic space) is trimmed; the first spelling stays.
    EXPECT_EQ(split_choice_list("\xC2\xA0"
                                "Dipol\xE3\x80\x80;DIPOL; yagi ,Yagi"),
              (List{"Dipol", "yagi"}));
    // Only ASCII letters fold: Ł and ł are different choices.
    EXPECT_EQ(split_choice_list("\xC5\x81\xC3\xB3"
                                "d\xC5\xBA;\xC5\x82\xC3\xB3"
                                "d\xC5\xBA"),
              (List{"\xC5\x81\xC3\xB3"
                    "d\xC5\xBA",
                    "\xC5\x82\xC3\xB3"
                    "d\xC5\xBA"}));
}

TEST(Radio, ReadsBothFormsAndRefusesBadPorts) {
    const Radio expected{"IC-7300", "127.0.0.1", 4532};
    // In the object form keys are matched by name, so port may come first; the array form below
    // relies on position and must follow name, host, port.
    EXPECT_EQ(json::parse_record_text(R"({"port":4532,"name":"IC-7300","host":"127.0.0.1"})", radio_record()), expected);
    EXPECT_EQ(json::parse_record_text(R"(["IC-7300","127.0.0.1",4532])", radio_record()), expected);
    EXPECT_EQ(json::compact(to_value(expected)), R"({"name":"IC-7300","host":"127.0.0.1","port":4532})");

    auto error = [](std::string_view text) {
        return vantrel::testing::outcome([&] { json::parse_record_text(text, radio_record()); });
    };
    // 65536 is one more than a 16-bit port can hold. The column is that of the number's last
    // digit.
    EXPECT_EQ(error(R"({"name":"a","host":"b","port":65536})"),
              "invalid value: integer `65536`, expected u16 at line 1 column 35");
    // An absent key is noticed only when the object closes, so column 23 is the closing brace.
    EXPECT_EQ(error(R"({"name":"a","host":"b"})"), "missing field `port` at line 1 column 23");
    EXPECT_EQ(error(R"(["a","b"])"), "invalid length 2, expected struct Radio with 3 elements at line 1 column 9");
    // An undeclared key is refused as soon as it is read: column 38 is the closing quote of
    // "baud", before its value.
    EXPECT_EQ(error(R"({"name":"a","host":"b","port":1,"baud":9600})"),
              "unknown field `baud`, expected one of `name`, `host`, `port` at line 1 column 38");
    EXPECT_EQ(error("7"), "invalid type: integer `7`, expected struct Radio at line 1 column 1");
}

}  // namespace
}  // namespace vantrel::model
