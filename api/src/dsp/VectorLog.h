#pragma once
// Natural logarithm of a vector, the inner step of every dB conversion of a spectrum.
//
// The library's log is one call per element and does not vectorise; at 80 MS/s with 75 % overlap
// the engines need well over 10^8 logarithms a second. Both versions reduce x = 2^e * m with m in
// [sqrt(1/2), sqrt(2)] and evaluate ln m = 2 atanh(s), s = (m - 1) / (m + 1), in plain arithmetic
// the compiler vectorises.
//
// Float: a short series, about 2.5 times std::log, within 2 ulp of it (about 1e-7 relative).
// Double: an odd polynomial of degree 15 in s, with ln 2 split in two parts, within 1 ulp of std::log
// over the whole range (exact at 1). It is built for AVX2 with FMA and for AVX-512, and the widest
// the processor runs is chosen once: about 1.8 and 3.5 times the library's log (which itself uses
// FMA where it can). Two doubles at a time the series loses to the library's table-driven log (it
// needs a division per element), so without AVX2 the clamp is ours and the log the library's. The
// builds may differ from one another in the last bit.
//
// Inputs are clamped to the smallest positive normal number (and infinities to the largest finite
// one) before the logarithm, so zero, negative, denormal and NaN powers give finite values
// (the floor is about -87.3 for float, -708.4 for double) instead of -inf or NaN that would
// poison an average. In double precision NaN takes the floor.

#include <cstdint>

namespace qm {

void Ln(const float* src, float* dst, std::int64_t n);
void Ln(const double* src, double* dst, std::int64_t n);

namespace detail {

// The double logarithm's builds, reachable one by one so that each build the processor can run is
// tested, not only the one Ln picks.
enum class LnBuild { Baseline, Avx2, Avx512 };
bool CanRun(LnBuild build);
// The build Ln uses on this processor.
LnBuild BestLnBuild();
// Precondition: CanRun(build).
void Ln(LnBuild build, const double* src, double* dst, std::int64_t n);

}  // namespace detail

}  // namespace qm
