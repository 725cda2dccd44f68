#pragma once
// The generated contacts the benchmarks fill their logbooks with: contact `i` has one of 6 760
// calls in turn and starts a minute after contact `i - 1`, so a large log stays realistic and
// duplicate-free.
#include <cstdint>
#include <cstdio>
#include <string>

#include "model/qso.h"

namespace vantrel::bench {

inline model::Qso generated_contact(size_t i, const char* band = "20m", const char* mode = "CW") {
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.operator_ = "SP1ABC";
    q.call = "DL" + std::to_string(i % 10) + "X" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + (i / 26) % 26));
    char start[32];
    std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:%02d:00Z", int(1 + (i / 40000) % 12), int(1 + (i / 1440) % 28),
                  int((i / 60) % 24), int(i % 60));
    q.start_utc = start;
    q.band = band;
    q.mode = mode;
    return q;
}

// Contact `i` of the mixed log the read benches use: 25 000 stations in ten prefixes on many
// locators (one in ten without), ten bands, six modes, DXCC, CQ zone and QSL fields, contacts
// three minutes apart over eleven years.
inline model::Qso mixed_contact(size_t i) {
    static const char* const bands[] = {"20m", "40m", "15m", "10m", "80m", "2m", "6m", "70cm", "160m", "30m"};
    static const char* const modes[] = {"CW", "SSB", "FT8", "FT4", "RTTY", "FM"};
    static const char* const prefixes[] = {"DL", "OK", "SP", "G", "F", "I", "EA", "OH", "K", "JA"};
    model::Qso q;
    const size_t station = (i * 7919) % 25000;
    q.call = std::string(prefixes[station % 10]) + std::to_string(station % 9 + 1) + char('A' + station % 26) +
             char('A' + (station / 26) % 26) + char('A' + (station / 676) % 26);
    const int64_t minute = static_cast<int64_t>(i) * 3;
    char start[32];
    std::snprintf(start, sizeof start, "20%02d-%02d-%02dT%02d:%02d:00Z", int(15 + (minute / 500000) % 11),
                  int(1 + (minute / 40000) % 12), int(1 + (minute / 1440) % 28), int((minute / 60) % 24), int(minute % 60));
    q.start_utc = start;
    q.band = bands[i % 10];
    q.mode = modes[i % 6];
    if (i % 10 != 9) {
        char grid[8];
        std::snprintf(grid, sizeof grid, "%c%c%d%d%c%c", 'A' + int(station % 18), 'A' + int((station / 18) % 18), int(i % 2),
                      int(station % 10), 'a' + int(station % 24), 'a' + int((i / 7) % 24));
        q.gridsquare = grid;
    }
    q.fields["DXCC"] = std::to_string(1 + station % 340);
    q.fields["CQZ"] = std::to_string(1 + station % 40);
    if (i % 4 == 0) q.fields["QSL_RCVD"] = "Y";
    if (i % 5 == 0) q.fields["LOTW_QSL_RCVD"] = "Y";
    if (i % 3 == 0) q.fields["QSL_SENT"] = "Y";
    return q;
}

}  // namespace vantrel::bench
