/*
 * Turns the view's menu commands, marker keys and mouse events into changes of ViewState, TraceSet
 * and MarkerSet. Values entered through DocumentUi pass through the Entry helpers, which hold them
 * to their ranges before they are stored. A click is first tested against the graticule rectangle
 * of a ViewLayout. It is then mapped from pixel column to trace bin, and from bin to frequency or
 * time, using one copy of the display trace's header. Most commands end in Invalidate, so a halted
 * display still gets the frame that shows the change.
 */
#include "model/view/ViewHandlers.h"

#include <algorithm>
#include <cmath>

#include "model/base/AnalysisMode.h"
#include "model/base/DocumentUi.h"
#include "model/traces/Marker.h"
#include "model/traces/TraceSet.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"
#include "model/units/ValueEntry.h"
#include "model/view/SpectrogramCamera.h"
#include "model/view/ViewState.h"

// ---- entries -----------------------------------------------------------------------------------------

float DecayRateEntry(float old, double entered) {
  // std::clamp passes a NaN through unchanged, so a non-finite entry has to be caught before it;
  // 12.5 becomes 10 and -3 becomes 0.
  if (!std::isfinite(entered)) return old;
  return std::clamp(static_cast<float>(entered), kMinDecayRate, kMaxDecayRate);
}

float LineWidthEntry(float old, double entered) {
  // Same rule as the decay rate: 0.5 becomes 1 and 7 becomes 5.
  if (!std::isfinite(entered)) return old;
  return std::clamp(static_cast<float>(entered), kMinLineWidth, kMaxLineWidth);
}

std::string TitleEntry(const std::string& text) {
  // Stored without padding: the title is drawn by its length, and a NUL there would show as a glyph.
  std::string title = text.substr(0, text.find('\0'));
  // With no NUL, find gives npos and substr keeps the whole text; a longer text is then cut to its
  // first 99 characters.
  if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
  return title;
}

// ---- menu commands -----------------------------------------------------------------------------------

void OnPersistenceOn(ViewState& view, TraceSet& traces) {
  const bool on = !view.persistenceOn.load();
  view.persistenceOn = on;
  // The markers move before any frame is asked for: a display that gets no further sweep (paused
  // playback, a halted single sweep) shows them only in the frames asked for here.
  traces.MeasureMarkersOnHold(!on);
  // Turning persistence off empties its picture, so turning it on again starts from nothing rather
  // than from an old picture.
  if (!on) view.ClearPersistence();
  view.Invalidate();
}

void OnPersistenceClear(ViewState& view) {
  view.ClearPersistence();
}

void OnSpectrogramOff(ViewState& view) {
  view.spectrogramMode = SpectrogramMode::Off;
  // Only Off deletes the lines, and switching between 2D and 3D keeps them. ClearSpectrogram asks
  // for no frame itself, hence the Invalidate.
  view.ClearSpectrogram();
  view.Invalidate();
}

void OnSpectrogram2D(ViewState& view) {
  view.spectrogramMode = SpectrogramMode::TwoD;
  view.Invalidate();
}

void OnSpectrogram3D(ViewState& view) {
  view.spectrogramMode = SpectrogramMode::ThreeD;
  view.Invalidate();
}

void OnColorBlind(ViewState& view) {
  // Shown with the next frame, whenever that comes.
  view.colorBlind = !view.colorBlind.load();
}

void OnDecayRate(ViewState& view, DocumentUi& ui) {
  const float old = view.decayRate.load();
  const auto entry = ui.AskValue("Decay Rate (0-10%)", ValueKind::Plain, old);
  if (!entry || !std::isfinite(entry->result)) return;
  // A new rate restarts the persistence picture, and ClearPersistence also asks for the frame that
  // shows it empty.
  view.decayRate = DecayRateEntry(old, entry->result);
  view.ClearPersistence();
}

