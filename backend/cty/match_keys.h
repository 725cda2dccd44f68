#pragma once
// The keys that tie a service's copy of a contact to the contact of the log, and the mode text
// that comparison rows show.
#include <string>
#include <string_view>

#include "model/qso.h"

namespace vantrel::cty {

// The call trimmed, upper-cased, empty parts dropped, and the portable suffixes A, M, P, QRP,
// QRPP taken off the end: q1abc/p gives Q1ABC; Q1ABC/MM stays.
std::string base_callsign(std::string_view call);
// "SSB" for SSB, USB and LSB; else the submode when there is one; else the mode (all trimmed
// and upper-cased).
std::string mode_match_key(const model::Qso& qso);
// The mode, and the submode after one space when there is one: MFSK FT4.
std::string mode_label(const model::Qso& qso);

}  // namespace vantrel::cty
