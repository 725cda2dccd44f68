/*
 * Turns RFC 3339 texts into instants and instants back into UTC texts, with the calendar
 * arithmetic done on day counts from 1970-01-01. Parsing walks a Scanner once from left to right;
 * a failing step yields a constant message, which parse_rfc3339 throws and is_rfc3339 reduces to
 * false. Formatting splits the seconds into a day and a time within it, and civil_from_days turns
 * the day into a date. Both directions rely on floor division, so that instants before 1970 come
 * out right.
 */
#include "base/time.h"
#include "base/utc_date.h"

#include <chrono>
#include <cstdio>

#include "base/error.h"

namespace vantrel {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be in 1..12, since it indexes the table as m - 1; the reader checks its
// range before it asks for the day.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity where C++ division rounds toward zero. One second before 1970, -1 /
// 86400 gives 0 with a remainder, so it becomes day -1 and the time of day is 86399 rather than
// negative.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A cursor over the text; every step either advances or names why it cannot.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    // Exactly `n` ASCII digits.
    const char* number(size_t n, int& out) {
        if (text_.size() - pos_ < n) {
            // Report a wrong character before a short text, as a reader going byte by byte would.
            for (size_t i = pos_; i < text_.size(); ++i)
                if (!digit(text_[i])) return kInvalid;
            return kTooShort;
        }
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = text_[pos_ + i];
            if (!digit(c)) return kInvalid;
            v = v * 10 + (c - '0');
        }
        pos_ += n;
        out = v;
        return nullptr;
    }

    const char* expect(char c) {
        if (at_end()) return kTooShort;
        if (peek() != c) return kInvalid;
        ++pos_;
        return nullptr;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

#define VANTREL_TRY(expr)                       \
    do {                                        \
        if (const char* e_ = (expr)) return e_; \
    } while (0)

// Reads the whole text; returns the reason it is not a date-time, or nullptr.
const char* read_rfc3339(std::string_view text, Timestamp& out) {
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    VANTREL_TRY(s.number(4, year));
    VANTREL_TRY(s.expect('-'));
    VANTREL_TRY(s.number(2, month));
    if (month < 1 || month > 12) return kOutOfRange;
    VANTREL_TRY(s.expect('-'));
    VANTREL_TRY(s.number(2, day));
    if (day < 1 || static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) return kOutOfRange;

    if (s.at_end()) return kTooShort;
    if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') return kInvalid;
    s.advance();

    VANTREL_TRY(s.number(2, hour));
    if (hour > 23) return kOutOfRange;
    VANTREL_TRY(s.expect(':'));
    VANTREL_TRY(s.number(2, minute));
    if (minute > 59) return kOutOfRange;
    VANTREL_TRY(s.expect(':'));
    VANTREL_TRY(s.number(2, second));
    if (second > 60) return kOutOfRange;

    uint32_t nanos = 0;
    if (!s.at_end() && s.peek() == '.') {
        s.advance();
        if (s.at_end()) return kTooShort;
        if (!Scanner::digit(s.peek())) return kInvalid;
        // Nanosecond precision; further digits are read and dropped.
        int kept = 0;
        while (!s.at_end() && Scanner::digit(s.peek())) {
            if (kept < 9) {
                nanos = nanos * 10 + static_cast<uint32_t>(s.peek() - '0');
                ++kept;
            }
            s.advance();
        }
        // Scales a short fraction up to nanoseconds: ".5" leaves nanos 5 and kept 1, and eight
        // multiplications make 500000000.
        for (; kept < 9; ++kept) nanos *= 10;
    }

    if (s.at_end()) return kTooShort;
    int offset_minutes = 0;
    bool upper_z = false;
    char c = s.peek();
    if (c == 'Z' || c == 'z') {
        upper_z = c == 'Z';
        s.advance();
    } else if (c == '+' || c == '-') {
        s.advance();
        int oh = 0, om = 0;
        VANTREL_TRY(s.number(2, oh));
        VANTREL_TRY(s.expect(':'));
        VANTREL_TRY(s.number(2, om));
        if (oh > 23 || om > 59) return kOutOfRange;
        offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
    } else {
        return kInvalid;
    }
    if (!s.at_end()) return kTooLong;

    // A leap second is the 59th second running past one full second.
    if (second == 60) {
        second = 59;
        // 23:59:60.5 is kept as second 59 with nanos 1500000000, which fits 32 bits and sorts
        // after 23:59:59.999 and before the next midnight.
        nanos += 1'000'000'000u;
    }
    int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                    minute * 60 + second;
    // Local time runs ahead of UTC by the offset, so the offset is taken off: 12:00+02:00 is 10:00
    // UTC.
    out.seconds = local - static_cast<int64_t>(offset_minutes) * 60;
    out.nanos = nanos;
    out.offset_minutes = offset_minutes;
    out.upper_z = upper_z;
    return nullptr;
}

#undef VANTREL_TRY

void append_civil(std::string& out, int64_t days) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[32];
    // Years of up to four digits are padded to four; others carry a sign, as in "+10000" or
    // "-0001".
    if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
    else std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(y));
    out += buf;
    std::snprintf(buf, sizeof buf, "-%02u-%02u", m, d);
    out += buf;
}

std::string format_utc(int64_t seconds, const char* fraction) {
    int64_t days = floor_div(seconds, 86400);
    int64_t rem = seconds - days * 86400;
    std::string out;
    append_civil(out, days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                  static_cast<int>(rem % 60));
    out += buf;
    out += fraction;
    out += 'Z';
    return out;
}

}  // namespace

Timestamp parse_rfc3339(std::string_view text) {
    Timestamp t;
    if (const char* reason = read_rfc3339(text, t)) throw Error(reason);
    return t;
}

bool is_rfc3339(std::string_view text) {
    Timestamp t;
    return read_rfc3339(text, t) == nullptr;
}

std::string format_utc_seconds(int64_t unix_seconds) { return format_utc(unix_seconds, ""); }

std::string format_utc_millis(int64_t unix_millis) {
    int64_t seconds = floor_div(unix_millis, 1000);
    // Floor division keeps this in 0..999: -1 ms is second -1 and 999 ms, written
    // 1969-12-31T23:59:59.999Z.
    int ms = static_cast<int>(unix_millis - seconds * 1000);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", ms);
    return format_utc(seconds, frac);
}

int64_t now_unix_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Howard Hinnant's civil calendar algorithms (proleptic Gregorian, any year).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The first term is the days before the month, with March as 0: (153 * 1 + 2) / 5 is 31 for
    // April, (153 * 2 + 2) / 5 is 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
    days += 719468;
    const int64_t era = floor_div(days, 146097);
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out of doe before dividing by 365, which keeps the last day of a
    // four-year run from spilling into the next year: doe 1460 gives 1459 / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The first ten characters are the date as long as the year has four digits.
std::string utc_date_today() { return format_utc_seconds(now_unix_seconds()).substr(0, 10); }

}  // namespace vantrel
