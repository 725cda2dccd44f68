#pragma once
// RFC 3339 date-times and the UTC texts the system writes.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

struct Timestamp {
    int64_t seconds = 0;  // Unix seconds of the instant (UTC)
    uint32_t nanos = 0;   // 0..1'999'999'999 (a leap second runs past 1e9)
    int32_t offset_minutes = 0;
    bool upper_z = false;  // written with the suffix "Z" exactly

    // Orders instants only; the offset and suffix do not take part.
    std::strong_ordering operator<=>(const Timestamp& o) const {
        if (auto c = seconds <=> o.seconds; c != 0) return c;
        return nanos <=> o.nanos;
    }
    bool operator==(const Timestamp& o) const { return seconds == o.seconds && nanos == o.nanos; }
    int64_t millis() const { return seconds * 1000 + nanos / 1000000; }
};

// Throws Error with the reader's message ("input contains invalid characters", "input is out of
// range", "premature end of input", "trailing input").
Timestamp parse_rfc3339(std::string_view text);
bool is_rfc3339(std::string_view text);

// "2026-12-15T03:04:05Z"
std::string format_utc_seconds(int64_t unix_seconds);
// "2026-12-15T03:04:05.678Z"
std::string format_utc_millis(int64_t unix_millis);
int64_t now_unix_millis();
int64_t now_unix_seconds();

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d);

}  // namespace vantrel
