#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/traces/Trace.h"

struct SignalPeak {
  double amplitude = 0;
  int bin = 0;
};

// The x origin of markers and the peak search in `analysisMode`: the frequency of the trace's first point
// (Trace::Frequency), or 0 in zero span (the x axis is time there).
double BinOrigin(const Trace& trace, int analysisMode);

// floor((f - x0) / binSize + 0.5), or nullopt when there is no such bin: a bin size that is not positive
// and finite, or a frequency whose bin does not fit an int.
std::optional<int> NearestBin(double frequency, double x0, double binSize);

// Largest `max` value above -1000 (the first of equal ones) and its frequency; either output may be null.
void FindPeak(const Trace& trace, int analysisMode, double* frequency, double* amplitude);
// Mean of the `max` array; 0 for an empty trace.
double TraceMean(const Trace& trace);
// Appends the signals standing out of the trace, in rising bin order.
void FindSignals(const Trace& trace, std::vector<SignalPeak>& list);
