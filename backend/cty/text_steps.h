#pragma once
// The grid squares a contact counts for. (The words of a comment and the catalog codes among
// them are the catalog module's.)
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cty {

// The grid squares (`rules::grid_square_of`) of `gridsquare` and then of each comma-separated
// piece of VUCC_GRIDS, in that order, repeats included.
std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids);

}  // namespace vantrel::cty
