#pragma once
// When two contacts are the same contact, for import and for logging from other programs.
#include <string>
#include <string_view>

#include "model/qso.h"

namespace vantrel::adif {

// station_callsign "|" call "|" band in ASCII upper case "|" mode "|" start_utc, as stored.
std::string duplicate_key(const model::Qso& q);
// The same of those texts.
std::string duplicate_key(std::string_view station_callsign, std::string_view call, std::string_view band, std::string_view mode,
                          std::string_view start_utc);

}  // namespace vantrel::adif
