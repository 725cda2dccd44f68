#pragma once
// The generated contacts the benchmarks fill their logbooks with: contact `i` has one of 6 760
// calls in turn and starts a minute after contact `i - 1`, so a large log stays realistic and
// duplicate-free.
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

}  // namespace vantrel::bench
