#pragma once
// The window's 32 × 32 icon, drawn at build time from desktop/icons/vantrel.svg: RGBA, 8 bits
// a channel, rows from the top.
#include <array>
#include <cstddef>

namespace vantrel::desktop {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

extern const std::array<unsigned char, kWindowIconBytes> kWindowIcon;

}  // namespace vantrel::desktop
