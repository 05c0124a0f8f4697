#pragma once
// The six markers: their squares, tags and read-outs below the graticule, from the marker set the
// model keeps. Drawn in every mode, after the overlay. Not drawn yet; the hooks are in their places in
// the frame.

#include <string>

#include "ui/view/render/FrameContext.h"

class CQM40AppDoc;
class ViewState;

class MarkerLayer {
 public:
  MarkerLayer(CQM40AppDoc& document, ViewState& view);

  // Render thread, context current.
  void Init() {}
  void Release() {}
  // DrawMarkers: each marker that is on, with its delta reference, against the measured trace.
  void Draw(const FrameContext& frame);

 private:
  // DrawMarkerPoint: one marker square of `size` pixels at (x, y), with its tag when `text` is given.
  void DrawMarkerPoint(const FrameContext& frame, int y, const std::string* text, int x, float size);

  CQM40AppDoc& document_;
  ViewState& view_;
};
