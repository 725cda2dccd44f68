#pragma once
// The small questions asked of one contact by the statistics and the log reads: is it
// confirmed through a channel, which grid squares does it count for, and how band texts sort.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"
#include "model/text.h"
#include "rules/confirmation.h"

namespace vantrel::statistics {

// The confirmation tests, grid squares and band orders are the rule packages' own: one copy.
using rules::Channel;
inline constexpr Channel kChannels[] = {Channel::Card, Channel::Lotw, Channel::Eqsl, Channel::Qrz, Channel::QslFile};

// "card", "lotw", "eqsl", "qrz", "qsl_file".
std::string_view channel_name(Channel channel);

// The confirmation marks of a contact that its own fields do not carry.
inline constexpr std::string_view kQrzMark = "QRZ";
inline constexpr std::string_view kFileMark = "Plik";

// Whether `value`, trimmed and ASCII upper-cased, is exactly "Y" or "V".
bool is_yes_or_verified(std::string_view value);
using rules::confirmed_by_record_fields;
using rules::grid_square_of;
using rules::is_confirmed_by;
using rules::qso_grid_squares;

using rules::band_position;
using rules::compare_bands_by_position;
// The same order, under the name the log rows use for it.
inline bool compare_bands_by_edge(std::string_view a, std::string_view b) { return compare_bands_by_position(a, b); }

}  // namespace vantrel::statistics
