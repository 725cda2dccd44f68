#pragma once
// Cutting contact texts into pieces: the words of a comment, the catalog codes among them, and
// the grid squares a contact counts for.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cty {

// The words of a comment in text order: runs of Unicode letters and digits and "-", "/", ":".
std::vector<std::string_view> comment_tokens(std::string_view text);

// The words that, with their leading and trailing ":" removed and upper-cased (full Unicode),
// are in `codes`; in word order, a code met twice given twice.
std::vector<std::string> catalog_codes_in_tokens(const std::vector<std::string_view>& words,
                                                 const std::set<std::string, std::less<>>& codes);

// The first four characters of a locator (trimmed, a..z upper-cased) when they are two letters
// A..R and two digits; else empty.
std::string grid_square_of(std::string_view locator);

// The grid squares of `gridsquare` and then of each comma-separated piece of VUCC_GRIDS, in
// that order, repeats included.
std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids);

}  // namespace vantrel::cty
