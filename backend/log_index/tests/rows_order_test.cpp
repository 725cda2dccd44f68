// The rows page's sort keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "log_index/rows_order.h"

namespace vantrel::log_index {
namespace {

// Sorts seven keys whole in both directions, then checks that each page order_page puts in place
// equals the same stretch of the whole sort. The ascending result is the reference for the later
// checks, so its exact order is pinned first.
TEST(RowsOrder, KeysTextThenIdAndTheExactReverse) {
    const char* texts[] = {"2m", "160m", "10m", "20m", "20m"};
    std::vector<RowSortKey> keys;
    for (uint8_t i = 0; i < 5; ++i) {
        RowSortKey k{0, texts[i], Uuid{}, nullptr};
        // Ids fall as i grows, so the two "20m" keys enter as 7, 6 and must be swapped by the id
        // tie-break.
        k.id.bytes[15] = static_cast<uint8_t>(10 - i);
        keys.push_back(k);
    }
    // The leading 1 outranks the text: these keys end up last, although an empty text would sort
    // before "10m".
    for (uint8_t i = 0; i < 2; ++i) {
        RowSortKey k{1, {}, Uuid{}, nullptr};
        k.id.bytes[15] = static_cast<uint8_t>(20 + i);
        keys.push_back(k);
    }
    std::vector<RowSortKey> up = keys, down = keys;
    order_page(up, false, 0, up.size());
    order_page(down, true, 0, down.size());
    std::vector<std::string> order;
    for (const RowSortKey& k : up) order.push_back(std::string(k.text) + "/" + std::to_string(k.id.bytes[15]));
    // Text compares by character, not as a number: "20m" precedes "2m" because '0' is below 'm'.
    EXPECT_EQ(order, (std::vector<std::string>{"10m/8", "160m/9", "20m/6", "20m/7", "2m/10", "/20", "/21"}));
    std::reverse(down.begin(), down.end());
    for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(up[i].id, down[i].id);
    std::vector<RowSortKey> partial = keys;
    order_page(partial, true, 0, 2);
    EXPECT_EQ(partial[0].id.bytes[15], 21);
    EXPECT_EQ(partial[1].id.bytes[15], 20);
    // A later page holds the same keys as the whole sort, in order, whatever came before it.
    for (size_t begin = 0; begin <= keys.size(); ++begin)
        for (size_t end = begin; end <= keys.size() + 1; ++end)
            for (bool descending : {false, true}) {
                std::vector<RowSortKey> page = keys;
                order_page(page, descending, begin, end);
                for (size_t i = begin; i < std::min(end, keys.size()); ++i) {
                    // Descending place i mirrors the ascending one: of 7 keys, place 0 is up[6],
                    // id 21.
                    const size_t at = descending ? keys.size() - 1 - i : i;
                    EXPECT_EQ(page[i].id, up[at].id) << begin << "-" << end << (descending ? " down" : " up");
                }
            }
}

}  // namespace
}  // namespace vantrel::log_index
