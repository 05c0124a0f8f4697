#pragma once
// The view's bitmap fonts: the glyphs of the characters 32..127 drawn once with QPainter (no
// anti-aliasing, Liberation Sans) into one-bit bitmaps, later turned into glBitmap display lists on the
// render thread. The advance widths are kept so texts can be measured without a device context.

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct GlGlyph {
  int width = 0;  // bitmap size in pixels
  int height = 0;
  int descent = 0;            // pixels below the baseline
  int advance = 0;            // where the next glyph starts
  std::vector<uint8_t> bits;  // rows bottom first, (width + 7) / 8 bytes each, leftmost pixel in the high bit
};

class GlFont {
 public:
  static constexpr int kFirst = 32;
  static constexpr int kCount = 96;

  // GUI thread: glyphs of a font whose cell (ascent + descent) is at most `cellHeight` pixels.
  static GlFont Rasterize(int cellHeight, bool bold);

  // Render thread, context current: fills the kCount display lists starting at `base`.
  void BuildLists(GLuint base) const;
  // Width of the text in pixels as the lists draw it.
  int TextWidth(std::string_view text) const;
  // The glyph index of a byte: bytes outside 32..127 draw as '?'.
  static int GlyphOf(unsigned char c);

  // The glyph a byte draws as (what the picture tests rasterise expected texts with).
  const GlGlyph& Glyph(unsigned char c) const { return glyphs_[static_cast<size_t>(GlyphOf(c))]; }

 private:
  std::array<GlGlyph, kCount> glyphs_;
};
