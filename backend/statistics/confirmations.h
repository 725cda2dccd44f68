#pragma once
// The small questions asked of one contact by the statistics and the log reads: is it
// confirmed through a channel, which grid squares does it count for, and how band texts sort.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"

namespace vantrel::statistics {

enum class Channel { Card, Lotw, Eqsl, Qrz, QslFile };
inline constexpr Channel kChannels[] = {Channel::Card, Channel::Lotw, Channel::Eqsl, Channel::Qrz, Channel::QslFile};

// "card", "lotw", "eqsl", "qrz", "qsl_file".
std::string_view channel_name(Channel channel);

// The confirmation marks of a contact that its own fields do not carry.
inline constexpr std::string_view kQrzMark = "QRZ";
inline constexpr std::string_view kFileMark = "Plik";

// Whether `value`, trimmed and ASCII upper-cased, is exactly "Y" or "V".
bool is_yes_or_verified(std::string_view value);
// Card, LoTW and eQSL read the contact's received fields; qrz and qsl_file its marks.
bool is_confirmed_by(Channel channel, const model::Qso& qso, const std::vector<std::string>& marks);
// One of QSL_RCVD, LOTW_QSL_RCVD, EQSL_QSL_RCVD holds "Y" or "V".
bool confirmed_by_record_fields(const model::Qso& qso);

// The four-character square of a locator (two letters A-R, two digits), or none.
std::optional<std::string> grid_square_of(std::string_view locator);
// The squares of GRIDSQUARE and of VUCC_GRIDS, distinct, in order of first appearance.
std::vector<std::string> qso_grid_squares(const model::Qso& qso);

// The band table's row of a band text (ASCII case-insensitive), or none.
std::optional<size_t> band_position(std::string_view band);
// Table position first, texts outside the table after every row; equal positions by bytes.
// The order of every band list the log reads return.
bool compare_bands_by_position(std::string_view a, std::string_view b);
// The same order, under the name the log rows use for it.
inline bool compare_bands_by_edge(std::string_view a, std::string_view b) { return compare_bands_by_position(a, b); }

// ASCII-only case changes.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace vantrel::statistics
