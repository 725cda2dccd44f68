/*
 * Pins the band table, the frequency lookup, the grouping of modes and the JSON form of the groups
 * to exact values. The table test walks the rows themselves, while the lookup and mode tests run
 * lists of input and expected result. Adding, removing or reordering a band or an offered mode
 * will therefore need matching changes to the counts and positions expected here.
 */
#include "model/bands.h"

#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "base/error.h"
#include "json/writer.h"

namespace vantrel::model {
namespace {

TEST(BandTable, RowsAscendWithoutOverlap) {
    auto table = band_table();
    // ASSERT stops the test on a wrong size, so the front, back and index 14 reads below never
    // touch a table that is too short.
    ASSERT_EQ(table.size(), 33u);
    EXPECT_EQ(table.front().name, "2190m");
    EXPECT_EQ(table.back().name, "submm");
    EXPECT_EQ(table.back().high_hz, 7'500'000'000'000ULL);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_LE(table[i].low_hz, table[i].high_hz) << table[i].name;
        if (i > 0) {
            // The comparison is strict because both edges are inclusive: a shared edge would
            // belong to two rows and make the lookup depend on their order.
            EXPECT_LT(table[i - 1].high_hz, table[i].low_hz) << table[i].name;
        }
        // Every edge is inside its own row, as the lookup sees it.
        EXPECT_EQ(band_for_frequency(table[i].low_hz), table[i].name);
        EXPECT_EQ(band_for_frequency(table[i].high_hz), table[i].name);
        EXPECT_EQ(band_for_frequency(table[i].low_hz + (table[i].high_hz - table[i].low_hz) / 2), table[i].name);
        // The returned text is the table's own.
        EXPECT_EQ(band_for_frequency(table[i].low_hz)->data(), table[i].name.data());
    }
    EXPECT_EQ(json::compact(to_value(table[14])), R"({"name":"6m","low_hz":50000000,"high_hz":54000000})");
}

TEST(BandTable, FrequencyLookup) {
    struct Case {
        uint64_t hz;
        const char* band;  // nullptr: none
    };
    // Most values sit on an edge or one hertz beyond it. 135'700 opens 2190m and 135'699 has no
    // band, while 54'000'000 is the end of 6m and 54'000'001 already belongs to 5m, as no gap
    // separates those two rows.
    const Case cases[] = {
        {0, nullptr},
        {135'699, nullptr},
        {135'700, "2190m"},
        {137'800, "2190m"},
        {137'801, nullptr},
        {2'000'001, nullptr},
        {3'499'999, nullptr},
        {14'074'000, "20m"},
        {54'000'000, "6m"},
        {54'000'001, "5m"},
        {69'900'000, "5m"},
        {69'900'001, nullptr},
        {70'000'000, "4m"},
        {222'100'000, "1.25m"},
        {2'400'000'000ULL, "13cm"},
        {3'000'000'000ULL, nullptr},
        {24'100'000'000ULL, "1.25cm"},
        {7'500'000'000'000ULL, "submm"},
        {7'500'000'000'001ULL, nullptr},
        {UINT64_MAX, nullptr},
    };
    for (const Case& c : cases) {
        auto got = band_for_frequency(c.hz);
        // The streamed text is evaluated only when an expectation fails, so *got in the second
        // branch is read only when a band was returned.
        if (c.band) EXPECT_EQ(got, std::optional<std::string_view>(c.band)) << c.hz;
        else EXPECT_FALSE(got.has_value()) << c.hz << " gave " << *got;
    }
}

TEST(ModeGroups, FromMode) {
    struct Case {
        const char* mode;
        const char* group;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\r\n", ""},
        {"\u3000\u00A0", ""},
        {"CW", "CW"},
        {"cw", "CW"},
        {" cw ", "CW"},
        {"\tCw\n", "CW"},
        {"usb", "PHONE"},
        {"LSB", "PHONE"},
        {"m17", "PHONE"},
        {"C4fm", "PHONE"},
        {"FreeDV", "PHONE"},
        {"digitalvoice", "PHONE"},
        {"DV", "PHONE"},
        {"PHONE", "PHONE"},
        {"dstar", "PHONE"},
        {"AM", "PHONE"},
        {"fm", "PHONE"},
        {"dmr", "PHONE"},
        {"sstv", "IMAGE"},
        {"fax", "IMAGE"},
        {"ATV", "IMAGE"},
        {"IMAGE", "IMAGE"},
        {"FT8", "DATA"},
        {"RTTY", "DATA"},
        {"OLIVIA", "DATA"},
        {"PSK31", "DATA"},
        {"x", "DATA"},
        {"DATA", "DATA"},
        {"OTHER", "DATA"},
        {"CW-R", "DATA"},
        {"DIGITAL VOICE", "DATA"},
        {"\u00A0CW\u2003", "CW"},
        // Only ASCII letters change case: a dotless ı does not make "CW" of anything.
        {"\u0131", "DATA"},
        {"C\u200BW", "DATA"},
    };
    for (const Case& c : cases) EXPECT_EQ(mode_group(c.mode), c.group) << c.mode;
}

TEST(ModeGroups, Enumeration) {
    EXPECT_EQ(mode_group_name(ModeGroup::Cw), "CW");
    EXPECT_EQ(mode_group_name(ModeGroup::Other), "OTHER");
    EXPECT_EQ(mode_group_from_name("IMAGE"), ModeGroup::Image);
    EXPECT_EQ(mode_group_from_name("image"), std::nullopt);
    EXPECT_EQ(json::compact(to_value(ModeGroup::Phone)), "\"PHONE\"");

    auto read = [](std::string_view text) {
        return json::parse_record_text(text, [](const json::Decoder& d, const json::Value& v) { return read_mode_group(d, v); });
    };
    EXPECT_EQ(read("\"PHONE\""), ModeGroup::Phone);
    EXPECT_EQ(read("{\"DATA\":null}"), ModeGroup::Data);
    try {
        read("\"phone\"");
        ADD_FAILURE() << "phone was read";
    } catch (const Error& e) {
        // The position in the message is that of the closing quote: "phone" with its quotes is
        // seven characters long.
        EXPECT_STREQ(e.what(),
                     "unknown variant `phone`, expected one of `CW`, `PHONE`, `DATA`, `IMAGE`, `OTHER` at line 1 column 7");
    }
}

TEST(ModeGroups, ModeList) {
    auto modes = mode_list();
    // The size must hold before the fixed positions 13 and 17 are read.
    ASSERT_EQ(modes.size(), 32u);
    EXPECT_EQ(modes.front(), "SSB");
    EXPECT_EQ(modes[13], "CONTESTI");
    EXPECT_EQ(modes[17], "DIGITALVOICE");
    EXPECT_EQ(modes.back(), "VOI");
}

}  // namespace
}  // namespace vantrel::model
