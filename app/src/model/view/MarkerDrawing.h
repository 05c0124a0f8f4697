#pragma once
// The six markers as data: their squares and tags in client pixels and their read-outs below the
// graticule, made once per frame from a copy of the markers and the trace they measure. The render
// thread only draws what this answers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/base/AnalysisMode.h"
#include "model/settings/SweepSettings.h"
#include "model/traces/Marker.h"
#include "model/traces/TraceSet.h"
#include "model/view/OverlayLabel.h"
#include "model/view/SettingsOverlay.h"
#include "model/view/ViewLayout.h"

// The geometry of the trace the markers measure.
struct MeasuredTrace {
  uint32_t length = 0;
  double binSize = 0;
};

// What the overlay and the markers of one frame read of the traces, from the frame's copy: the display
// trace's settings, the markers as they follow the trace they measure, and the switches (averaging).
// The frame's analysis mode is the one those settings were configured in, and the frame shows the
// acquisition standing still only when the trace set says so: read with the sweep, never from the
// document, so that a mode change cannot land between the mode and the sweep it describes.
struct FrameSweep {
  DisplaySweep display;
  MeasuredTrace measured;
  std::array<Marker, MarkerSet::kCount> markers{};
  TraceSwitches switches;
  int analysisMode = AnalysisMode::Swept;
  bool idle = false;
};

// The frame's one read of the trace set: `copies` brought up to date (TraceSet::RefreshCopies, with the
// slots the frame may draw in `drawable`), and the overlay's and markers' part of it. Everything else
// the frame draws comes from `copies` too, so an exchange while the frame is drawn moves none of it.
FrameSweep TakeFrameSweep(const TraceSet& traces, TraceCopies& copies, unsigned drawable);
// The same part of copies already taken.
FrameSweep FrameSweepOf(const TraceCopies& copies);

// The vertical scale of marker positions: y of an amplitude a is T - (top - a) / unitsPerPixel.
struct MarkerScale {
  double top = 0;
  double unitsPerPixel = 0;
  bool zeroSpanFrequency = false;  // amplitudes are Hz
};
// nullopt when the scale has no range (a reference of 0, dB/div not above 0, no graticule height, a
// unit that is not an amplitude), where a position would divide by zero.
std::optional<MarkerScale> MakeMarkerScale(const SweepValues& settings, int analysisMode, int graphHeight);

// One square of `size` pixels at (x, y) in the markers' colour, with its tag text when there is one.
struct MarkerPoint {
  int x = 0;
  int y = 0;
  float size = 0;
  std::string tag;
};

struct MarkerDrawing {
  std::vector<MarkerPoint> points;
  std::vector<OverlayLabel> readouts;
};

struct MarkerInputs {
  const std::array<Marker, MarkerSet::kCount>* markers = nullptr;
  MeasuredTrace measured;
  SweepValues settings;  // the display trace's
  int analysisMode = 0;
  ViewLayout layout;
  double downconverterOffset = 0;
  ColorRef textColor = 0;
};

// Replaces `out` with the squares and read-outs of the markers that are on; a measured trace without
// points gives none of either. Squares need a scale with range; the points of the measured trace spread
// from the left edge of the graticule to the right one, and the one point of a trace of one point (drawn
// as a level across the width) sits in the middle. Positions are computed in doubles and brought into a
// range of pixels that any int and the drawing take.
void BuildMarkerDrawing(const MarkerInputs& in, MarkerDrawing& out);

// The read-out of one marker (index 0..5), as drawn below the graticule.
std::string MarkerReadout(int index, const Marker& marker, const MeasuredTrace& measured,
                          const SweepValues& settings, int analysisMode, double downconverterOffset);
