/*
 * Finds native RBW rows by a linear nearest search, sizes FFTs for other RBWs as powers of two,
 * and rounds FFT lengths, which RoundSweepBlocks reuses before padding step counts to whole
 * 16-packet transfers.
 */
#include "dsp/NativeBandwidthTable.h"

#include <cmath>

#include "base/AnalyzerConstants.h"

namespace qm {

namespace {

// Smallest power of two not below n (1 for n <= 1); n <= 2^30.
std::uint32_t NextPowerOfTwo(std::uint32_t n) {
  std::uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

int FindNativeBandwidth(double bandwidth) {
  int best = 0;
  double bestDistance = std::fabs(bandwidth - NativeBandwidthTable[0].rbw);
  for (int row = 1; row < static_cast<int>(NativeBandwidthTable.size()); ++row) {
    const double distance = std::fabs(bandwidth - NativeBandwidthTable[row].rbw);
    if (distance < bestDistance) {
      best = row;
      bestDistance = distance;
    }
  }
  return best;
}

FftSizeAndBandwidth FftSizeForBandwidth(double rbw) {
  if (!std::isfinite(rbw) || rbw <= 0.0) return {0, 0.0};
  // The constant is 1 / ln 2, so k is the base-2 exponent rounded up.
  const double k = std::ceil(std::log(kSampleRate / (rbw / 3.2)) * 1.4426950408889634);
  if (k < 0.0 || k > 30.0) return {0, 0.0};
  const std::int32_t fftSize = std::int32_t{1} << static_cast<int>(k);
  return {fftSize, rbw * 0.625 * fftSize / kSampleRate};
}

std::uint32_t RoundFftLength(std::uint32_t n) {
  if (n == 0 || n > kMaxRoundableLength) return 0;
  const std::uint32_t p = NextPowerOfTwo(n);
  if (p < 33) return p;
  int k = 0;
  while ((std::uint32_t{1} << k) < p) ++k;
  std::uint32_t candidate = p;
  // Walks 3 x 2^m down from 3 x 2^k and keeps the last value still at least n: for n = 40, p = 64
  // gives 192, 96, 48, then 24 < 40 stops, so 48 is returned.
  for (int m = k; m >= 1; --m) {
    const std::uint64_t c = 3ull << m;
    if (c < n) break;
    candidate = static_cast<std::uint32_t>(c);
  }
  return candidate < p ? candidate : p;
}

bool RoundSweepBlocks(std::uint32_t& packets, std::uint32_t& steps) {
  if (steps == 0 || steps > kMaxRoundableLength) return false;
  std::uint32_t a = RoundFftLength(packets);
  if (a == 0) return false;
  const std::uint64_t d = NextPowerOfTwo(steps);
  while (d * a < 16) a <<= 1;
  const std::uint32_t f = a >= 16 ? 1 : 16 / a;
  packets = a;
  steps = (steps + f - 1) / f * f;
  return true;
}

}  // namespace qm
