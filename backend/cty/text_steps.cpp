/*
 * Collects a contact's grid squares from its own grid field and its comma-separated list, skipping
 * pieces that yield none.
 */
#include "cty/text_steps.h"

#include <optional>

#include "rules/confirmation.h"

namespace vantrel::cty {

std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids) {
    std::vector<std::string> out;
    if (std::optional<std::string> g = rules::grid_square_of(gridsquare)) out.push_back(std::move(*g));
    while (true) {
        const size_t comma = vucc_grids.find(',');
        // Without a comma the length is npos, so the last or only piece is the whole remainder.
        if (std::optional<std::string> g = rules::grid_square_of(vucc_grids.substr(0, comma))) out.push_back(std::move(*g));
        if (comma == std::string_view::npos) break;
        vucc_grids.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace vantrel::cty
