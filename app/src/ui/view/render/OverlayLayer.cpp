/*
 * Gathers each frame's overlay inputs from this frame's sweep copy, the document and the view, has
 * BuildSettingsOverlay turn them into labels_, then draws those labels in order. Labels in the
 * title font go through DrawTitle, all others straight to the frame's label drawer.
 */
#include "ui/view/render/OverlayLayer.h"

#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewState.h"

OverlayLayer::OverlayLayer(CQM40AppDoc& document, ViewState& view)
    : document_(document), view_(view), lastFrameTime_(std::chrono::steady_clock::now()) {}

void OverlayLayer::Draw(const FrameContext& frame, const FrameSweep& sweep) {
  OverlayInputs in;
  in.sweep = sweep.display;
  in.analysisMode = sweep.analysisMode;
  in.idle = sweep.idle;
  in.recording = document_.recording;
  in.averaging = sweep.switches.averaging;
  in.averagesDone = sweep.switches.averagesDone;
  in.device = ReadDeviceStatus(document_.session);
  in.titleShown = view_.titleShown;
  if (in.titleShown) in.title = view_.Title();
  in.downconverterOffset = view_.downconverterOffset;
  const auto now = std::chrono::steady_clock::now();
  // Milliseconds since the previous Draw. On the first call this counts from construction, because
  // the constructor seeds lastFrameTime_.
  in.frameIntervalMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrameTime_).count();
  lastFrameTime_ = now;
  in.layout = frame.layout;
  in.clientWidth = frame.clientWidth;
  in.clientHeight = frame.clientHeight;
  in.textColor = frame.Color(ColorSlot::Text);

  // labels_ keeps this result, so Labels() returns it until the next Draw.
  BuildSettingsOverlay(in, labels_);
  for (const OverlayLabel& label : labels_) {
    if (label.font == LabelFont::Title) {
      DrawTitle(frame, label);
    } else {
      frame.labels.DrawLabel(label);
    }
  }
}

void OverlayLayer::DrawTitle(const FrameContext& frame, const OverlayLabel& title) {
  frame.labels.DrawLabel(title);
}
