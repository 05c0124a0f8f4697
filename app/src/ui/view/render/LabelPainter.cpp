#include "ui/view/render/LabelPainter.h"

#include <algorithm>

#include "model/settings/SweepSettings.h"

LabelPainter::LabelPainter(const std::atomic<int>& highlightedLabel)
    : highlightedLabel_(highlightedLabel),
      normalFont_(GlFont::Rasterize(20, false)),
      titleFont_(GlFont::Rasterize(25, false)),
      boldFont_(GlFont::Rasterize(20, true)) {}

void LabelPainter::Init() {
  normalFontBase_ = glGenLists(GlFont::kCount);
  boldFontBase_ = glGenLists(GlFont::kCount);
  titleFontBase_ = glGenLists(GlFont::kCount);
  boldFont_.BuildLists(boldFontBase_);
  titleFont_.BuildLists(titleFontBase_);
  normalFont_.BuildLists(normalFontBase_);
  fontBase_ = normalFontBase_;
  font_ = &normalFont_;
}

void LabelPainter::Release() {
  for (GLuint* base : {&normalFontBase_, &boldFontBase_, &titleFontBase_}) {
    if (*base) glDeleteLists(*base, GlFont::kCount);
    *base = 0;
  }
  fontBase_ = 0;
}

void LabelPainter::DrawLabel(int align, int x, const std::string& text, int y, int label) const {
  DrawLabelInFont(align, x, text, y, label, *font_, fontBase_);
}

void LabelPainter::DrawLabel(const OverlayLabel& label) const {
  glColor3ub(static_cast<GLubyte>(RedOf(label.color)), static_cast<GLubyte>(GreenOf(label.color)),
             static_cast<GLubyte>(BlueOf(label.color)));
  if (label.font == LabelFont::Title) {
    DrawLabelInFont(label.align, label.x, label.text, label.y, label.label, titleFont_, titleFontBase_);
  } else {
    DrawLabelInFont(label.align, label.x, label.text, label.y, label.label, *font_, fontBase_);
  }
}

void LabelPainter::DrawText(int x, int y, const std::string& text) const {
  CallGlyphs(text, x, y, normalFontBase_);
}

void LabelPainter::DrawLabelInFont(int align, int x, const std::string& text, int y, int label,
                                   const GlFont& normal, GLuint normalBase) const {
  const bool bold = label == highlightedLabel_.load(std::memory_order_relaxed);
  const GlFont& font = bold ? boldFont_ : normal;
  const GLuint base = bold ? boldFontBase_ : normalBase;
  // Measured in the font the text is drawn in.
  const int width = font.TextWidth(text);
  if (align == LabelAlign::Centre) {
    x -= width / 2;
  } else if (align == LabelAlign::Right) {
    x -= width;
  }
  CallGlyphs(text, x, y, base);
}

void LabelPainter::CallGlyphs(const std::string& text, int x, int y, GLuint base) {
  std::string glyphs(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    glyphs[i] = static_cast<char>(GlFont::kFirst + GlFont::GlyphOf(static_cast<unsigned char>(text[i])));
  }
  // Texts are placed in client pixels under the frame's projection, where a client pixel is a window
  // pixel. A raster position outside the viewport is invalid and would drop the whole text, so the text
  // starts from the nearest point inside and steps to its true start with an empty bitmap: the position
  // stays valid wherever that step lands, and the glyphs that fall outside are clipped one by one.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0) return;
  const int insideX = std::clamp(x, viewport[0], viewport[0] + viewport[2] - 1);
  const int insideY = std::clamp(y, viewport[1], viewport[1] + viewport[3] - 1);
  glRasterPos2i(insideX, insideY);
  if (insideX != x || insideY != y) {
    glBitmap(0, 0, 0, 0, static_cast<GLfloat>(x - insideX), static_cast<GLfloat>(y - insideY), nullptr);
  }
  glPushAttrib(GL_LIST_BIT);
  glListBase(base - GlFont::kFirst);
  glCallLists(static_cast<GLsizei>(glyphs.size()), GL_UNSIGNED_BYTE, glyphs.data());
  glPopAttrib();
}
