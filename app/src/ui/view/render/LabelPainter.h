#pragma once
// The view's three bitmap fonts and the one routine every text of a frame is drawn with. The glyphs
// are drawn on the GUI thread when the painter is made; their display lists live on the render thread
// between Init and Release.

#include <GL/glew.h>

#include <atomic>
#include <string>

#include "model/view/OverlayLabel.h"
#include "ui/view/GlFont.h"

class LabelPainter {
 public:
  // GUI thread. `highlightedLabel` is the DisplayLabel drawn bold (the document settings'), read at
  // each label; it outlives the painter.
  explicit LabelPainter(const std::atomic<int>& highlightedLabel);

  // Render thread, context current.
  void Init();
  void Release();
  // `text` in the current colour, placed by `align` around client pixel x (origin bottom left), in the
  // bold font while `label` is the highlighted one.
  void DrawLabel(int align, int x, const std::string& text, int y, int label) const;
  // A label the model made, in its colour and font (the title font, bold while highlighted).
  void DrawLabel(const OverlayLabel& label) const;
  // `text` from (x, y) in the current colour and the normal font, never bold (marker tags).
  void DrawText(int x, int y, const std::string& text) const;

 private:
  void DrawLabelInFont(int align, int x, const std::string& text, int y, int label, const GlFont& font,
                       GLuint base) const;
  static void CallGlyphs(const std::string& text, int x, int y, GLuint base);

  const std::atomic<int>& highlightedLabel_;
  GlFont normalFont_, titleFont_, boldFont_;
  GLuint fontBase_ = 0, normalFontBase_ = 0, titleFontBase_ = 0, boldFontBase_ = 0;
  const GlFont* font_ = &normalFont_;
};
