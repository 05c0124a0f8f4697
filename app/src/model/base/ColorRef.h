/*
 * Packs and unpacks 8-bit red, green and blue in a 32-bit value. Each input is masked to its low
 * byte, so MakeColorRef(256, 0, 0) gives 0.
 */
#pragma once

#include <cstdint>

// 0x00BBGGRR: red in the low byte.
using ColorRef = std::uint32_t;

constexpr ColorRef MakeColorRef(int r, int g, int b) {
  return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(ColorRef c) {
  return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(ColorRef c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(ColorRef c) {
  return static_cast<int>((c >> 16) & 0xFF);
}
