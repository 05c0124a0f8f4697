#pragma once
// The view's menu commands, its marker keys and its mouse, as operations on the view's state, the
// traces and the markers. The window only turns its events into these calls (positions in device
// pixels, origin top left) and shows what they answer; so all of it is tested without a display.

#include <cstdint>
#include <optional>
#include <string>

#include "model/settings/SweepSettings.h"
#include "model/view/ViewLayout.h"

class DocumentUi;
class MarkerSet;
class TraceSet;
class ViewState;

inline constexpr float kMinDecayRate = 0.0f, kMaxDecayRate = 10.0f;
inline constexpr float kMinLineWidth = 1.0f, kMaxLineWidth = 5.0f;
inline constexpr std::size_t kMaxTitleLength = 99;

// ---- entries -----------------------------------------------------------------------------------------

// An entered decay rate held to 0..10 %, an entered line width to 1..5 pixels. An entry that is no
// finite number keeps `old`: it would otherwise pass both clamps and reach the blend or the line width.
float DecayRateEntry(float old, double entered);
float LineWidthEntry(float old, double entered);
// The title as stored: the text up to its first NUL, at most 99 characters.
std::string TitleEntry(const std::string& text);

// ---- menu commands (GUI thread) ----------------------------------------------------------------------

// Toggles persistence; the markers then measure the trace that is drawn (the display trace under
// persistence, otherwise the hold trace while max hold is on), and the frame that shows both is asked for.
void OnPersistenceOn(ViewState& view, TraceSet& traces);
void OnPersistenceClear(ViewState& view);
void OnSpectrogramOff(ViewState& view);
void OnSpectrogram2D(ViewState& view);
void OnSpectrogram3D(ViewState& view);
void OnColorBlind(ViewState& view);
void OnDecayRate(ViewState& view, DocumentUi& ui);
void OnTraceLineWidth(ViewState& view, DocumentUi& ui);
void OnSetTitle(ViewState& view, DocumentUi& ui);
void OnDisableTitle(ViewState& view);
void OnDownconverterOffset(ViewState& view, DocumentUi& ui);

// ---- markers -----------------------------------------------------------------------------------------

// The display trace's geometry as one hold of the trace-set lock reads it, while the acquisition
// thread may exchange the trace right after.
struct DisplayGeometry {
  uint32_t length = 0;
  double binSize = 0;
  double start = 0;  // the trace's settings Start
  double startOffset = 0;
  int analysisMode = AnalysisMode::Swept;  // of the sweep: its axis
};
DisplayGeometry ReadDisplayGeometry(const TraceSet& traces);

// The graticule rectangle, both ends included, in client pixels with the origin top left. A graticule
// without width or height holds no point.
bool InsideGraticule(const ViewLayout& layout, int x, int y);
// The bin under column x of a trace of `length` points drawn across the graticule: the trace's first
// point on the left edge, its last on the right edge. Nothing for a trace of fewer than two points
// (its bin width is undefined) or a column outside the graticule.
std::optional<uint32_t> BinAtColumn(const ViewLayout& layout, int x, uint32_t length);

// A click at (x, y): inside the graticule the active marker goes to the clicked bin of the display
// trace (a time from its start when that trace is a zero-span sweep) and is turned on. The trace set is read
// first, under its lock; the markers are then edited under theirs (never the other way round). True when the
// marker was placed (the view needs a frame).
bool PlaceMarkerAt(TraceSet& traces, MarkerSet& markers, const ViewLayout& layout, int x, int y);
// Left (-1) and Right (+1): the active marker moves by the display trace's bin size, on or off, without
// a range check.
void StepActiveMarker(TraceSet& traces, MarkerSet& markers, int direction);

// ---- mouse -------------------------------------------------------------------------------------------

// "Cursor At <x> , <y>" for a position inside the graticule, from the current settings; empty outside.
std::string CursorReadout(const SweepValues& settings, const ViewLayout& layout, int analysisMode,
                          double downconverterOffset, int x, int y);

// Left button down: the marker by click (true: repaint), or outside the graticule in 3D the start of a
// camera drag.
bool OnLButtonDown(TraceSet& traces, MarkerSet& markers, ViewState& view, const ViewLayout& layout, int x,
                   int y);
void OnLButtonUp(ViewState& view);
// A move while dragging turns the camera; `repaint` says it did.
struct MouseMoveOutcome {
  bool repaint = false;
  std::string status;  // the status-bar text
};
MouseMoveOutcome OnMouseMove(const SweepValues& settings, ViewState& view, const ViewLayout& layout, int x,
                             int y);
// The wheel zooms the 3D camera only, one step per notification whatever its delta. True in 3D (the
// view needs a frame).
bool OnMouseWheel(ViewState& view, int delta);
