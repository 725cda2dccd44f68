// Difference rows, the match keys under them, and the text steps of the notes scan and the
// grid-square list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cty/difference_row.h"
#include "cty/match_keys.h"
#include "cty/text_steps.h"
#include "json/writer.h"

namespace vantrel::cty {
namespace {

using catalog::catalog_codes_in_tokens;
using catalog::comment_tokens;

// The submode comes last because most cases have none; fields not set here keep their defaults.
model::Qso contact(std::string call, std::string start, std::string mode, std::string band, std::string submode = "") {
    model::Qso q;
    q.call = std::move(call);
    q.start_utc = std::move(start);
    q.mode = std::move(mode);
    q.band = std::move(band);
    q.submode = std::move(submode);
    return q;
}

// Joining the names into one string lets a case check both which fields differ and their order; an
// empty string means full agreement.
std::string differs(const model::Qso& a, const model::Qso& b) {
    std::string out;
    for (const std::string& d : difference_row(Uuid{}, a, b, 0).differs) out += (out.empty() ? "" : ",") + d;
    return out;
}

TEST(DifferenceRow, DiffersCases) {
    const model::Qso here = contact("SP5QXZQ", "2026-05-01T10:15:00Z", "SSB", "20m");
    struct Case {
        const char* name;
        model::Qso there;
        const char* want;
    };
    // Each record is compared with the same contact above. In the suffix case "sp5qxzq/p" reduces
    // to SP5QXZQ and USB to SSB, so nothing differs. The short start has 10 bytes, too few for a
    // minute, while the other side has one, which counts as a time difference.
    const Case cases[] = {
        {"seconds only", contact("SP5QXZQ", "2026-05-01T10:15:42Z", "SSB", "20m"), ""},
        {"band case", contact("SP5QXZQ", "2026-05-01T10:15:00Z", "SSB", " 20M "), ""},
        {"other band", contact("SP5QXZQ", "2026-05-01T10:15:00Z", "SSB", "40m"), "band"},
        {"a minute later", contact("SP5QXZQ", "2026-05-01T10:16:00Z", "SSB", "20m"), "time"},
        {"portable suffix and sideband", contact("sp5qxzq/p", "2026-05-01T10:15:00Z", "USB", "20m"), ""},
        {"short start on one side", contact("SP5QXZQ", "2026-05-01", "SSB", "20m"), "time"},
        {"everything", contact("SP6QXZQ", "2026-05-01T11:15:00Z", "CW", "40m"), "call,time,mode,band"},
    };
    for (const Case& c : cases) EXPECT_EQ(differs(here, c.there), c.want) << c.name;
    // Both starts are under 16 bytes, so neither yields a minute, and two missing minutes compare
    // equal although the texts differ.
    EXPECT_EQ(differs(contact("A", "short", "CW", "20m"), contact("A", "tiny", "CW", "20m")), "");
}

TEST(DifferenceRow, CopiesAndWrittenForm) {
    const Uuid id = Uuid::parse("0190a1b2-c3d4-4e5f-8a6b-7c8d9e0f1a2b");
    // The modes are written differently but share the key FT4: one side has it as submode, the
    // other as mode with a blank submode. The bands differ in case alone. That leaves 10:15
    // against 10:17, so "time" is the one difference. The -2 is handed in, not worked out from the
    // starts.
    const DifferenceRow row = difference_row(id, contact("SP5QXZQ", "2026-05-01T10:15:00Z", "mfsk", "20m", " ft4 "),
                                             contact("SP5QXZQ", "2026-05-01T10:17:00Z", "FT4", "20M", "  "), -2);
    EXPECT_EQ(row.here_mode, "MFSK FT4");
    EXPECT_EQ(row.there_mode, "FT4");
    // Comparing the whole text also pins the member order, the untouched "20M" and the absence of
    // kind, which this row does not set.
    EXPECT_EQ(json::compact(to_value(row)),
              R"({"id":"0190a1b2-c3d4-4e5f-8a6b-7c8d9e0f1a2b","call":"SP5QXZQ","band":"20m",)"
              R"("here_utc":"2026-05-01T10:15:00Z","here_mode":"MFSK FT4","there_call":"SP5QXZQ",)"
              R"("there_utc":"2026-05-01T10:17:00Z","there_mode":"FT4","there_band":"20M","minutes":-2,)"
              R"("differs":["time"]})");
}

TEST(MatchKeys, Cases) {
    struct Call {
        const char* in;
        const char* out;
    };
    // Suffixes come off one at a time from the end, so "/P/QRP" loses both, while a part in front
    // such as QX stays. "/P" has a single non-empty part, and the last remaining part is not
    // removed, even when it looks like a suffix. " // " trims to slashes alone and leaves no
    // parts.
    const Call calls[] = {{"q1abc/p", "Q1ABC"},
                          {"Q1ABC/P/QRP", "Q1ABC"},
                          {"QX/Q1ABC/P", "QX/Q1ABC"},
                          {"Q1ABC/MM", "Q1ABC/MM"},
                          {"/P", "P"},
                          {"Q1ABC//P", "Q1ABC"},
                          {" // ", ""},
                          {"", ""}};
    for (const Call& c : calls) EXPECT_EQ(base_callsign(c.in), c.out) << c.in;
    // The sideband test comes before the submode is looked at, so FT8 has no effect here.
    EXPECT_EQ(mode_match_key(contact("", "", "USB", "", "FT8")), "SSB");
    EXPECT_EQ(mode_match_key(contact("", "", "MFSK", "", "ft4")), "FT4");
    // With no submode the cleaned mode is the key, which makes this contact match the MFSK one
    // above.
    EXPECT_EQ(mode_match_key(contact("", "", " ft4 ", "")), "FT4");
    EXPECT_EQ(mode_label(contact("", "", "CW", "", "   ")), "CW");
}

// Copies the views into strings so that the result can be compared with the expected vector.
std::vector<std::string> strings(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

TEST(TextSteps, CommentTokens) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V words;
    };
    // Colons, hyphens and slashes inside a word are expected to stay, while commas and spaces
    // divide words. Text made of separators gives no words at all. The last two cases keep letters
    // and digits outside ASCII whole.
    const Case cases[] = {
        {"ref:SP-1234, SPFF-0001/2", {"ref:SP-1234", "SPFF-0001/2"}},
        {" ,;.!  ", {}},
        {"", {}},
        {"Zażółć gęślą-jaźń", {"Zażółć", "gęślą-jaźń"}},
        {"٣٤ x²", {"٣٤", "x²"}},
    };
    for (const Case& c : cases) EXPECT_EQ(strings(comment_tokens(c.text)), c.words) << c.text;
}

TEST(TextSteps, CatalogCodes) {
    const std::set<std::string> codes = {"SPFF-0001", "ŻAB-1"};
    // Colons around a code and differences of case, including ż against Ż, must not prevent a
    // match. Codes come back in the catalogue's spelling and in text order, repeats included; x
    // and spff-0002 are not in the set and drop out.
    const std::vector<std::string> found =
        catalog_codes_in_tokens(comment_tokens("::spff-0001:: x żab-1 SPFF-0001 spff-0002"), codes);
    EXPECT_EQ(found, (std::vector<std::string>{"SPFF-0001", "ŻAB-1", "SPFF-0001"}));
}

TEST(TextSteps, GridSquares) {
    // The six-character locator is expected to shrink to its square JO90 and come first, followed
    // by the listed squares. The empty item between two commas is skipped, and the second JO90 is
    // kept.
    EXPECT_EQ(grid_square_candidates("jo90xx", "JO91,JO90,,jo92"), (std::vector<std::string>{"JO90", "JO91", "JO90", "JO92"}));
    // Field letters of the Maidenhead grid run from A to R, so SZ12 is no square, while AR09 below
    // uses both ends of the range.
    EXPECT_TRUE(grid_square_candidates("SZ12", "").empty());
    // One text lacks a letter and the other a digit, so neither makes a square.
    EXPECT_TRUE(grid_square_candidates(" J09", "JO9").empty());
    EXPECT_EQ(grid_square_candidates(" ar09 ", ""), (std::vector<std::string>{"AR09"}));
}

}  // namespace
}  // namespace vantrel::cty
