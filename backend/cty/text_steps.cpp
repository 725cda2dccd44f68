#include "cty/text_steps.h"

#include "model/text.h"

namespace vantrel::cty {

std::string grid_square_of(std::string_view locator) {
    const std::string s = model::ascii_upper(model::trim_unicode_whitespace(locator));
    if (s.size() < 4) return {};
    const auto letter = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(s[0]) || !letter(s[1]) || !digit(s[2]) || !digit(s[3])) return {};
    return s.substr(0, 4);
}

std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids) {
    std::vector<std::string> out;
    if (std::string g = grid_square_of(gridsquare); !g.empty()) out.push_back(std::move(g));
    while (true) {
        const size_t comma = vucc_grids.find(',');
        if (std::string g = grid_square_of(vucc_grids.substr(0, comma)); !g.empty()) out.push_back(std::move(g));
        if (comma == std::string_view::npos) break;
        vucc_grids.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace vantrel::cty
