#include "model/view/MarkerDrawing.h"

#include <algorithm>
#include <cmath>

#include "model/base/AnalysisMode.h"
#include "model/traces/TraceSet.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"

namespace {
// Far outside any window, yet well inside int and the drawing's coordinates: a position beyond it (a
// delta reference far off the trace) is drawn at the edge of this range, which is never on screen.
constexpr double kPixelLimit = 1e6;

bool OnZeroSpanFrequencyAxis(const SweepValues& s, int analysisMode) {
  return analysisMode == AnalysisMode::ZeroSpan && s.ZeroSpanDemod == qmZeroSpanFrequency;
}

// The read-out conversion of an amplitude from the trace's unit to the display unit.
double ToDisplayUnit(const SweepValues& s, int analysisMode, double value) {
  if (OnZeroSpanFrequencyAxis(s, analysisMode)) return value;
  if (IsLogUnit(s.AmpUnits)) return ConvertAmplitudeOrKeep(AmplitudeUnit::dBm, s.AmpUnits, value);
  if (IsLinearUnit(s.AmpUnits)) return ConvertAmplitudeOrKeep(AmplitudeUnit::mV, s.AmpUnits, value);
  return value;
}

// A pixel coordinate as int: clamped to [lo, hi] and truncated toward zero; nullopt for not-a-number.
std::optional<int> ToPixel(double v, double lo, double hi) {
  if (std::isnan(v)) return std::nullopt;
  return static_cast<int>(std::clamp(v, lo, hi));
}
}  // namespace

FrameSweep FrameSweepOf(const TraceCopies& copies) {
  FrameSweep frame;
  frame.display.settings = copies.display.settings;
  frame.display.length = copies.display.length;
  frame.display.timestamp = copies.display.timestamp;
  frame.measured = {copies.measured.bins, copies.measured.binSize};
  frame.markers = copies.markers;
  frame.switches = copies.switches;
  frame.analysisMode = copies.display.analysisMode;
  frame.idle = copies.idle;
  return frame;
}

FrameSweep TakeFrameSweep(const TraceSet& traces, TraceCopies& copies, unsigned drawable) {
  traces.RefreshCopies(copies, drawable);
  return FrameSweepOf(copies);
}

std::optional<MarkerScale> MakeMarkerScale(const SweepValues& s, int analysisMode, int graphHeight) {
  if (graphHeight <= 0) return std::nullopt;
  MarkerScale scale;
  if (OnZeroSpanFrequencyAxis(s, analysisMode)) {
    scale.zeroSpanFrequency = true;
    scale.top = s.ZeroSpanFreqOffset;
    scale.unitsPerPixel = 2 * scale.top / graphHeight;
  } else if (IsLogUnit(s.AmpUnits)) {
    scale.top = ConvertAmplitudeOrKeep(s.AmpUnits, AmplitudeUnit::dBm, s.RefLevel);
    scale.unitsPerPixel = 10 * s.dBPerDiv / graphHeight;
  } else if (IsLinearUnit(s.AmpUnits)) {
    scale.top = ConvertAmplitudeOrKeep(s.AmpUnits, AmplitudeUnit::mV, s.RefLevel);
    scale.unitsPerPixel = scale.top / graphHeight;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(scale.top) || !std::isfinite(scale.unitsPerPixel) || !(scale.unitsPerPixel > 0)) {
    return std::nullopt;
  }
  return scale;
}

