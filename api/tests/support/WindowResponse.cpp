/*
 * Evaluates the window's DTFT at a possibly fractional bin offset and divides by the window's sum,
 * which gives 0 dB at bins = 0.
 */
#include "support/WindowResponse.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "dsp/SpectralWindow.h"

namespace qm::test {

double WindowResponseDb(int rbwType, int windowType, int fftSize, double effectiveBandwidth, double bins) {
  std::vector<double> w(static_cast<std::size_t>(fftSize));
  MakeWindow(rbwType, windowType, fftSize, effectiveBandwidth, w.data());
  std::complex<double> sum = 0.0;
  double dc = 0.0;
  for (int n = 0; n < fftSize; ++n) {
    // At bins = 0.5 this is the scalloping loss midway between two bins.
    sum += w[std::size_t(n)] * std::polar(1.0, -2.0 * std::numbers::pi * bins * n / fftSize);
    dc += w[std::size_t(n)];
  }
  return 20.0 * std::log10(std::abs(sum) / dc);
}

}  // namespace qm::test
