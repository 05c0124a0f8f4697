#pragma once
// The six markers: their squares, tags and read-outs below the graticule. Drawn in every mode, after
// the overlay. The model updates the markers against the measured trace and places them
// (TakeFrameSweep, BuildMarkerDrawing); this layer draws what it placed.

#include "model/view/MarkerDrawing.h"
#include "ui/view/render/FrameContext.h"

class CQM40AppDoc;
class ViewState;

class MarkerLayer {
 public:
  MarkerLayer(CQM40AppDoc& document, ViewState& view);

  // Render thread, context current.
  void Init() {}
  void Release() {}
  // DrawMarkers: each marker that is on, with its delta reference, from this frame's copy.
  void Draw(const FrameContext& frame, const FrameSweep& sweep);
  // The squares and read-outs of the last markers drawn.
  const MarkerDrawing& Drawing() const { return drawing_; }

 private:
  // DrawMarkerPoint: one marker square at its place, with its tag when it has one.
  void DrawMarkerPoint(const FrameContext& frame, const MarkerPoint& point);

  CQM40AppDoc& document_;
  ViewState& view_;
  MarkerDrawing drawing_;
};
