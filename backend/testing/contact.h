#pragma once
// One valid contact for tests: SP1ABC (station and operator) working DL1XYZ on 20 m CW at
// 2026-12-15T03:04:05Z. A test names only the members its case is about:
//   contact({.call = "DL2AA", .band = "40m"})
// (header-only, never linked into the program).
#include <map>
#include <string>
#include <utility>

#include "model/qso.h"

namespace vantrel::testing {

struct ContactParts {
    std::string station = "SP1ABC";  // the station callsign and the operator
    std::string call = "DL1XYZ";
    std::string start_utc = "2026-12-15T03:04:05Z";
    std::string band = "20m";
    std::string mode = "CW";
    std::map<std::string, std::string> fields = {};
};

inline model::Qso contact(ContactParts parts = {}) {
    model::Qso q;
    q.station_callsign = parts.station;
    q.operator_ = std::move(parts.station);
    q.call = std::move(parts.call);
    q.start_utc = std::move(parts.start_utc);
    q.band = std::move(parts.band);
    q.mode = std::move(parts.mode);
    q.fields = std::move(parts.fields);
    return q;
}

}  // namespace vantrel::testing
