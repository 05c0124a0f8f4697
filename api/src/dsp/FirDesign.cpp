/*
 * Builds a windowed-sinc low-pass kernel tap by tap, windows it only when there are more than two
 * taps, and can rescale all taps to sum to one.
 */
#include "dsp/FirDesign.h"

#include <cmath>
#include <numbers>

namespace qm {

void FirGenLowpass(double cutoff, std::int64_t tapCount, FirWindow window, bool unitDcGain, double* taps) {
  if (tapCount < 1) return;
  const double centre = 0.5 * static_cast<double>(tapCount - 1);
  const double span = static_cast<double>(tapCount - 1);
  const double pi = std::numbers::pi;
  double sum = 0.0;
  for (std::int64_t i = 0; i < tapCount; ++i) {
    const double t = static_cast<double>(i) - centre;
    const double arg = 2.0 * pi * cutoff * t;
    // At t = 0, reached only for an odd tapCount (5 taps: centre 2, so i = 2), sin(arg) / (pi t)
    // is replaced by its limit, 2 x cutoff.
    double h = t == 0.0 ? 2.0 * cutoff : std::sin(arg) / (pi * t);
    if (tapCount > 2) {
      const double x = 2.0 * pi * static_cast<double>(i) / span;
      if (window == FirWindow::Blackman) {
        h *= 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
      } else {
        h *= 1.0 - std::fabs(2.0 * static_cast<double>(i) / span - 1.0);
      }
    }
    taps[i] = h;
    sum += h;
  }
  if (unitDcGain && sum != 0.0) {
    for (std::int64_t i = 0; i < tapCount; ++i) taps[i] /= sum;
  }
}

}  // namespace qm
