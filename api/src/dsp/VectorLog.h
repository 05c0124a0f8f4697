#pragma once
// Natural logarithm of a vector, the inner step of every dB conversion of a spectrum.
//
// The library's log is one call per element and does not vectorise; at 80 MS/s with 75 % overlap
// the single-precision engines need well over 10^8 logarithms a second. The float version reduces
// x = 2^e * m with m in [sqrt(1/2), sqrt(2)) and sums the series ln m = 2 atanh((m - 1) / (m + 1))
// in plain arithmetic the compiler vectorises: about 2.5 times std::log, within 2 ulp of it
// (about 1e-7 relative). In double precision a vectorised series needs a division per element and
// is no faster on SSE2 than the library's table-driven log, so that version calls std::log.
//
// Inputs are clamped to the smallest positive normal number (and infinities to the largest finite
// one) before the logarithm, so zero, negative, denormal and NaN powers give finite values
// (the floor is about -87.3 for float, -708.4 for double) instead of -inf or NaN that would
// poison an average.

#include <cstdint>

namespace qm {

void Ln(const float* src, float* dst, std::int64_t n);
void Ln(const double* src, double* dst, std::int64_t n);

}  // namespace qm