void OnTraceLineWidth(ViewState& view, DocumentUi& ui) {
  const float old = view.lineWidth.load();
  const auto entry = ui.AskValue("Trace Width [1.0, 5.0]", ValueKind::Plain, old);
  if (!entry) return;
  // No frame is asked for here: the new width appears with the next one.
  view.lineWidth = LineWidthEntry(old, entry->result);
}

void OnSetTitle(ViewState& view, DocumentUi& ui) {
  const auto text = ui.AskTitle();
  if (!text) return;
  const std::string title = TitleEntry(*text);
  view.SetTitle(title);
  // An empty title leaves titleShown as it was; only OnDisableTitle turns it off. titleShown adds
  // the title band to the layout's top margin.
  if (!title.empty()) view.titleShown = true;
}

void OnDisableTitle(ViewState& view) {
  view.SetTitle(std::string());
  view.titleShown = false;
}

void OnDownconverterOffset(ViewState& view, DocumentUi& ui) {
  const auto entry =
      ui.AskValue("Downconverter Offset", ValueKind::Frequency, view.downconverterOffset.load());
  // A non-finite offset would turn every frequency label into "nan".
  if (!entry || !std::isfinite(entry->result)) return;
  view.downconverterOffset = entry->result;
  view.Invalidate();
}

// ---- markers -----------------------------------------------------------------------------------------

DisplayGeometry ReadDisplayGeometry(const TraceSet& traces) {
  // One copy of the header, so every field comes from the same trace even if the acquisition
  // thread exchanges it right after.
  const TraceHeader display = traces.DisplayHeader();
  DisplayGeometry geometry;
  geometry.length = display.bins;
  geometry.binSize = display.binSize;
  geometry.start = display.settings.Start;
  geometry.startOffset = display.startOffset;
  geometry.analysisMode = display.analysisMode;
  return geometry;
}

bool InsideGraticule(const ViewLayout& layout, int x, int y) {
  if (!layout.HasGraph()) return false;
  // Both ends are included: x equal to leftMargin + graphWidth is inside, and BinAtColumn maps it
  // to the last bin.
  return x >= layout.leftMargin && x <= layout.leftMargin + layout.graphWidth && y >= layout.topMargin &&
         y <= layout.topMargin + layout.graphHeight;
}

std::optional<uint32_t> BinAtColumn(const ViewLayout& layout, int x, uint32_t length) {
  if (length < 2 || !layout.HasGraph()) return std::nullopt;
  if (x < layout.leftMargin || x > layout.leftMargin + layout.graphWidth) return std::nullopt;
  // Columns times bins first, in double: exact for any trace the program holds, so the right edge
  // gives the last bin exactly, and no integer product can overflow.
  const double last = static_cast<double>(length - 1);
  // For example, with graphWidth 500 and 1001 points, x at leftMargin + 250 gives 250 * 1000 / 500
  // = bin 500, and the right edge gives 1000. Truncation puts each column on the bin at or left of
  // it.
  const double bin = std::trunc(static_cast<double>(x - layout.leftMargin) * last / layout.graphWidth);
  return static_cast<uint32_t>(std::clamp(bin, 0.0, last));
}

bool PlaceMarkerAt(TraceSet& traces, MarkerSet& markers, const ViewLayout& layout, int x, int y) {
  if (!InsideGraticule(layout, x, y)) return false;
  const DisplayGeometry geometry = ReadDisplayGeometry(traces);
  const auto bin = BinAtColumn(layout, x, geometry.length);
  if (!bin) return false;
  // On a zero-span sweep the marker holds a time from the trace start, in whatever mode the document is.
  const double frequency = geometry.analysisMode == AnalysisMode::ZeroSpan
                               ? *bin * geometry.binSize
                               : PointFrequency(geometry.start, geometry.startOffset, geometry.binSize, *bin);
  // EditMarkers hands over the markers and the active index. The index is clamped to 0..kCount-1
  // before indexing, so any value still selects an existing marker.
  traces.EditMarkers(markers, [&](auto& m, int active) {
    Marker& marker = m[static_cast<size_t>(std::clamp(active, 0, MarkerSet::kCount - 1))];
    marker.frequency = frequency;
    marker.on = true;
  });
  return true;
}

