#pragma once
// What a failing tone check prints beside its case: the trace around the point it looked at, with
// each point's frequency, so a shifted, split or lowered peak shows at a glance.

#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

// The points from `peak` - `radius` to `peak` + `radius` (those inside the trace), one a line:
// "  point 511 (1000.000000 MHz): -30.12", the peak marked with '*'. `start` and `binSize` give the
// frequencies (Hz); a zero bin size prints the point indices alone.
std::string TraceNearPeak(const double* trace, std::int64_t length, std::int64_t peak, double start = 0.0,
                          double binSize = 0.0, int radius = 4);

inline std::string TraceNearPeak(const std::vector<double>& trace, std::int64_t peak, double start = 0.0,
                                 double binSize = 0.0, int radius = 4) {
  return TraceNearPeak(trace.data(), static_cast<std::int64_t>(trace.size()), peak, start, binSize, radius);
}

}  // namespace qm::test
