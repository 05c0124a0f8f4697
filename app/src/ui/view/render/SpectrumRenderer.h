#pragma once
// The drawing of one frame of the spectrum view. It owns the layers, each holding its own OpenGL
// objects, and the order in which they draw:
//
//   clear to the background, lay out the graticule rectangle, then, when it has an area:
//   1. traces (TracesLayer), unless the acquisition stands still (Idle); the clears asked for are applied
//      and, on a new display sweep, the history ring is drained into persistence and the
//      spectrogram (while either is on), all taken in one short hand-over; while
//      persistence is on its picture (PersistenceLayer) replaces the normal traces; the over-range
//      warning last;
//   2. spectrogram (SpectrogramLayer), while it is on and the acquisition does not stand still;
//   3. settings overlay and title (OverlayLayer), in every mode;
//   4. markers (MarkerLayer), in every mode;
//   5. graticule (GraticuleLayer), over everything else.
// Everything the frame draws of the traces (the traces themselves, the display trace's settings and the
// analysis mode they were configured in, whether the acquisition stands still, the markers as the side
// that changed them left them, the switches, the limit verdict and channel power) is copied once at the
// start of the frame, in one hold of the trace-set lock taken only when something changed; every layer
// draws that copy, so a frame never shows two sweeps, nor one sweep in the labels or units of another
// mode.
//
// Made on the GUI thread (the fonts' glyphs are drawn there); Init, DrawFrame and Release run on the
// render thread with the view's context current.

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/files/ColorScheme.h"
#include "model/view/ViewLayout.h"
#include "model/view/ViewState.h"
#include "ui/view/render/GraticuleLayer.h"
#include "ui/view/render/LabelPainter.h"
#include "ui/view/render/MarkerLayer.h"
#include "ui/view/render/OverlayLayer.h"
#include "ui/view/render/PersistenceLayer.h"
#include "ui/view/render/SpectrogramLayer.h"
#include "ui/view/render/TracesLayer.h"

class CQM40AppDoc;

// What one frame drew, for a test that reads every frame: the sweep whose header the frame had, which
// of its drawings were drawn, and every text of the overlay and the marker read-outs.
struct FrameRecord {
  TraceHeader display;
  bool idle = false;
  bool traceDrawn = false;        // the traces the frame copied (not persistence)
  bool persistenceDrawn = false;  // its history, in place of the trace
  bool spectrogramDrawn = false;
  std::vector<std::string> overlay;
  std::vector<std::string> readouts;
};

class SpectrumRenderer {
 public:
  SpectrumRenderer(CQM40AppDoc& document, ViewState& view);
  SpectrumRenderer(const SpectrumRenderer&) = delete;
  SpectrumRenderer& operator=(const SpectrumRenderer&) = delete;

  // Render thread, context current: the GL state of the view and every layer's GL objects.
  void Init();
  void Release();
  // One frame of clientWidth x clientHeight pixels into the back buffer; answers its layout.
  ViewLayout DrawFrame(int clientWidth, int clientHeight);
  // What the last frame drew.
  FrameRecord DescribeFrame() const;

 private:
  // Answers whether the spectrogram's lines are of the sweep the frame shows.
  bool DrawTraces(const FrameContext& frame, bool persistenceOn);
  // Which drawings the last frame drew.
  struct Drawn {
    bool trace = false;
    bool persistence = false;
    bool spectrogram = false;
  };
  // The hand-over of the history: the clears asked for, and with `drain` the new sweeps; answers it.
  ViewState::HistoryHandover TakeHistory(const FrameContext& frame, bool drain);

  CQM40AppDoc& document_;
  ViewState& view_;
  LabelPainter labels_;
  TracesLayer traces_;
  PersistenceLayer persistence_;
  SpectrogramLayer spectrogram_;
  OverlayLayer overlay_;
  MarkerLayer markers_;
  GraticuleLayer graticule_;
  // What the frames draw of the traces, copied out of the trace set.
  TraceCopies copies_;
  Drawn drawn_;
  // The render thread's copy of the colours, brought up to date at the start of each frame.
  ColorSet frameColors_{};
  std::uint64_t frameColorsVersion_ = 0;
};
