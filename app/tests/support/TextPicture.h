#pragma once
// Pixel-exact checks of the view's texts. The view's fonts are bitmap glyphs drawn without
// anti-aliasing, so a text drawn in one colour is a known set of pixels: the expected text is
// rasterised here with the same font, placed as the label routine places it, and compared with the
// pixels of the text's colour in the picture.

#include <QImage>
#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "model/files/ColorScheme.h"
#include "model/view/OverlayLabel.h"
#include "ui/view/GlFont.h"

// Window pixels (origin bottom left) a text sets when drawn from pen position (x, y).
inline std::set<std::pair<int, int>> TextPixels(const GlFont& font, const std::string& text, int x, int y) {
  std::set<std::pair<int, int>> pixels;
  for (char c : text) {
    const GlGlyph& g = font.Glyph(static_cast<unsigned char>(c));
    const int rowBytes = (g.width + 7) / 8;
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) {
        if (g.bits[static_cast<size_t>(row) * rowBytes + col / 8] & (0x80 >> (col % 8))) {
          pixels.insert({x + col, y - g.descent + row});
        }
      }
    }
    x += g.advance;
  }
  return pixels;
}

// The pen x of a label aligned around x.
inline int AlignedX(const GlFont& font, const std::string& text, int align, int x) {
  const int width = font.TextWidth(text);
  if (align == LabelAlign::Centre) return x - width / 2;
  if (align == LabelAlign::Right) return x - width;
  return x;
}

inline ColorRef PixelAt(const QImage& picture, int x, int windowY) {
  const QRgb p = picture.pixel(x, picture.height() - 1 - windowY);
  return MakeColorRef(qRed(p), qGreen(p), qBlue(p));
}

// Empty when, inside the box around the text's ink, exactly the text's pixels have its colour; else
// what differs. Pixels of the colour `drawnOver` (the graticule, drawn last, when its colour differs from
// the text's) are not compared.
inline std::string CompareText(const QImage& picture, const GlFont& font, const std::string& text, int align,
                               int x, int y, ColorRef color, std::optional<ColorRef> drawnOver = {}) {
  const auto expected = TextPixels(font, text, AlignedX(font, text, align, x), y);
  if (expected.empty()) return "nothing to compare";
  int x0 = expected.begin()->first, x1 = x0, y0 = expected.begin()->second, y1 = y0;
  for (const auto& [px, py] : expected) {
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }
  if (x0 < 0 || y0 < 0 || x1 >= picture.width() || y1 >= picture.height()) return "text outside the picture";
  int missing = 0, extra = 0;
  std::ostringstream first;
  for (int py = y0; py <= y1; ++py) {
    for (int px = x0; px <= x1; ++px) {
      const bool want = expected.count({px, py}) > 0;
      const ColorRef pixel = PixelAt(picture, px, py);
      if (drawnOver && pixel == *drawnOver) continue;
      const bool have = pixel == color;
      if (want == have) continue;
      (want ? missing : extra) += 1;
      if (first.tellp() == 0) first << " first at (" << px << ", " << py << ")";
    }
  }
  if (missing == 0 && extra == 0) return {};
  std::ostringstream out;
  out << "'" << text << "': " << missing << " pixels missing, " << extra << " extra in [" << x0 << ".." << x1
      << "] x [" << y0 << ".." << y1 << "]" << first.str();
  return out.str();
}
