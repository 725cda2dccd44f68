// The counted order of the log index.
#include <gtest/gtest.h>

#include <algorithm>

#include "log_index/counted_order.h"

namespace vantrel::log_index {
namespace {

// A counted order through inserts, erasures and moves between cells (enough to split and drop
// blocks) gives every page, from either end and under any choice of cells, as a plain sorted
// list filtered item by item does.
TEST(CountedOrder, PagesEqualTheFilteredSortedList) {
    // 6000 items share 500 keys, about twelve to a key, so the item number often has to break a
    // tie.
    std::vector<uint32_t> key(6000), cell(6000);
    // The traits point at the two vectors, so a later write to a cell is seen by the order without
    // telling it.
    struct Traits {
        const std::vector<uint32_t>* keys;
        const std::vector<uint32_t>* cells;
        bool less(uint32_t a, uint32_t b) const { return (*keys)[a] != (*keys)[b] ? (*keys)[a] < (*keys)[b] : a < b; }
        uint32_t cell(uint32_t item) const { return (*cells)[item]; }
    };
    CountedOrder<Traits> order(Traits{&key, &cell});
    std::vector<uint32_t> held;
    uint64_t seed = 7;
    // A fixed seed makes each run repeat the same steps; the shift keeps the upper 31 bits of the
    // state.
    auto next = [&] { return static_cast<uint32_t>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); };
    for (uint32_t i = 0; i < key.size(); ++i) key[i] = next() % 500, cell[i] = next() % 7;
    std::vector<uint32_t> first_half;
    // Items 0 to 1999 go in at once, already sorted by the order's own comparison; the other 4000
    // are inserted one by one.
    for (uint32_t i = 0; i < 2000; ++i) first_half.push_back(i);
    std::sort(first_half.begin(), first_half.end(), [&](uint32_t a, uint32_t b) { return order.traits().less(a, b); });
    order.assign(first_half);
    held = first_half;
    for (uint32_t i = 2000; i < key.size(); ++i) {
        order.insert(i);
        held.push_back(i);
        // 1333 of the steps erase an item, so 4667 are left after the loop.
        if (i % 3 == 0) {
            const uint32_t gone = held[next() % held.size()];
            ASSERT_TRUE(order.erase(gone, cell[gone]));
            held.erase(std::find(held.begin(), held.end(), gone));
        }
        if (i % 5 == 0) {
            const uint32_t moved = held[next() % held.size()];
            const uint32_t to = next() % 7;
            // The order is given the old cell and the new one while the table still holds the old;
            // the table is changed afterwards.
            order.recell(moved, cell[moved], to);
            cell[moved] = to;
        }
    }
    const uint32_t gone = held.front();
    ASSERT_TRUE(order.erase(gone, cell[gone]));
    held.erase(held.begin());
    // Erasing an item that is already gone reports false.
    EXPECT_FALSE(order.erase(gone, cell[gone]));
    // Called after the last change and before the first read of the order.
    order.settle();
    // Sorted with the same comparison, the plain list becomes the reference for the checks that
    // follow.
    std::sort(held.begin(), held.end(), [&](uint32_t a, uint32_t b) { return order.traits().less(a, b); });
    ASSERT_EQ(order.size(), held.size());
    // The choices admit all seven cells, one, four of them, and none, where every page must be
    // empty.
    for (const std::vector<uint8_t>& admitted : {std::vector<uint8_t>(7, 1), std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0},
                                                 std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1}, std::vector<uint8_t>(7, 0)}) {
        std::vector<uint32_t> wanted;
        for (uint32_t item : held)
            if (admitted[cell[item]]) wanted.push_back(item);
        for (bool from_back : {false, true}) {
            std::vector<uint32_t> list = wanted;
            if (from_back) std::reverse(list.begin(), list.end());
            // The offsets reach the end and ten past it. The size is tested before 3 is taken
            // away, as an unsigned difference would wrap on the empty list.
            for (size_t offset : {size_t{0}, size_t{1}, size_t{511}, list.size() / 2, list.size() > 3 ? list.size() - 3 : 0,
                                  list.size(), list.size() + 10})
                for (size_t limit : {size_t{0}, size_t{1}, size_t{25}, size_t{1000}}) {
                    std::vector<uint32_t> got;
                    order.select(admitted, offset, limit, from_back, got);
                    const size_t begin = std::min(offset, list.size()), end = std::min(list.size(), begin + limit);
                    EXPECT_EQ(got, std::vector<uint32_t>(list.begin() + begin, list.begin() + end))
                        << offset << " " << limit << (from_back ? " from the back" : "");
                }
        }
    }
    // From the first item not below a key, in order.
    std::vector<uint32_t> from_250;
    // The first function is true for items before the start. The second takes an item and then
    // says whether to go on, so the item that ends the scan is kept too.
    order.scan_from([&](uint32_t item) { return key[item] < 250; },
                    [&](uint32_t item) {
                        from_250.push_back(item);
                        return key[item] < 260;
                    });
    std::vector<uint32_t> expected;
    // The same rule on the plain list: of keys 259, 261, 262 it takes 259 and 261, then stops
    // because the last key taken is not below 260.
    for (uint32_t item : held)
        if (key[item] >= 250 && (expected.empty() || key[expected.back()] < 260)) expected.push_back(item);
    EXPECT_EQ(from_250, expected);
}

// A tally counted at once, or summed from others, holds what adding one by one leaves.
TEST(CellTally, CountedAtOnceAsAddedOneByOne) {
    std::vector<uint32_t> shuffled;
    // 701 is prime and does not divide 7919, so the 3000 values hit each of the 701 cells four or
    // five times, out of order.
    for (uint32_t i = 0; i < 3000; ++i) shuffled.push_back((i * 7919) % 701);
    // Cells of a log's few (counted in slots), at the slots' last, and past them (sorted).
    const std::vector<std::vector<uint32_t>> cases = {
        {}, {5}, {3, 3, 3}, {9, 1, 9, 0, 1, 9}, shuffled, {1023, 0, 1023}, {1024, 2, 1024, 70000, 2}};
    std::vector<CellTally> each;
    CellTally all_added;
    for (const std::vector<uint32_t>& cells : cases) {
        CellTally added, counted;
        // all_added gathers every case, to be compared with the sum of the separate tallies below.
        for (uint32_t c : cells) added.add(c, 1), all_added.add(c, 1);
        // Counting works on a copy, so the case itself keeps its order.
        std::vector<uint32_t> copy = cells;
        counted.count(copy);
        EXPECT_EQ(counted, added) << cells.size() << " cells";
        each.push_back(counted);
    }
    CellTally summed;
    std::vector<std::pair<uint32_t, uint32_t>> scratch;
    summed.sum(each, scratch);
    EXPECT_EQ(summed, all_added);
    // Summing nothing must also clear what the sum before left in the same tally.
    summed.sum(std::vector<CellTally>{}, scratch);
    EXPECT_EQ(summed, CellTally{});
}

}  // namespace
}  // namespace vantrel::log_index
