// The map's cut of a crowded area.
#include <gtest/gtest.h>

#include <vector>

#include "log_index/map_squares.h"

namespace vantrel::log_index {
namespace {

// A crowded area keeps every square: each its own share of the list, its most worked stations
// first, listed in their own order; within the cap nothing is cut.
TEST(MapSquares, ACutGivesEverySquareItsShareOfItsMostWorked) {
    const std::vector<MapCandidate> candidates = {{0, 1}, {0, 9}, {0, 3}, {0, 9}, {0, 2}, {1, 1}, {2, 4}, {2, 7}};
    EXPECT_EQ(fair_map_cut(candidates, 8), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(fair_map_cut(candidates, 4), (std::vector<size_t>{1, 5, 7}));
    EXPECT_EQ(fair_map_cut(candidates, 6), (std::vector<size_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_TRUE(fair_map_cut(candidates, 0).empty());
}

}  // namespace
}  // namespace vantrel::log_index
