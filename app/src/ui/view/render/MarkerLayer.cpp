/*
 * Gathers the sweep's markers and settings with the frame's layout and text colour, has
 * BuildMarkerDrawing lay them out into drawing_, then draws each marker point with its tag and
 * each readout label.
 */
#include "ui/view/render/MarkerLayer.h"

#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewState.h"

MarkerLayer::MarkerLayer(CQM40AppDoc& document, ViewState& view) : document_(document), view_(view) {}

void MarkerLayer::Draw(const FrameContext& frame, const FrameSweep& sweep) {
  MarkerInputs in;
  // Points into the sweep, so it is valid only during this call.
  in.markers = &sweep.markers;
  in.measured = sweep.measured;
  in.settings = sweep.display.settings;
  in.analysisMode = sweep.analysisMode;
  in.layout = frame.layout;
  in.downconverterOffset = view_.downconverterOffset;
  in.textColor = frame.Color(ColorSlot::Text);
  BuildMarkerDrawing(in, drawing_);
  for (const MarkerPoint& point : drawing_.points) DrawMarkerPoint(frame, point);
  for (const OverlayLabel& readout : drawing_.readouts) frame.labels.DrawLabel(readout);
}

void MarkerLayer::DrawMarkerPoint(const FrameContext& frame, const MarkerPoint& point) {
  frame.SetColor(ColorSlot::Markers);
  glPointSize(point.size);
  glBegin(GL_POINTS);
  glVertex2i(point.x, point.y);
  glEnd();
  // Restores the default size so later point drawing is not enlarged.
  glPointSize(1);
  if (point.tag.empty()) return;
  frame.SetColor(ColorSlot::MarkerText);
  // The tag sits 9 pixels left of and 6 below the point, in the normal font, never bold.
  frame.labels.DrawText(point.x - 9, point.y - 6, point.tag);
}
