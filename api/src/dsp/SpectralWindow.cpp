/*
 * Builds spectral windows scaled so their n weights sum to n, i.e. average 1. A window is either a
 * fixed cosine sum chosen by windowType or, for the non-native RBW type, a Blackman-windowed
 * lowpass from FirGenLowpass. MakeNuttallWindowF is a float form of the default cosine sum, and
 * MakeComplexWindow duplicates each weight into an interleaved pair.
 */
#include "dsp/SpectralWindow.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/FirDesign.h"

namespace qm {

namespace {

constexpr int kNonNativeRbw = 1;

double CosineSum(int windowType, int i, int n) {
  // x runs from 0 at i = 0 to 2 pi at i = n - 1, so the window is symmetric; callers pass n >= 2,
  // keeping n - 1 nonzero.
  const double x = 2.0 * std::numbers::pi * i / (n - 1);
  switch (windowType) {
    case 1:
      return 0.42659 - 0.49656 * std::cos(x) + 0.076849 * std::cos(2.0 * x);
    case 2:
      return 0.54 - 0.46 * std::cos(x);
    case 3:
      return 1.0 - 1.93 * std::cos(x) + 1.29 * std::cos(2.0 * x) - 0.388 * std::cos(3.0 * x) +
             0.028 * std::cos(4.0 * x);
    default:
      return 0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2.0 * x) - 0.012604 * std::cos(3.0 * x);
  }
}

}  // namespace

void MakeWindow(int rbwType, int windowType, int n, double effectiveBandwidth, double* out) {
  if (n < 2) {
    if (n == 1) out[0] = 1.0;
    return;
  }
  if (rbwType == kNonNativeRbw) {
    // The lowpass cutoff is effectiveBandwidth divided by the length.
    FirGenLowpass(effectiveBandwidth / n, n, FirWindow::Blackman, false, out);
  } else {
    for (int i = 0; i < n; ++i) out[i] = CosineSum(windowType, i, n);
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += out[i];
  // Example: weights summing to n / 2 are all doubled.
  const double scale = n / sum;
  for (int i = 0; i < n; ++i) out[i] *= scale;
}

void MakeNuttallWindowF(float* out, int n) {
  if (n < 2) {
    if (n == 1) out[0] = 1.0f;
    return;
  }
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<float>(CosineSum(0, i, n));
    sum += out[i];
  }
  const float scale = static_cast<float>(static_cast<double>(n) / sum);
  for (int i = 0; i < n; ++i) out[i] *= scale;
}

void MakeComplexWindow(int rbwType, int windowType, int n, double effectiveBandwidth, double* out) {
  if (n < 1) return;
  // A temporary window is allocated on each call; out must hold 2n doubles.
  std::vector<double> window(static_cast<std::size_t>(n));
  MakeWindow(rbwType, windowType, n, effectiveBandwidth, window.data());
  for (std::size_t i = 0; i < window.size(); ++i) out[2 * i] = out[2 * i + 1] = window[i];
}

}  // namespace qm
