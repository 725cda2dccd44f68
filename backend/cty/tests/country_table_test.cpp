/*
 * Checks the callsign lookup at two levels. The first tests use the embedded table through the
 * one-argument callsign_entity, so their expected zones, positions and codes hold only for the
 * installed cty.csv and may move with its data. The later ones parse small texts written in the
 * test, which pins the grammar of rows and alias tokens whatever the package holds. Parsed tables
 * refer into their text, so each text has to outlive the table made from it.
 */
#include "cty/country_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cty/embedded.h"

namespace vantrel::cty {
namespace {

// Reduces a lookup to its code, so a call without an entity compares equal to the {} entries of
// the case table.
std::optional<uint16_t> dxcc_of(std::string_view call) {
    const auto e = callsign_entity(call);
    if (!e) return std::nullopt;
    return e->dxcc;
}

TEST(CountryTable, EmbeddedTextIsTheInstalledFileByteForByte) {
    std::ifstream in(VANTREL_CTY_CSV_PATH, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A path that cannot be opened also ends up as an empty string, so the test stops here instead
    // of comparing against nothing.
    ASSERT_FALSE(s.str().empty());
    EXPECT_EQ(embedded_country_table(), s.str());
}

TEST(CountryTable, VersionIsTheTablesOwnDateToken) {
    const std::string_view text = embedded_country_table();
    const size_t at = text.find("=VER");
    ASSERT_NE(at, std::string_view::npos);
    // Skips the four characters of "=VER" and takes eight digits: 20230502 becomes 2023-05-02.
    const std::string digits(text.substr(at + 4, 8));
    EXPECT_EQ(country_table_version(), digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2));
}

TEST(CountryTable, PolishCallWithBlanksAndLowerCase) {
    const auto e = callsign_entity("  sp5qxzq \t");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dxcc, 269);
    EXPECT_EQ(e->continent, "EU");
    EXPECT_EQ(e->cq_zone, 15);
    EXPECT_EQ(e->itu_zone, 28);
    // Positions are whole hundredths of a degree, so 5228 is 52.28. Longitude is positive to the
    // east, the opposite sign of the table's own column.
    EXPECT_EQ(e->latitude, 5228);
    EXPECT_EQ(e->longitude, 1867);
    EXPECT_EQ(country_table().longest_prefix, 5u);
}

TEST(CountryTable, LookupCasesOnTheRealData) {
    struct Case {
        const char* call;
        std::optional<uint16_t> dxcc;
    };
    // /P, /QRP, /LH and the like leave the home entity, while /MM and /AM remove it; a bare "MM"
    // is still an ordinary prefix. A prefix on either side of the slash decides the entity, as in
    // W1QXZQ/KH6 and DL/SP5QXZQ. Outer blanks are trimmed, but one inside the call makes it
    // unreadable.
    const Case cases[] = {
        {"K1QXZQ", 291},
        {"W1QXZQ", 291},
        {"VP2EQXZQ", 12},
        {"SP5QXZQ/P", 269},
        {"SP5QXZQ/QRP", 269},
        {"SP5QXZQ/QRPP", 269},
        {"SP5QXZQ/LH", 269},
        {"SP5QXZQ/P/M", 269},
        {"G4QXZQ/MM", {}},
        {"G4QXZQ/AM", {}},
        {"MM", 279},
        {"W1QXZQ/KH6", 110},
        {"DL/SP5QXZQ", 230},
        {"QXZQ/4", {}},
        {"5/5", {}},
        {"DL-1", {}},
        {"SP5 QXZQ", {}},
        {"SPÓ5QXZQ", {}},
        {"", {}},
        {"   ", {}},
        {"/", {}},
        {"SP5QXZQ/", 269},
    };
    for (const Case& c : cases) EXPECT_EQ(dxcc_of(c.call), c.dxcc) << c.call;
    // The "/digit" rewrite replaces the call's last digit: SP5QXZQ/9 is read as SP9QXZQ.
    EXPECT_EQ(callsign_entity("SP5QXZQ/9"), callsign_entity("SP9QXZQ"));
    EXPECT_EQ(callsign_entity("3B8QXZQ")->longitude, 5750);
}

TEST(CountryTable, ExactCallWithSlashIsFoundBeforeTheMaritimeRule) {
    // "=N2NL/MM(7)" in the data: the whole call is an exact key with its own CQ zone.
    const auto e = callsign_entity("n2nl/mm");
    // G4QXZQ/MM finds no entity above, so a result here proves that the exact key is tried first,
    // and after capitals are made.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dxcc, 291);
    EXPECT_EQ(e->cq_zone, 7);
}

// Nine fields and a closing comma, so whatever is appended becomes the tenth field, the alias
// list.
constexpr std::string_view kRow = "X,Test,100,EU,15,28,10.00,-20.00,-1.0,";

// Each call replaces the shared text, so a table from an earlier call must not be used after the
// next one.
CountryTable table_of(const std::string& aliases) {
    static std::string keep;  // the table refers into its text
    keep = std::string(kRow) + aliases + ";\n";
    return parse_country_table(keep);
}

TEST(CountryTable, TokenGrammar) {
    struct Case {
        const char* token;
        const char* key;  // "" when the token is dropped
        uint8_t cq, itu;
        const char* continent;
    };
    const Case cases[] = {
        {"X1(300)[7]", "X1", 15, 7, "EU"},  // a CQ group out of range keeps the row's zone
        {"X2(5", "X2", 15, 28, "EU"},       // unclosed: both row zones stay
        {"X3(5)[6", "X3", 5, 28, "EU"},     // groups read before an unclosed one keep their effect
        {"X4{AS}", "X4", 15, 28, "AS"},
        {"X5<1.0/2.0>~3.0~(4)", "X5", 4, 28, "EU"},
        {"X6[+9]", "X6", 15, 9, "EU"},
        {"X7(-5)", "X7", 15, 28, "EU"},
        {"X8(1)?x~[2]", "X8", 1, 2, "EU"},  // an unknown opener is closed by "~"
        {"(5)X", "", 0, 0, ""},             // empty key: dropped
    };
    for (const Case& c : cases) {
        const CountryTable t = table_of(c.token);
        // The row holds only this one token, so dropping it must leave no prefix at all.
        if (!*c.key) {
            EXPECT_TRUE(t.prefixes.empty()) << c.token;
            continue;
        }
        const auto e = lookup_prefix(t, c.key, std::string_view(c.key).size());
        ASSERT_TRUE(e) << c.token;
        EXPECT_EQ(e->cq_zone, c.cq) << c.token;
        EXPECT_EQ(e->itu_zone, c.itu) << c.token;
        EXPECT_EQ(e->continent, c.continent) << c.token;
        // Holds for X5 too: its <1.0/2.0> group is read past and the row's position stays.
        EXPECT_EQ(e->latitude, 1000);
        EXPECT_EQ(e->longitude, 2000);
    }
}

TEST(CountryTable, ExactCallsLaterTokensAndLongestPrefix) {
    const std::string text =
        "A,One,1,EU,1,1,0,0,0,=Q1ABC QA QAB123(9);\r\n"
        "B,Two,2,AS,2,2,0,0,0,=Q1ABC(8) QA;\n";
    const CountryTable t = parse_country_table(text);
    // QAB123 counts six characters, without its (9) group.
    EXPECT_EQ(t.longest_prefix, 6u);
    ASSERT_TRUE(t.exact_calls.count("Q1ABC"));
    EXPECT_EQ(t.exact_calls.at("Q1ABC").dxcc, 2);  // a later token wins
    EXPECT_EQ(t.exact_calls.at("Q1ABC").cq_zone, 8);
    EXPECT_EQ(t.prefixes.at("QA").dxcc, 2);
    // The seven-character call matches QAB123 and takes zone 9 from that token, not zone 1 from
    // the row.
    EXPECT_EQ(callsign_entity(t, "QAB123X")->cq_zone, 9);
    EXPECT_EQ(callsign_entity(t, "qa9zz")->dxcc, 2);
    // Asking for three characters of a two-character text finds nothing, even though QA is a key.
    EXPECT_FALSE(lookup_prefix(t, "QA", 3));
    EXPECT_FALSE(lookup_prefix(CountryTable{}, "QA", 2));
}

TEST(CountryTable, LinesAndFields) {
    const std::string text =
        "A,Few fields,1,EU,1,1,0,0,0\n"      // nine fields: skipped
        "B,Bad zone,2,EU,-5,1,0,0,0,QB;\n"   // a CQ zone of -5 drops the row
        "C,Big zone,3,EU,256,1,0,0,0,QC;\n"  // and so does 256
        "D,Bad latitude,4,EU,1,1,north,+1.5,0,QD;\n"
        "E,Stray comma,5,EU,1,1,0,0,0,QE,QF QG;\n"  // the tenth field keeps the comma
        "F,Spaced dxcc, 6,EU,1,1,0,0,0,QH;\n"       // numbers are not trimmed
        "G,Last line,7,EU,1,1,-0.005,0.005,0,QI";   // no final line feed
    const CountryTable t = parse_country_table(text);
    EXPECT_FALSE(t.prefixes.count("QB"));
    EXPECT_FALSE(t.prefixes.count("QC"));
    EXPECT_FALSE(t.prefixes.count("QH"));
    ASSERT_TRUE(t.prefixes.count("QD"));
    // Unlike a bad zone, an unreadable latitude does not drop the row: it reads as 0. The
    // longitude +1.5 is still read and changes sign to -150.
    EXPECT_EQ(t.prefixes.at("QD").latitude, 0);
    EXPECT_EQ(t.prefixes.at("QD").longitude, -150);
    // Only blanks separate aliases, so "QE,QF" is one key.
    EXPECT_EQ(t.prefixes.at("QE,QF").dxcc, 5);
    EXPECT_EQ(t.prefixes.at("QG").dxcc, 5);
    EXPECT_EQ(t.prefixes.at("QI").latitude, -1);  // halves away from zero
    EXPECT_EQ(t.prefixes.at("QI").longitude, -1);

    EXPECT_EQ(country_line_fields("a,b,c,d,e,f,g,h,i,j,k,l").size(), 10u);
    EXPECT_EQ(country_line_fields("a,b,c,d,e,f,g,h,i,j,k,l").back(), "j,k,l");
    EXPECT_EQ(country_line_fields("a,b,c,d,e,f,g,h,i").size(), 9u);
    // An empty line still counts as one empty field, not as none.
    EXPECT_EQ(country_line_fields("").size(), 1u);
}

}  // namespace
}  // namespace vantrel::cty
