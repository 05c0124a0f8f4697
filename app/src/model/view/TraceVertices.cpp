/*
 * Turns a trace's min/max bins into a strip of (x, y) pairs in unit coordinates. MakeVerticalScale
 * maps amplitudes so that bottom goes to 0 and top to 1, and IsOverRange checks the trace's peak
 * against the top. BuildTraceVertices pushes two vertices per point when there are fewer points
 * than pixels, and otherwise merges runs of bins into one pair per pixel column. It returns the
 * over-range flag.
 */
#include "model/view/TraceVertices.h"

#include <cmath>

#include "model/base/AnalysisMode.h"
#include "model/units/AmplitudeUnit.h"

std::optional<VerticalScale> MakeVerticalScale(const SweepValues& s, int analysisMode) {
  VerticalScale scale;
  if (analysisMode == AnalysisMode::ZeroSpan && s.ZeroSpanDemod == qmZeroSpanFrequency) {
    scale.zeroSpanFrequency = true;
    scale.top = static_cast<float>(s.ZeroSpanFreqOffset);
    scale.bottom = -scale.top;
    if (scale.top == 0) return std::nullopt;
    // The scale is symmetric about 0 Hz: with a top of 100 kHz, -100 kHz maps to 0, 0 Hz to 0.5
    // and 100 kHz to 1.
    scale.factor = 0.5f / scale.top;
  } else if (IsLogUnit(s.AmpUnits)) {
    scale.logarithmic = true;
    if (!(s.dBPerDiv > 0)) return std::nullopt;
    scale.top = static_cast<float>(ConvertAmplitudeOrKeep(s.AmpUnits, AmplitudeUnit::dBm, s.RefLevel));
    // Ten divisions span the graticule: -10 dBm at 10 dB/div gives a bottom of -110 and a factor
    // of 0.01, so -60 dBm lands at 0.5.
    const float range = static_cast<float>(10.0 * s.dBPerDiv);
    scale.bottom = scale.top - range;
    scale.factor = 1.0f / range;
  } else if (IsLinearUnit(s.AmpUnits)) {
    scale.top = static_cast<float>(ConvertAmplitudeOrKeep(s.AmpUnits, AmplitudeUnit::mV, s.RefLevel));
    scale.bottom = 0;
    if (scale.top == 0) return std::nullopt;
    scale.factor = 1.0f / scale.top;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(scale.top) || !std::isfinite(scale.bottom) || !std::isfinite(scale.factor)) {
    return std::nullopt;
  }
  return scale;
}

bool IsOverRange(double peak, const VerticalScale& scale) {
  if (scale.zeroSpanFrequency) return false;
  // Log scales are over range once the peak exceeds the top by more than 1, linear ones once it
  // exceeds the top by 10 percent, and a frequency axis never is.
  if (scale.logarithmic) return peak > static_cast<double>(scale.top) + 1.0;
  return peak > 1.1 * static_cast<double>(scale.top);
}

bool BuildTraceVertices(VertexArray& out, Trace& trace, const SweepValues& settings, int graphWidth,
                        int analysisMode) {
  out.clear();
  const uint32_t n = trace.Bins();
  if (n == 0 || graphWidth <= 0) return false;
  const std::optional<VerticalScale> scale = MakeVerticalScale(settings, analysisMode);
  if (!scale) return false;

  // Refreshes trace.peak from the bins before the over-range check reads it.
  trace.UpdatePeak();
  const bool overRange = IsOverRange(trace.peak, *scale);

  const int w = graphWidth;
  out.reserve(4 * static_cast<size_t>(w) + 4);
  const double* minArray = trace.min.data();
  const double* maxArray = trace.max.data();
  const int mode = settings.VideoDisplayMode;
  // One pair of point mode: (x, maximum), (x, minimum), as the video display mode shows the point.
  auto pushPoint = [&](uint32_t i, float x) {
    float hi = static_cast<float>(maxArray[i]);
    float lo = static_cast<float>(minArray[i]);
    if (mode == VideoDisplay::MinOnly) {
      hi = lo;
    } else if (mode == VideoDisplay::Average || mode == VideoDisplay::MaxOnly) {
      lo = hi;
    }
    out.push_back(x);
    out.push_back((hi - scale->bottom) * scale->factor);
    out.push_back(x);
    out.push_back((lo - scale->bottom) * scale->factor);
  };

  // A trace of one point (an RBW about as wide as the span) measured the whole span: its level runs
  // across the graticule, a pair at each edge. A single pair would be a strip that draws nothing.
  if (n == 1) {
    pushPoint(0, 0.0f);
    pushPoint(0, 1.0f);
    return overRange;
  }

  // The first and last points land on the edges: 3 points on 100 pixels give a step of 50 and x
  // values 0, 0.5 and 1.
  const float step = static_cast<float>(w) / static_cast<float>(n - 1);
  const float invW = 1.0f / static_cast<float>(w);
  float acc = 0;

  if (n < static_cast<uint32_t>(w)) {
    for (uint32_t i = 0; i < n; ++i) {
      pushPoint(i, invW * acc);
      acc += step;
    }
    return overRange;
  }

  // Each column starts at the opposite extremes so that its first bin replaces them, then keeps
  // the highest maximum and lowest minimum of its bins.
  float rmax = scale->bottom;
  float rmin = scale->top;
  int c = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const float hi = static_cast<float>(maxArray[i]);
    const float lo = static_cast<float>(minArray[i]);
    if (hi > rmax) rmax = hi;
    if (lo < rmin) rmin = lo;
    acc += step;
    // A column is pushed each time acc passes c: with 1000 bins on 500 pixels the step is about
    // 0.5, so after the first columns most columns hold two bins.
    if (static_cast<float>(c) < acc) {
      if (mode == VideoDisplay::MinOnly) {
        rmax = rmin;
      } else if (mode == VideoDisplay::MaxOnly) {
        rmin = rmax;
      }
      const float x = static_cast<float>(c) / static_cast<float>(w);
      out.push_back(x);
      out.push_back((rmin - scale->bottom) * scale->factor);
      out.push_back(x);
      out.push_back((rmax - scale->bottom) * scale->factor);
      ++c;
      rmin = scale->top;
      rmax = scale->bottom;
    }
  }
  return overRange;
}
