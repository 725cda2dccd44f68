#pragma once
// One ADIF record to a contact: core fields, references from SIG pairs, _REF and IOTA fields,
// cleaned extra fields, locators, and the contact rules last.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adif/reader.h"
#include "model/qso.h"
#include "model/text.h"

namespace vantrel::adif {

inline constexpr std::string_view kUnownedMessage =
    "the file names no STATION_CALLSIGN or OPERATOR, so say whose log it is when importing";
inline constexpr std::string_view kGridGivenField = "APP_VANTREL_GRIDSQUARE_GIVEN";
inline constexpr std::string_view kMyGridGivenField = "APP_VANTREL_MY_GRIDSQUARE_GIVEN";

// Throws Error with the record's failure; the result has passed validate_qso. A text past the
// contact's bound for it (the comment, band, mode, submode, reports, an extra value) is cut to
// it on a character boundary, and `cut`, when given, is set.
model::Qso adif_record_to_qso(const AdifRecord& record, std::string_view default_station, bool* cut = nullptr);

// "YYYYMMDD" and "HHMM" or "HHMMSS" to "YYYY-MM-DDTHH:MM:SSZ"; no calendar check.
std::string adif_instant(std::string_view date, std::string_view time);

// CR LF to LF, C0 controls other than TAB and LF and the range U+007F-U+009F dropped, cut to
// 4096 bytes on a character boundary (setting `cut`, when given); none when the result is blank.
std::optional<std::string> clean_field_value(std::string_view value, bool* cut = nullptr);

// "SPFF" for "spff-0001": a four-character ASCII alphanumeric prefix ending in FF, then "-" and
// at least one character.
std::optional<std::string> wwff_national_program(std::string_view code);

using model::unicode_upper;

}  // namespace vantrel::adif
