#pragma once
// When two contacts are the same contact, for import and for logging from other programs.
#include <string>

#include "model/qso.h"

namespace vantrel::adif {

// station_callsign "|" call "|" band in ASCII upper case "|" mode "|" start_utc, as stored.
std::string duplicate_key(const model::Qso& q);

}  // namespace vantrel::adif
