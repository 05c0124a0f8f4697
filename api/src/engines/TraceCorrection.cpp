/*
 * Corrects fetched traces in place, adding decibels on a log scale or multiplying voltage factors
 * on a linear one.
 */
#include "engines/TraceCorrection.h"

#include "dsp/VectorOps.h"

namespace qm {

void ApplyTraceCorrection(bool logScale, const double* table, double* min, double* max, std::int64_t n) {
  if (table == nullptr || n <= 0) return;
  // Each trace is corrected independently; a null one is skipped.
  for (double* trace : {max, min}) {
    if (trace == nullptr) continue;
    if (logScale) {
      Add(trace, table, trace, n);
    } else {
      Mul(trace, table, trace, n);
    }
  }
}

}  // namespace qm
