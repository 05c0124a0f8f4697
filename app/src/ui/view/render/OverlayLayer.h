#pragma once
// The settings overlay: the displayed sweep's settings around the graticule, the recording, playback
// and idle banners, the device status and the title. Drawn in every mode, after the traces and the
// spectrogram. The model makes the labels (BuildSettingsOverlay); this layer gathers what they are made
// from and draws them.

#include <chrono>
#include <vector>

#include "model/view/MarkerDrawing.h"
#include "model/view/SettingsOverlay.h"
#include "ui/view/render/FrameContext.h"

class CQM40AppDoc;
class ViewState;

class OverlayLayer {
 public:
  OverlayLayer(CQM40AppDoc& document, ViewState& view);

  // Render thread, context current.
  void Init() {}
  void Release() {}
  // DrawSettingsText: the overlay's labels in their drawing order, the title first when titleShown.
  // `sweep` is this frame's copy of the display trace and the switches.
  void Draw(const FrameContext& frame, const FrameSweep& sweep);
  // The labels of the last overlay drawn.
  const std::vector<OverlayLabel>& Labels() const { return labels_; }

 private:
  // DrawTitle: the title centred at the top, in the title font.
  void DrawTitle(const FrameContext& frame, const OverlayLabel& title);

  CQM40AppDoc& document_;
  ViewState& view_;
  // When the previous overlay was drawn (the view's start before the first): the overlay shows the
  // interval between frames.
  std::chrono::steady_clock::time_point lastFrameTime_;
  std::vector<OverlayLabel> labels_;
};
