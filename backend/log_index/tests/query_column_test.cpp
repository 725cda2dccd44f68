// The free-text search's column of texts.
#include <gtest/gtest.h>

#include "log_index/query_column.h"

namespace vantrel::log_index {
namespace {

// The search finds exactly the contacts one of whose texts holds the needle, before and after
// texts are replaced (longer, shorter, emptied), never a needle spanning two texts.
TEST(QueryColumn, FindsWhatOneTextHolds) {
    QueryColumn column;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 9000; ++i) {
        std::string t = "dl" + std::to_string(i % 97) + "x";
        t += '\0';
        t += i % 5 ? "20m" : "ft8 qrp";
        texts.push_back(t);
        column.set(i, t);
    }
    auto found = [&](std::string_view needle) {
        std::vector<uint32_t> out;
        column.search(needle, [&](uint32_t item) { out.push_back(item); });
        return out;
    };
    auto plain = [&](std::string_view needle) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < texts.size(); ++i) {
            bool hit = false;
            size_t from = 0;
            while (from <= texts[i].size()) {
                const size_t nul = texts[i].find('\0', from);
                const std::string_view part =
                    std::string_view(texts[i]).substr(from, nul == std::string::npos ? std::string::npos : nul - from);
                hit = hit || part.find(needle) != std::string_view::npos;
                if (nul == std::string::npos) break;
                from = nul + 1;
            }
            if (hit) out.push_back(i);
        }
        return out;
    };
    for (uint32_t i = 0; i < texts.size(); i += 7) {
        texts[i] = i % 2 ? "" : "sp4" + std::to_string(i) + std::string(i % 50, 'z');
        column.set(i, texts[i]);
    }
    EXPECT_EQ(column.text(14), texts[14]);
    for (const char* needle : {"dl9", "x20m", "sp4", "qrp", "z", "1x", "ft8 q"})
        EXPECT_EQ(found(needle), plain(needle)) << needle;
    EXPECT_TRUE(found("x20").empty());
}

}  // namespace
}  // namespace vantrel::log_index
