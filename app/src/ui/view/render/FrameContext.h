#pragma once
// What every layer of one frame draws with: the layout the frame was laid out in, the client size,
// the frame's colours and the label fonts. Made by SpectrumRenderer at the start of a frame and handed
// to each layer in turn, so no layer reaches back into the window.

#include <GL/glew.h>

#include "model/files/ColorScheme.h"
#include "model/view/ViewLayout.h"
#include "ui/view/render/LabelPainter.h"

struct FrameContext {
  ViewLayout layout;
  int clientWidth = 0;
  int clientHeight = 0;
  const ColorSet& colors;
  const LabelPainter& labels;

  ColorRef Color(ColorSlot slot) const { return colors[static_cast<int>(slot)]; }
  // A colour of the scheme as the current GL colour.
  void SetColor(ColorSlot slot) const {
    const ColorRef c = Color(slot);
    glColor3ub(static_cast<GLubyte>(RedOf(c)), static_cast<GLubyte>(GreenOf(c)),
               static_cast<GLubyte>(BlueOf(c)));
  }
  void DrawLabel(int align, int x, const std::string& text, int y, int label) const {
    labels.DrawLabel(align, x, text, y, label);
  }
};
