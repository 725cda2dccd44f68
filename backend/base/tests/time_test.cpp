/*
 * Checks the conversions between RFC 3339 text, instants counted from 1970 and calendar dates.
 * Fixed tables pin the accepted grammar, the refusal messages and the edges of the year range.
 * Random texts are then compared with Python's datetime, which shares no code with the parser. The
 * formatting tests feed their output back into the parser, so the two directions must agree, also
 * before 1970. The last test walks the day arithmetic over a long run of consecutive days.
 */
#include "base/time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantrel {
namespace {

// Gives the parser's message, or "ok" when it accepts the text. On both ways out it also checks
// that is_rfc3339 agrees with parse_rfc3339, so the two cannot drift apart on the texts passed
// here.
std::string reason(std::string_view text) {
    try {
        parse_rfc3339(text);
    } catch (const Error& e) {
        EXPECT_FALSE(is_rfc3339(text)) << text;
        return e.what();
    }
    EXPECT_TRUE(is_rfc3339(text)) << text;
    return "ok";
}

// The offset is taken off to get the instant: 04:34:05+01:30 is 03:04:05 UTC with 90 minutes kept
// beside it. upper_z is true for a capital Z alone, not for z or +00:00. A leap second has no
// second of its own: 23:59:60.999 keeps the seconds of 23:59:59 and carries 1'999'000'000
// nanoseconds, so nanos may exceed 999'999'999.
TEST(Rfc3339, ReadsTheGrammar) {
    struct Case {
        const char* text;
        int64_t seconds;
        uint32_t nanos;
        int32_t offset;
        bool upper_z;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0, true},
        {"2026-12-15T03:04:05Z", 1'797'303'845, 0, 0, true},
        {"2026-12-15t03:04:05z", 1'797'303'845, 0, 0, false},
        {"2026-12-15 03:04:05+00:00", 1'797'303'845, 0, 0, false},
        {"2026-12-15T03:04:05-00:00", 1'797'303'845, 0, 0, false},
        {"2026-12-15T04:34:05+01:30", 1'797'303'845, 0, 90, false},
        {"2026-12-14T23:04:05-04:00", 1'797'303'845, 0, -240, false},
        {"2026-12-15T03:04:05.5Z", 1'797'303'845, 500'000'000, 0, true},
        {"2026-12-15T03:04:05.000000001Z", 1'797'303'845, 1, 0, true},
        {"2026-12-15T03:04:05.1234567891234Z", 1'797'303'845, 123'456'789, 0, true},  // truncated, not rounded
        {"2026-12-15T03:04:05.9999999999Z", 1'797'303'845, 999'999'999, 0, true},
        {"2016-12-31T23:59:60Z", 1'483'228'799, 1'000'000'000, 0, true},
        {"2016-12-31T23:59:60.999Z", 1'483'228'799, 1'999'000'000, 0, true},
        {"2024-02-29T12:00:00Z", 1'709'208'000, 0, 0, true},
        {"2000-02-29T00:00:00Z", 951'782'400, 0, 0, true},
        {"1969-12-31T23:59:59Z", -1, 0, 0, true},
        {"0000-01-01T00:00:00Z", -62'167'219'200, 0, 0, true},
        {"9999-12-31T23:59:59Z", 253'402'300'799, 0, 0, true},
        {"0000-01-01T00:00:00+23:59", -62'167'219'200 - 86'340, 0, 1439, false},
        {"9999-12-31T23:59:59-23:59", 253'402'300'799 + 86'340, 0, -1439, false},
    };
    for (const Case& c : cases) {
        Timestamp t = parse_rfc3339(c.text);
        EXPECT_EQ(t.seconds, c.seconds) << c.text;
        EXPECT_EQ(t.nanos, c.nanos) << c.text;
        EXPECT_EQ(t.offset_minutes, c.offset) << c.text;
        EXPECT_EQ(t.upper_z, c.upper_z) << c.text;
        EXPECT_TRUE(is_rfc3339(c.text));
    }
}

// Which message comes out depends on how far the reading gets: text that stops early is premature,
// a wrong character is invalid, well-formed numbers that name no date, time or offset are out of
// range, and anything after a complete offset is trailing. So 1900-02-29 is out of range, as 1900
// is no leap year. The literal with the minus sign is split in two because a hex escape would
// otherwise swallow the digits after it.
TEST(Rfc3339, RefusesWithTheReadersMessage) {
    const char* invalid = "input contains invalid characters";
    const char* short_ = "premature end of input";
    const char* trailing = "trailing input";
    const char* range = "input is out of range";
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", short_},
        {"2026", short_},
        {"2026-12-15", short_},
        {"2026-12-15T", short_},
        {"2026-12-15T03:04", short_},
        {"2026-12-15T03:04:05", short_},
        {"2026-12-15T03:04:05.", short_},
        {"2026-12-15T03:04:05+01", short_},
        {"2026-12-15T03:04:05+01:0", short_},
        {"2026-1", short_},
        {"202a-12-15T03:04:05Z", invalid},
        {"26-12-15T03:04:05Z", invalid},
        {"+2026-12-15T03:04:05Z", invalid},
        {"2026/12/15T03:04:05Z", invalid},
        {"2026-12-15X03:04:05Z", invalid},
        {"2026-12-15T03:04:05.Z", invalid},
        {"2026-12-15T03:04:05,5Z", invalid},
        {"2026-12-15T03:04:05 Z", invalid},
        {"2026-12-15T03:04:05+0100", invalid},
        {"2026-12-15T03:04:05\xE2\x88\x92"
         "01:00",
         invalid},  // U+2212 minus sign
        {"2026-12-15T3:04:05Z", invalid},
        {"2026-12-15T03:04:05UTC", invalid},
        {"2026-12-15T03:04:05Zjunk", trailing},
        {"2026-12-15T03:04:05+01:00 ", trailing},
        {"2026-12-15T03:04:05ZZ", trailing},
        {"2026-02-30T00:00:00Z", range},
        {"2026-02-29T00:00:00Z", range},
        {"1900-02-29T00:00:00Z", range},
        {"2026-04-31T00:00:00Z", range},
        {"2026-13-01T00:00:00Z", range},
        {"2026-00-01T00:00:00Z", range},
        {"2026-12-00T00:00:00Z", range},
        {"2026-12-32T00:00:00Z", range},
        {"2026-12-15T24:00:00Z", range},
        {"2026-12-15T03:60:00Z", range},
        {"2026-12-15T03:04:61Z", range},
        {"2026-12-15T03:04:05+24:00", range},
        {"2026-12-15T03:04:05+01:60", range},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(c.text), c.message) << c.text;
}

// Comparison goes by seconds and then nanos, leaving the offset out: 03:04:05Z equals
// 05:04:05+02:00. The leap second sorts properly thanks to its nanos: 59.999 and 60 share their
// seconds, 999'000'000 is below 1'000'000'000, and midnight has the next second.
TEST(Rfc3339, OrdersInstantsNotOffsets) {
    EXPECT_EQ(parse_rfc3339("2026-12-15T03:04:05Z"), parse_rfc3339("2026-12-15T05:04:05+02:00"));
    EXPECT_LT(parse_rfc3339("2026-12-15T03:04:05.1Z"), parse_rfc3339("2026-12-15T03:04:05.10001Z"));
    EXPECT_LT(parse_rfc3339("2016-12-31T23:59:59.999Z"), parse_rfc3339("2016-12-31T23:59:60Z"));
    EXPECT_LT(parse_rfc3339("2016-12-31T23:59:60.999Z"), parse_rfc3339("2017-01-01T00:00:00Z"));
    EXPECT_EQ(parse_rfc3339("2026-12-15T03:04:05.678Z").millis(), 1'797'303'845'678);
}

// Python's datetime reads these texts independently; the instants must agree.
TEST(Rfc3339, AgreesWithPython) {
    std::mt19937_64 rng(20261215);
    // Both ends are included: pick(0, 1) gives 0 or 1.
    auto pick = [&](int lo, int hi) { return static_cast<int>(rng() % static_cast<uint64_t>(hi - lo + 1)) + lo; };
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        // Years stay within what Python's datetime can hold, and a day up to 28 exists in every
        // month.
        int y = pick(1, 9998), m = pick(1, 12), d = pick(1, 28);
        // Every seventh text takes the month's last day instead, to reach the leap rule: February
        // gives 29 in 2000 but 28 in 1900.
        if (i % 7 == 0)
            d = m == 2 ? ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28)
                       : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
        char buf[64];
        int oh = pick(0, 23), om = pick(0, 59);
        const char sign = pick(0, 1) ? '+' : '-';
        // The order in which the pick arguments are evaluated is unspecified in C++, so the same
        // seed may give other texts under another compiler.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02d:%02d", y, m, d, pick(0, 23), pick(0, 59),
                      pick(0, 59), pick(0, 999999), sign, oh, om);
        // Date, time and six decimals take 10 + 1 + 8 + 7 = 26 characters; every third text drops
        // the numeric offset after them for a Z.
        texts.push_back(i % 3 == 0 ? std::string(buf, 26) + "Z" : buf);
    }
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char path[] = "/tmp/vantrel-time-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        for (const auto& t : texts) out << t << "\n";
    }
    // Z is rewritten because fromisoformat in older Pythons refuses it. A timedelta keeps seconds
    // and microseconds non-negative and puts the sign in the days, so half a second before 1970
    // prints as -1 and 500000, the same split that Timestamp uses.
    const std::string cmd = std::string(
                                "python3 -c 'import sys,datetime\n"
                                "e=datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)\n"
                                "for l in open(sys.argv[1]):\n"
                                "  d=datetime.datetime.fromisoformat(l.strip().replace(\"Z\",\"+00:00\"))-e\n"
                                "  print(d.days*86400+d.seconds, d.microseconds)' ") +
                            path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    // A missing python3 or a failed script gives a non-zero status, and the test fails rather than
    // passing without a comparison.
    ASSERT_EQ(pclose(p), 0);
    std::remove(path);
    std::istringstream in(output);
    // The script prints one line per text in the order written, so texts and results are read in
    // step.
    for (const auto& text : texts) {
        int64_t seconds = 0, micros = 0;
        ASSERT_TRUE(in >> seconds >> micros) << text;
        Timestamp t = parse_rfc3339(text);
        EXPECT_EQ(t.seconds, seconds) << text;
        EXPECT_EQ(t.nanos, static_cast<uint32_t>(micros) * 1000) << text;
    }
}

TEST(UtcText, FormatsAndReadsBack) {
    EXPECT_EQ(format_utc_seconds(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_seconds(1'797'303'845), "2026-12-15T03:04:05Z");
    EXPECT_EQ(format_utc_seconds(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_utc_seconds(253'402'300'799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(format_utc_millis(1'797'303'845'678), "2026-12-15T03:04:05.678Z");
    EXPECT_EQ(format_utc_millis(1'797'303'845'000), "2026-12-15T03:04:05.000Z");
    // Times before 1970 round down, not towards zero: -1 ms is second -1 plus 999 ms.
    EXPECT_EQ(format_utc_millis(-1), "1969-12-31T23:59:59.999Z");
    // Years beyond four digits carry a sign; such texts are no RFC 3339 date-times.
    EXPECT_EQ(format_utc_seconds(253'402'300'800), "+10000-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_seconds(-62'167'219'201), "-0001-12-31T23:59:59Z");
    EXPECT_FALSE(is_rfc3339(format_utc_seconds(253'402'300'800)));
    // Covers the epoch, an instant before it, a leap day and the first second of year 0.
    for (int64_t s : {int64_t{0}, int64_t{-86'401}, int64_t{951'782'400}, int64_t{-62'167'219'200}}) {
        Timestamp t = parse_rfc3339(format_utc_seconds(s));
        EXPECT_EQ(t.seconds, s);
        EXPECT_TRUE(t.upper_z);
    }
    // -123'456 ms is second -124 plus 544 ms, so both directions must round down for it to come
    // back unchanged.
    EXPECT_EQ(parse_rfc3339(format_utc_millis(-123'456)).millis(), -123'456);
}

TEST(UtcText, Now) {
    const int64_t ms = now_unix_millis();
    const int64_t s = now_unix_seconds();
    EXPECT_GT(s, 1'700'000'000);
    // The two clock readings are separate, so a second may turn over between them; one either way
    // is allowed.
    EXPECT_LE(ms / 1000 - s, 1);
    EXPECT_GE(ms / 1000 - s, -1);
    EXPECT_TRUE(is_rfc3339(format_utc_millis(ms)));
}

TEST(CivilDays, RoundTripAndKnownDays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(0, 3, 1), -719'468);
    int64_t prev_y = 0;
    unsigned prev_m = 0, prev_d = 0;
    civil_from_days(-800'000, prev_y, prev_m, prev_d);
    // The range runs from before year 0 to past year 9999. ASSERT stops at the first wrong day
    // instead of reporting millions.
    for (int64_t days = -800'000; days <= 3'000'000; days += 1) {
        int64_t y;
        unsigned m, d;
        civil_from_days(days, y, m, d);
        ASSERT_EQ(days_from_civil(y, m, d), days);
        ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
    }
}

}  // namespace
}  // namespace vantrel
