/*
 * Checks two icons: the compiled-in pixel array kWindowIcon, read through alpha(), and the
 * packaged icon.ico, read as raw bytes through le(). The first test works in memory; the second
 * loads the whole file from the VANTREL_TEST_ICONS folder and follows its directory entries to the
 * images they point at.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_icon.h"

namespace vantrel::desktop {
namespace {

// Four bytes a pixel, row by row, alpha last: with 32 pixels a side, (16, 16) reads byte (16 * 32
// + 16) * 4 + 3 = 2115.
uint8_t alpha(int x, int y) { return kWindowIcon[static_cast<size_t>((y * kWindowIconSize + x) * 4 + 3)]; }

TEST(WindowIcon, IsADrawnSquareWithTransparentCorners) {
    EXPECT_EQ(kWindowIcon.size(), 4096u);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    // Not one flat colour: the mark is drawn on the ground.
    std::vector<uint32_t> colours;
    for (int i = 0; i < kWindowIconSize * kWindowIconSize; ++i) {
        const unsigned char* p = &kWindowIcon[static_cast<size_t>(i) * 4];
        if (p[3] == 255) colours.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    EXPECT_GT(colours.size(), 20u);
}

// Little-endian, so the loop starts from the highest byte: 00 01 gives 0x0100 = 256. The cast
// keeps bytes from 0x80 up from sign-extending.
uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

TEST(PackagingIcon, HoldsSixPngImagesInTheirOrder) {
    std::ifstream in(std::string(VANTREL_TEST_ICONS) + "/icon.ico", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string ico = buffer.str();
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    ASSERT_EQ(le(ico, 4, 2), 6u);
    const int sizes[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        const size_t entry = 6 + 16 * static_cast<size_t>(i);
        // The width field is one byte, so the format writes 256 as 0.
        EXPECT_EQ(static_cast<unsigned char>(ico[entry]), sizes[i] == 256 ? 0 : sizes[i]) << i;
        EXPECT_EQ(le(ico, entry + 6, 2), 32u);  // bits per pixel
        const uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
        ASSERT_LE(size_t(offset) + length, ico.size());
        EXPECT_EQ(ico.substr(offset, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << i;
    }
}

}  // namespace
}  // namespace vantrel::desktop
