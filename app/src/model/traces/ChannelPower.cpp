#include "model/traces/ChannelPower.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "model/units/AmplitudeUnit.h"

double WindowENBW(int windowType) {
  switch (windowType) {
    case qmNuttall:
      return 2.02;
    case qmBlackman:
      return 1.73;
    case qmHamming:
      return 1.37;
    case qmFlatTop:
      return 3.77;
    default:
      return 2.0;
  }
}

bool SetupChannelPower(double width, double spacing, ChannelPowerRecord& record) {
  record.width = width;
  record.halfWidth = 0.5 * width;
  record.spacing = spacing;
  record.lowerPower = record.mainPower = record.upperPower = 0;
  record.lowerRelative = record.upperRelative = 0;
  return width > 0 && spacing > 0 && (record.halfWidth + spacing) * 2 <= 6e9;
}

namespace {

struct PowerPair {
  void (*toLinear)(double, double*);
  void (*back)(double, double*);
};

// Sum of the bins over [a, b): the first bin is the one after a's, the others follow while their
// frequency lies below b. Only bins inside the trace are read; nullopt when none is. A bin's frequency is
// the one its point measures, and the device may put its first point up to a bin and a half above
// Start: a channel that begins below the first point (at Start, say) begins with that point.
std::optional<double> ChannelSum(const Trace& trace, double a, double b, double enbw, const PowerPair& pair) {
  const uint32_t n = trace.Bins();
  const double after = std::floor((a - trace.Frequency(0)) / trace.binSize) + 1;
  if (std::isnan(after)) return std::nullopt;
  const double first = std::max(0.0, after);
  if (first >= static_cast<double>(n)) return std::nullopt;
  uint32_t i = static_cast<uint32_t>(first);
  double sum = 0;
  double linear = 0;
  pair.toLinear(trace.max[i], &linear);
  sum += linear;
  for (++i; i < n && trace.Frequency(i) < b; ++i) {
    pair.toLinear(trace.max[i], &linear);
    sum += linear;
  }
  double result = 0;
  pair.back(sum / enbw, &result);
  return result;
}

}  // namespace

bool ComputeChannelPower(ChannelPowerRecord& r, const Trace& trace) {
  const SweepSettings& s = *trace.settings;
  r.lowerStart = s.Center - r.spacing - r.halfWidth;
  r.lowerEnd = r.lowerStart + r.width;
  r.mainStart = s.Center - r.halfWidth;
  r.mainEnd = s.Center + r.halfWidth;
  r.upperStart = s.Center + r.spacing - r.halfWidth;
  r.upperEnd = r.upperStart + r.width;
  const double enbw = WindowENBW(s.WindowType);
  // Both adjacent channels must lie inside the sweep, the upper one as much as the lower one.
  r.adjacentValid = s.Start <= r.lowerStart && r.upperEnd <= s.Stop;
  if (s.Span < r.width) return false;
  if (!(trace.binSize > 0) || !std::isfinite(trace.binSize)) return false;

  const PowerPair pair =
      IsLinearUnit(s.AmpUnits) ? PowerPair{Square, SquareRoot} : PowerPair{DbToPowerRatio, PowerRatioToDb};
  const auto main = ChannelSum(trace, r.mainStart, r.mainEnd, enbw, pair);
  if (!main) return false;
  r.mainPower = *main;
  if (r.adjacentValid) {
    const auto lower = ChannelSum(trace, r.lowerStart, r.lowerEnd, enbw, pair);
    const auto upper = ChannelSum(trace, r.upperStart, r.upperEnd, enbw, pair);
    if (lower && upper) {
      r.lowerPower = *lower;
      r.upperPower = *upper;
      r.lowerRelative = r.lowerPower - r.mainPower;
      r.upperRelative = r.upperPower - r.mainPower;
    } else {
      r.adjacentValid = false;
    }
  }
  return true;
}
