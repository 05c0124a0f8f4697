#pragma once
// One text of the overlay as data: what the render thread draws with its label routine, and what the
// tests read without a display.

#include <string>

#include "model/base/DisplayLabel.h"
#include "model/files/ColorScheme.h"

// Where a label's x lies: its left end, its middle or its right end.
struct LabelAlign {
  enum : int { Left = 0, Centre = 1, Right = 2 };
};

struct LabelFont {
  enum : int { Normal = 0, Title = 1 };
};

struct OverlayLabel {
  std::string text;
  int x = 0;  // client pixels, origin bottom left; y is the baseline
  int y = 0;
  int align = LabelAlign::Left;
  int label = DisplayLabel::Plain;  // drawn bold while it is the highlighted one
  ColorRef color = 0;
  int font = LabelFont::Normal;
};
