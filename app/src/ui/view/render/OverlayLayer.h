#pragma once
// The settings overlay: the displayed sweep's settings around the graticule, the recording, playback
// and idle banners, the device status and the title. Drawn in every mode, after the traces and the
// spectrogram. Not drawn yet; the hooks are in their places in the frame.

#include "ui/view/render/FrameContext.h"

class CQM40AppDoc;
class ViewState;

class OverlayLayer {
 public:
  OverlayLayer(CQM40AppDoc& document, ViewState& view);

  // Render thread, context current.
  void Init() {}
  void Release() {}
  // DrawSettingsText: the overlay's elements in their drawing order, the title first when titleShown.
  void Draw(const FrameContext& frame);

 private:
  // DrawTitle: the title centred at the top, in the title font.
  void DrawTitle(const FrameContext& frame);

  CQM40AppDoc& document_;
  ViewState& view_;
};
