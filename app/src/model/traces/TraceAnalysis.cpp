/*
 * Reads a trace's `max` array to find its x origin, the nearest bin of a frequency, its peak, its
 * mean and the signals standing out of it; FindSignals builds its threshold on TraceMean.
 */
#include "model/traces/TraceAnalysis.h"

#include <climits>
#include <cmath>

#include "model/base/AnalysisMode.h"

double BinOrigin(const Trace& trace, int analysisMode) {
  return analysisMode == AnalysisMode::ZeroSpan ? 0.0 : trace.Frequency(0);
}

std::optional<int> NearestBin(double frequency, double x0, double binSize) {
  if (!(binSize > 0) || !std::isfinite(binSize)) return std::nullopt;
  // Halves round up: frequency 1050, x0 1000, bin size 20 gives floor(2.5 + 0.5) = 3.
  const double b = std::floor((frequency - x0) / binSize + 0.5);
  if (!std::isfinite(b) || b < static_cast<double>(INT_MIN) || b > static_cast<double>(INT_MAX)) {
    return std::nullopt;
  }
  return static_cast<int>(b);
}

void FindPeak(const Trace& trace, int analysisMode, double* frequency, double* amplitude) {
  // A trace whose values never exceed -1000 answers -1000 at bin 0.
  double best = -1000;
  uint32_t index = 0;
  const uint32_t n = trace.Bins();
  for (uint32_t i = 0; i < n; ++i) {
    if (trace.max[i] > best) {
      best = trace.max[i];
      index = i;
    }
  }
  if (amplitude) *amplitude = best;
  if (frequency) *frequency = BinOrigin(trace, analysisMode) + index * trace.binSize;
}

double TraceMean(const Trace& trace) {
  const uint32_t n = trace.Bins();
  if (n == 0) return 0;
  double sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += trace.max[i];
  return sum / n;
}

void FindSignals(const Trace& trace, std::vector<SignalPeak>& list) {
  const uint32_t n = trace.Bins();
  if (n < 3) return;
  const double* v = trace.max.data();
  const double mean = TraceMean(trace);
  double squares = 0;
  for (uint32_t i = 0; i < n; ++i) squares += (v[i] - mean) * (v[i] - mean);
  // Mean plus 1.2 population standard deviations.
  const double threshold = mean + 1.2 * std::sqrt(squares / n);

  uint32_t d = 0;
  while (d < n - 2) {
    // A signal starts only at a value above the threshold that still rises into the next bin.
    if (!(v[d] > threshold && v[d] < v[d + 1])) {
      ++d;
      continue;
    }
    double best = v[d];
    uint32_t bestBin = d;
    uint32_t e = d;
    // The run lasts while values stay above the mean; stopping at the last bin keeps `e` inside
    // the array.
    while (v[e] > mean) {
      if (v[e] > best) {
        best = v[e];
        bestBin = e;
      }
      if (e == n - 1) break;
      ++e;
    }
    list.push_back({best, static_cast<int>(bestBin)});
    // Resumes after the run, so one run appends one peak.
    d = e + 1;
  }
}
