#pragma once
// The main part of a callsign written with "/" prefixes or suffixes.
#include <string>
#include <string_view>

namespace vantrel::claim {

// Trimmed, ASCII upper-cased; of the "/" parts the one with a digit, then the longest, the
// later on a tie. Without parts the whole trimmed text.
std::string main_callsign(std::string_view call);

}  // namespace vantrel::claim
