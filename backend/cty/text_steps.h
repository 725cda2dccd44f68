#pragma once
// The grid squares a contact counts for. (The words of a comment and the catalog codes among
// them are the catalog module's.)
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cty {

// The first four characters of a locator (trimmed, a..z upper-cased) when they are two letters
// A..R and two digits; else empty.
std::string grid_square_of(std::string_view locator);

// The grid squares of `gridsquare` and then of each comma-separated piece of VUCC_GRIDS, in
// that order, repeats included.
std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids);

}  // namespace vantrel::cty
