// The asset table against the built interface it was generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets.h"

namespace fs = std::filesystem;
using vantrel::desktop::asset;
using vantrel::desktop::asset_table;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    // For an empty file this sets the buffer's fail bit, yet str() still returns the empty text.
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(AssetTable, UnpacksToTheBuiltFilesByteForByte) {
    const fs::path dist(VANTREL_TEST_DIST);
    // Stops with the directory's name before the iterator below would throw on a missing one.
    ASSERT_TRUE(fs::exists(dist / "index.html")) << dist;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Keys use forward slashes from the root: assets/a.js under dist becomes "/assets/a.js".
        const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        const auto unpacked = asset(key);
        ASSERT_TRUE(unpacked.has_value()) << key;
        // Comparing inside EXPECT_TRUE prints only the key on a mismatch, not two whole files.
        EXPECT_TRUE(*unpacked == read_file(entry.path())) << key << " differs from the built file";
    }
    // The loop above finds files missing from the table; the count finds table entries with no
    // built file.
    EXPECT_EQ(asset_table().size(), files);
    for (const auto& e : asset_table()) {
        EXPECT_LT(e.size, e.unpacked_size + 64) << e.path;  // stored, not just copied with overhead
    }
}

TEST(AssetTable, IsSortedAndHoldsThePage) {
    const auto table = asset_table();
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.path < b.path; }));
    const auto page = asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(page->find("<html lang=\"pl\">"), std::string::npos);
}

TEST(AssetTable, MatchesPathsExactly) {
    for (const char* path :
         {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/", "", "/assets", "/../index.html", "/index.htm"}) {
        // The table does no tidying of paths. Turning "/" into "/index.html" is the work of
        // asset_path, tested in bridge_test.cpp.
        EXPECT_FALSE(asset(path).has_value()) << path;
    }
}

}  // namespace