void StepActiveMarker(TraceSet& traces, MarkerSet& markers, int direction) {
  const double binSize = ReadDisplayGeometry(traces).binSize;
  traces.EditMarkers(markers, [&](auto& m, int active) {
    m[static_cast<size_t>(std::clamp(active, 0, MarkerSet::kCount - 1))].frequency += direction * binSize;
  });
}

// ---- mouse -------------------------------------------------------------------------------------------

std::string CursorReadout(const SweepValues& settings, const ViewLayout& layout, int analysisMode,
                          double downconverterOffset, int x, int y) {
  if (!InsideGraticule(layout, x, y)) return {};
  const double width = layout.graphWidth;
  const double height = layout.graphHeight;
  const double dx = x - layout.leftMargin;
  const double dy = y - layout.topMargin;
  const bool zeroSpan = analysisMode == AnalysisMode::ZeroSpan;

  // In zero span the x axis is SweepTime spread across the width. Otherwise it is Span from Start,
  // shifted by the downconverter offset: Span 1 MHz over 500 pixels with dx 100 reads Start + 200
  // kHz + offset.
  const std::string xText =
      zeroSpan ? FormatFixed(3, settings.SweepTime / width * dx) + " ms"
               : FormatFrequencyPrecise(settings.Span / width * dx + settings.Start + downconverterOffset);
  std::string yText;
  if (zeroSpan && settings.ZeroSpanDemod == 1) {
    // Here the axis runs from +ZeroSpanFreqOffset at the top, through 0 at mid height, to
    // -ZeroSpanFreqOffset at the bottom.
    yText = FormatFrequencyPrecise(2 * settings.ZeroSpanFreqOffset / height * (height * 0.5 - dy));
  } else {
    // Log units span ten divisions, so dBPerDiv 10 over 400 pixels is 0.25 dB a pixel, and dy 40
    // reads RefLevel - 10. Linear units run from RefLevel at the top down to 0.
    const double perPixel =
        IsLinearUnit(settings.AmpUnits) ? settings.RefLevel / height : 10 * settings.dBPerDiv / height;
    yText = FormatWithUnit(settings.AmpUnits, settings.RefLevel - perPixel * dy);
  }
  return "Cursor At " + xText + " , " + yText;
}

bool OnLButtonDown(TraceSet& traces, MarkerSet& markers, ViewState& view, const ViewLayout& layout, int x,
                   int y) {
  // A press inside the graticule never starts a camera drag, even in 3D.
  if (InsideGraticule(layout, x, y)) return PlaceMarkerAt(traces, markers, layout, x, y);
  // In 3D the spectrogram occupies the band above the graticule: a press there turns the camera.
  if (view.spectrogramMode.load() == SpectrogramMode::ThreeD) view.cameraDrag = {true, x, y};
  return false;
}

void OnLButtonUp(ViewState& view) {
  // Any release ends the drag, wherever it happens.
  view.cameraDrag.active = false;
}

MouseMoveOutcome OnMouseMove(const SweepValues& settings, ViewState& view, const ViewLayout& layout, int x,
                             int y) {
  MouseMoveOutcome outcome;
  CameraDrag& drag = view.cameraDrag;
  if (drag.active) {
    // The delta is taken from the last reported position, which is then updated, so each move
    // turns the camera only by the motion since the previous one.
    DragCamera(view.camera, x - drag.lastX, y - drag.lastY);
    drag.lastX = x;
    drag.lastY = y;
    outcome.repaint = true;
  }
  outcome.status =
      CursorReadout(settings, layout, view.AnalysisModeNow(), view.downconverterOffset.load(), x, y);
  return outcome;
}

bool OnMouseWheel(ViewState& view, int delta) {
  if (view.spectrogramMode.load() != SpectrogramMode::ThreeD) return false;
  WheelCamera(view.camera, delta);
  return true;
}
