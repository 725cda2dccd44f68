#pragma once
// Small questions every reader of the log asks of one contact: is it confirmed through a
// channel, which grid squares does it count for, its entity number. Shared by evaluation, the
// scoring dimensions and the log statistics.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"
#include "rules/rule_pack.h"

namespace vantrel::rules {

// The extra field trimmed and upper-cased, as one character "Y" or "V".
bool field_says_received(const model::Qso& qso, std::string_view name);
// QSL_RCVD, LOTW_QSL_RCVD, EQSL_QSL_RCVD in this order.
bool confirmed_by_record_fields(const model::Qso& qso);
// `labels`: the contact's outside confirmation labels ("QRZ", "Plik"), exact texts.
bool is_confirmed_by(Channel channel, const model::Qso& qso, const std::vector<std::string>& labels);

// The first four characters of a trimmed, upper-cased locator when they are letter A-R, letter
// A-R, digit, digit.
std::optional<std::string> grid_square_of(std::string_view locator);
// GRIDSQUARE, then VUCC_GRIDS split at commas; distinct, in order of first appearance.
std::vector<std::string> qso_grid_squares(const model::Qso& qso);

// The trimmed extra field as a whole number 1..999 (optional "+", at most 65535) in plain decimal.
std::optional<std::string> adif_field(const model::Qso& qso, std::string_view name);

// "WWFF", or 3 to 6 ASCII letters and digits ending in "FF", ignoring case.
bool is_wwff_program(std::string_view program);

}  // namespace vantrel::rules

namespace vantrel::rules {

// The band table's row of a band text (ASCII case-insensitive), or none.
std::optional<size_t> band_position(std::string_view band);
// Table position first, texts outside the table after every row; equal positions by bytes.
// The order of the statistics' and the log reads' band lists.
bool compare_bands_by_position(std::string_view a, std::string_view b);
// Lower edge in hertz only, texts outside the table after every row; no tie-break, so a stable
// sort keeps equal edges in their previous order. The order of a program report's band results.
bool compare_bands_by_lower_edge(std::string_view a, std::string_view b);

}  // namespace vantrel::rules
