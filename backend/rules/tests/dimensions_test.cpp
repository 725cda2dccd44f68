/*
 * Checks how a contact's text fields become the values that scoring and confirmation rest on:
 * callsign prefixes, references, grid squares and ADIF numbers. Table rows give an input and its
 * expected result, with "-" standing for no value, and a failing row prints its input. Other tests
 * change one contact step by step, so there each assertion also depends on the fields set before
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/confirmation.h"
#include "rules/dimensions.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// A prefix without a digit gets 0 (QB becomes QB0), and a lone digit after the slash replaces the
// whole number, so QA51BC/3 gives QA3 and not QA53.
TEST(WpxPrefix, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qa1bcd", "QA1"},
        {"QA1BCD/P", "QA1"},
        {"QA1BCD/QRP", "QA1"},
        {"QB/QA1BCD", "QB0"},
        {"QA1BCD/QB3", "QB3"},
        {"QB3/QA1BCD", "QB3"},
        {"QA1BCD/3", "QA3"},
        {"QA51BC/3", "QA3"},
        {"QC1DE/QDD6FG", "QC1"},
        {"QA1BCD/X", "X0"},
        {" qa1bcd ", "QA1"},
        {"QR1000", "-"},
        {"QB/QC", "-"},
        {"QB/QC/QD1EF", "-"},
        {"P", "-"},
        {"/", "-"},
        {"", "-"},
        {"   ", "-"},
        {"QA1BCD-1", "-"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(wpx_prefix(call).value_or("-"), expected) << call;
}

// Case is ignored. WWFF as first argument also takes names such as SPFF and ONFF, but the match
// does not work the other way round.
TEST(ReferenceProgramMatches, Table) {
    EXPECT_TRUE(reference_program_matches("pota", "POTA"));
    EXPECT_TRUE(reference_program_matches("WWFF", "SPFF"));
    EXPECT_TRUE(reference_program_matches("wwff", "ONFF"));
    EXPECT_FALSE(reference_program_matches("WWFF", "SPFFX"));
    EXPECT_FALSE(reference_program_matches("WWFF", "SP-FF"));
    EXPECT_FALSE(reference_program_matches("SPFF", "WWFF"));
}

TEST(CountedFieldValues, Forms) {
    EXPECT_EQ(*counted_field_values(FieldValues{std::array<uint32_t, 2>{1, 3}, {}, std::nullopt}),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(*counted_field_values(FieldValues{std::array<uint32_t, 2>{5, 5}, {}, std::nullopt}),
              (std::vector<std::string>{"5"}));
    // A list keeps its given order; a pattern cannot be enumerated, so it yields no value at all
    // instead of an empty list.
    EXPECT_EQ(*counted_field_values(FieldValues{std::nullopt, {"B", "A"}, std::nullopt}), (std::vector<std::string>{"B", "A"}));
    EXPECT_FALSE(counted_field_values(FieldValues{std::nullopt, {}, std::string("^A$")}).has_value());
}

TEST(DimensionValues, ReferencesKeepOrderAndRepeats) {
    RulePack pack;
    pack.reference_program = "POTA";
    model::Qso q;
    // Two local POTA entries differ only in case: both come out as US-1, and the repeat is kept.
    q.references = {{"pota", "us-1", model::Side::Local},
                    {"SOTA", "X", model::Side::Local},
                    {"POTA", "US-1", model::Side::Local},
                    {"POTA", "US-2", model::Side::Remote}};
    EXPECT_EQ(dimension_values(Field::LocalReference, pack, q), (std::vector<std::string>{"US-1", "US-1"}));
    EXPECT_EQ(dimension_values(Field::RemoteReference, pack, q), (std::vector<std::string>{"US-2"}));
    pack.reference_program.reset();
    EXPECT_TRUE(dimension_values(Field::LocalReference, pack, q).empty());
}

TEST(IsConfirmedBy, Table) {
    model::Qso q;
    EXPECT_FALSE(is_confirmed_by(Channel::Card, q, {}));
    for (const char* yes : {"v", " Y "}) {
        q.fields["QSL_RCVD"] = yes;
        EXPECT_TRUE(is_confirmed_by(Channel::Card, q, {})) << yes;
    }
    for (const char* no : {"YES", "N", "R", ""}) {
        q.fields["QSL_RCVD"] = no;
        EXPECT_FALSE(is_confirmed_by(Channel::Card, q, {})) << no;
    }
    EXPECT_TRUE(is_confirmed_by(Channel::Qrz, q, {"QRZ"}));
    EXPECT_FALSE(is_confirmed_by(Channel::Qrz, q, {"qrz"}));
    EXPECT_TRUE(is_confirmed_by(Channel::QslFile, q, {"Plik"}));
    // The loop above left QSL_RCVD empty, so the last check below rests on the LoTW field alone.
    q.fields["LOTW_QSL_RCVD"] = "y";
    EXPECT_TRUE(is_confirmed_by(Channel::Lotw, q, {}));
    EXPECT_TRUE(confirmed_by_record_fields(q));
}

TEST(GridSquares, Table) {
    EXPECT_EQ(grid_square_of(" jo91xx ").value_or("-"), "JO91");
    EXPECT_EQ(grid_square_of("JO9").value_or("-"), "-");
    // Field letters of a locator end at R, so SS is refused.
    EXPECT_EQ(grid_square_of("SS00").value_or("-"), "-");
    EXPECT_EQ(grid_square_of("JO91ZZ").value_or("-"), "JO91");
    model::Qso q;
    EXPECT_TRUE(qso_grid_squares(q).empty());
    q.gridsquare = "jo91ab";
    // JO91 repeats the contact's own square and is listed once; "x" is no square and is dropped.
    q.fields["VUCC_GRIDS"] = "JO91, JO92,x";
    EXPECT_EQ(qso_grid_squares(q), (std::vector<std::string>{"JO91", "JO92"}));
}

TEST(AdifField, Table) {
    model::Qso q;
    EXPECT_FALSE(adif_field(q, "DXCC"));
    // 999 is the largest number accepted; leading zeros and a plus sign are removed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 291 ", "291"}, {"+007", "7"}, {"999", "999"}, {"", "-"},      {"+", "-"},
        {"-5", "-"},      {"0", "-"},    {"1000", "-"},  {"65536", "-"}, {"2a", "-"}};
    for (const auto& [v, expected] : cases) {
        q.fields["DXCC"] = v;
        EXPECT_EQ(adif_field(q, "DXCC").value_or("-"), expected) << v;
    }
}

}  // namespace
