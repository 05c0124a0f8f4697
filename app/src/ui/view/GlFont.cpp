/*
 * Draws each of the 96 characters 32..127 of one font with QPainter into an image once, thresholds
 * it into one-bit rows, and later compiles those rows into glBitmap display lists. Rasterize picks
 * the pixel size and fills the glyphs, BuildLists uploads them, and TextWidth sums the same
 * advances. GlyphOf maps any byte outside the range to '?', both for drawing and for measuring.
 */
#include "ui/view/GlFont.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace {
constexpr const char* kFamily = "Liberation Sans";
}

int GlFont::GlyphOf(unsigned char c) {
  // For example, byte 200 becomes '?' (63), glyph index 31. Byte 127 is inside the range: it is
  // the last slot, kept blank.
  if (c < kFirst || c >= kFirst + kCount) c = '?';
  return c - kFirst;
}

GlFont GlFont::Rasterize(int cellHeight, bool bold) {
  QFont font(kFamily);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferBitmap));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  // The largest pixel size whose cell fits the requested cell height.
  int pixelSize = cellHeight;
  // Steps down from cellHeight to the first size whose ascent + descent fits. If nothing above 4
  // fits, size 4 is used without a check.
  for (; pixelSize > 4; --pixelSize) {
    font.setPixelSize(pixelSize);
    if (QFontMetrics(font).ascent() + QFontMetrics(font).descent() <= cellHeight) break;
  }
  font.setPixelSize(pixelSize);
  const QFontMetrics metrics(font);
  const int ascent = metrics.ascent();
  const int descent = metrics.descent();

  GlFont result;
  for (int i = 0; i < kCount; ++i) {
    const QChar ch(kFirst + i);
    GlGlyph& glyph = result.glyphs_[i];
    // Character 127 has no advance and no ink, so the lists skip it in place.
    glyph.advance = kFirst + i == 127 ? 0 : metrics.horizontalAdvance(ch);
    glyph.descent = descent;
    glyph.height = ascent + descent;
    // Room for glyphs that reach past their advance (italic-like overhangs of some letters).
    const QRect ink = metrics.boundingRect(ch);
    // The wider of the advance and the ink's right edge, and at least 1, so that every glyph has a
    // bitmap row.
    glyph.width = std::max({glyph.advance, ink.right() + 1, 1});
    // Rows are padded to whole bytes, so a width of 9 takes 2 bytes.
    const int rowBytes = (glyph.width + 7) / 8;
    glyph.bits.assign(static_cast<size_t>(rowBytes) * glyph.height, 0);
    if (kFirst + i == 127 || ch == QChar(' ')) continue;

    QImage image(glyph.width, glyph.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::TextAntialiasing, false);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(0, ascent, QString(ch));
    }
    for (int y = 0; y < glyph.height; ++y) {
      // OpenGL bitmaps start at the bottom row.
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(glyph.height - 1 - y));
      for (int x = 0; x < glyph.width; ++x) {
        // A pixel of grey 128 or more sets its bit: x = 10 sets mask 0x20 in byte 1 of the row.
        if (qGray(line[x]) >= 128) glyph.bits[static_cast<size_t>(y) * rowBytes + x / 8] |= 0x80 >> (x % 8);
      }
    }
  }
  return result;
}

void GlFont::BuildLists(GLuint base) const {
  // Rows are read tightly packed, matching the (width + 7) / 8 bytes per row above.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < kCount; ++i) {
    const GlGlyph& g = glyphs_[i];
    glNewList(base + i, GL_COMPILE);
    // The origin y of `descent` puts the bitmap's bottom that far below the raster position, so
    // the baseline sits on it; the advance then moves the position right for the next glyph.
    glBitmap(g.width, g.height, 0.0f, static_cast<float>(g.descent), static_cast<float>(g.advance), 0.0f,
             g.bits.data());
    glEndList();
  }
}

int GlFont::TextWidth(std::string_view text) const {
  int width = 0;
  for (char c : text) width += glyphs_[GlyphOf(static_cast<unsigned char>(c))].advance;
  return width;
}
