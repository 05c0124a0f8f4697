#pragma once
// The vertex sets the view draws: two vertices (x, y) per trace point or per graticule pixel column,
// in unit coordinates of the graticule rectangle (0..1 both ways). Long traces are reduced to one
// minimum and one maximum per pixel column in a single pass; a trace of one point is its pair at both
// edges, a level across the whole width.
//
// The step and its accumulator are single-precision on purpose: the picture of a long trace (where it
// ends short of the right edge) follows from their rounding.

#include <optional>
#include <vector>

#include "model/settings/SweepSettings.h"
#include "model/traces/Trace.h"

using VertexArray = std::vector<float>;

// Same values as the settings' VideoDisplayMode.
struct VideoDisplay {
  enum : int { MinAndMax = 0, Average = 1, MinOnly = 2, MaxOnly = 3 };
};

// The graticule's vertical range for trace values (dBm for logarithmic units, mV for linear ones, Hz on
// the zero-span frequency axis): y = (v - bottom) * factor.
struct VerticalScale {
  float top = 0;
  float bottom = 0;
  float factor = 0;
  bool zeroSpanFrequency = false;  // no over-range test there
  bool logarithmic = false;

  float Y(double value) const { return (static_cast<float>(value) - bottom) * factor; }
};

// The scale of the settings in `analysisMode`; nullopt when the range is empty (a top of 0, dB/div not
// above 0, a unit that is not an amplitude), which would divide by zero.
std::optional<VerticalScale> MakeVerticalScale(const SweepValues& settings, int analysisMode);

// The trace's peak lies above the top of the scale (1 dB, or 10 % in linear units).
bool IsOverRange(double peak, const VerticalScale& scale);

// Replaces `out` with the vertex set of the trace for a graticule `graphWidth` pixels wide. Updates the
// trace's peak and answers whether it is over range. An empty trace, a graticule without width or a
// scale without range gives an empty set (and false); the trace's peak is then left alone.
bool BuildTraceVertices(VertexArray& out, Trace& trace, const SweepValues& settings, int graphWidth,
                        int analysisMode);
