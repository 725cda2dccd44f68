// The duplicate keys of an import: each key once, with the record that brought it.
#include "adif/duplicate.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::adif {
namespace {

TEST(DuplicateKeys, KeepsTheFirstPlaceOfEachKeyThroughGrowth) {
    DuplicateKeys keys;
    const size_t n = 200000;
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(keys.insert(duplicate_key("SP9XYZ", "DL" + std::to_string(i), "20m", "CW", "2024-01-01T00:00:00Z"),
                              static_cast<uint32_t>(i)),
                  std::nullopt);
    EXPECT_EQ(keys.size(), n);
    for (size_t i = 0; i < n; i += 997) {
        const std::string key = duplicate_key("SP9XYZ", "DL" + std::to_string(i), "20M", "CW", "2024-01-01T00:00:00Z");
        EXPECT_EQ(keys.find(key), i);
        EXPECT_EQ(keys.insert(key, 7), i);
    }
    EXPECT_EQ(keys.size(), n);
    // Another mode's spelling is another contact.
    EXPECT_EQ(keys.find(duplicate_key("SP9XYZ", "DL1", "20m", "cw", "2024-01-01T00:00:00Z")), std::nullopt);
    EXPECT_EQ(keys.find(""), std::nullopt);
    EXPECT_EQ(keys.insert("", 3), std::nullopt);
    EXPECT_EQ(keys.find(""), 3u);
}

}  // namespace
}  // namespace vantrel::adif
