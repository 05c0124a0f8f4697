#pragma once
// A saved 24-bit bitmap of the view, decoded for the display tests: pixels addressed with y counted
// from the top, as on the screen.

#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "model/files/ColorScheme.h"

inline bool NearColor(ColorRef a, ColorRef b, int tolerance = 2) {
  return std::abs(RedOf(a) - RedOf(b)) <= tolerance && std::abs(GreenOf(a) - GreenOf(b)) <= tolerance &&
         std::abs(BlueOf(a) - BlueOf(b)) <= tolerance;
}

struct ViewBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  bool Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return false;
    auto u32 = [&](int at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
    };
    width = static_cast<int>(u32(18));
    height = static_cast<int>(u32(22));
    if (u32(10) != 54 || data.size() != 54 + static_cast<qsizetype>(width) * height * 3) return false;
    bytes.assign(data.begin() + 54, data.end());
    return true;
  }

  // 0x00BBGGRR, like a ColorRef.
  ColorRef At(int x, int y) const {
    const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 3;
    return MakeColorRef(bytes[at + 2], bytes[at + 1], bytes[at]);
  }

  // The colour (loosely: line smoothing blends edges) within a pixel of (x, y).
  bool HasColorAround(int x, int y, ColorRef color, int tolerance = 40) const {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (NearColor(At(x + dx, y + dy), color, tolerance)) return true;
      }
    }
    return false;
  }

  // The topmost pixel of the colour in the rectangle (the leftmost of that row); (-1, height) if none.
  std::pair<int, int> HighestOf(ColorRef color, int x0, int x1, int y0, int y1, int tolerance = 8) const {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (NearColor(At(x, y), color, tolerance)) return {x, y};
      }
    }
    return {-1, height};
  }
};