std::string MarkerReadout(int index, const Marker& m, const MeasuredTrace& measured, const SweepValues& s,
                          int analysisMode, double downconverterOffset) {
  const bool zeroSpan = analysisMode == AnalysisMode::ZeroSpan;
  const bool frequencyAxis = OnZeroSpanFrequencyAxis(s, analysisMode);
  const std::string number = std::to_string(index + 1);
  std::string text;
  if (m.delta) {
    const double dF = m.frequency - m.refFrequency;
    double dA = m.amplitude - m.refAmplitude;
    int unit = AmplitudeUnit::dB;
    if (!IsLogUnit(s.AmpUnits)) {
      unit = s.AmpUnits;
      dA = ToDisplayUnit(s, analysisMode, dA);
    }
    text = "Delta" + number + ": ";
    // In zero span the marker's frequency field holds seconds.
    text += zeroSpan ? FormatFixed(6, dF * 1000) + " ms " : FormatFrequencyPrecise(dF) + " ";
    text += frequencyAxis ? FormatKHzMHz(4, dA, true) : FormatWithUnit(unit, dA);
  } else {
    const double a = ToDisplayUnit(s, analysisMode, m.amplitude);
    text = "Mkr" + number + ": ";
    text += zeroSpan ? FormatFixed(6, m.bin * measured.binSize * 1000) + " ms"
                     : FormatFrequencyPrecise(m.frequency + downconverterOffset);
    text += " ";
    text += frequencyAxis ? FormatKHzMHz(4, a, true) : FormatWithUnit(s.AmpUnits, a);
  }
  return text;
}

void BuildMarkerDrawing(const MarkerInputs& in, MarkerDrawing& out) {
  out.points.clear();
  out.readouts.clear();
  // Without a measured trace there is nothing a marker could read: a marker keeps its last level
  // meanwhile (it is updated only against a trace with points), and that level is not shown.
  if (!in.markers || in.measured.length == 0) return;
  const ViewLayout& layout = in.layout;
  const double L = layout.leftMargin;
  const double B = layout.bottomMargin;
  const double T = B + layout.graphHeight;
  // Positions need a scale with range; an empty scale would give positions that are not numbers.
  const std::optional<MarkerScale> scale = MakeMarkerScale(in.settings, in.analysisMode, layout.graphHeight);
  const bool positions = scale && layout.graphWidth > 0;
  // The points spread from the left edge to the right one. A trace of one point is drawn as a level
  // across the whole width, the span it measured: its point sits in the middle of it, and bins beside
  // it (a delta reference taken on a longer trace) a width apart.
  const bool onePoint = in.measured.length == 1;
  const double pixelsPerBin =
      onePoint ? layout.graphWidth : layout.graphWidth / static_cast<double>(in.measured.length - 1);
  const double firstX = onePoint ? L + layout.graphWidth / 2.0 : L;
  auto xOf = [&](double bin) { return bin * pixelsPerBin + firstX; };
  auto yOf = [&](double amplitude) { return T - (scale->top - amplitude) / scale->unitsPerPixel; };

  for (int i = 0; i < MarkerSet::kCount; ++i) {
    const Marker& m = (*in.markers)[static_cast<size_t>(i)];
    if (!m.on) continue;
    const std::string number = std::to_string(i + 1);
    if (positions && m.delta) {
      // The reference tag goes where its point is, on the graticule or not.
      const auto x = ToPixel(xOf(m.refBin), -kPixelLimit, kPixelLimit);
      const auto y = ToPixel(yOf(m.refAmplitude), -kPixelLimit, kPixelLimit);
      if (x && y) out.points.push_back({*x, *y, 20.0f, "R" + number});
    }
    if (!m.valid) continue;
    if (positions) {
      const auto x = ToPixel(xOf(m.bin), -kPixelLimit, kPixelLimit);
      const auto y = ToPixel(yOf(m.amplitude), B, T);
      if (x && y) {
        out.points.push_back({*x, *y, 6.0f, {}});
        out.points.push_back({*x, *y + 30, 15.0f, " " + number + " "});
      }
    }
    const int column = i % 3;
    out.readouts.push_back(
        {MarkerReadout(i, m, in.measured, in.settings, in.analysisMode, in.downconverterOffset),
         layout.leftMargin + (layout.graphWidth / 2) * column, layout.bottomMargin - 60 - 20 * (i / 3),
         column, DisplayLabel::Plain, in.textColor, LabelFont::Normal});
  }
}
