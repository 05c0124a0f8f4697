#pragma once

#include <cstdint>

namespace qm {

// Applies entries 0 ... n - 1 of a correction table to a fetched trace. On a log scale the table
// holds decibels, which add; on a linear scale it holds voltage factors, which multiply. Either
// trace may be null; n <= 0 changes nothing.
void ApplyTraceCorrection(bool logScale, const double* table, double* min, double* max, std::int64_t n);

}  // namespace qm
