#include "dsp/IirDesign.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace qm {

namespace {

using Complex = std::complex<double>;

bool Design(double cutoff, double rippleDb, int order, IirType type, bool highPass, double* taps) {
  if (order < 1 || order > kMaxIirOrder || !(cutoff > 0.0 && cutoff < 0.5)) return false;
  if (type != IirType::Butterworth && type != IirType::ChebyshevI) return false;
  const bool chebyshev = type == IirType::ChebyshevI;
  if (chebyshev && !(rippleDb > 0.0 && std::isfinite(rippleDb))) return false;

  const double pi = std::numbers::pi;
  const double warped = std::tan(pi * cutoff);  // bilinear map s = (z - 1) / (z + 1)
  double passGain = 1.0;
  double sinhMu = 0.0, coshMu = 0.0;
  if (chebyshev) {
    const double epsilon = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    const double mu = std::asinh(1.0 / epsilon) / order;
    sinhMu = std::sinh(mu);
    coshMu = std::cosh(mu);
    if (order % 2 == 0) passGain = 1.0 / std::sqrt(1.0 + epsilon * epsilon);
  }

  // Denominator coefficients from the digital poles, and the pass-band gain from the factors
  // (1 -/+ z_k) formed without cancellation, since the poles of narrow filters crowd z = 1.
  std::array<Complex, kMaxIirOrder + 1> a{};
  a[0] = 1.0;
  Complex passDenominator = 1.0;  // A(1) for low-pass, A(-1) for high-pass
  for (int k = 0; k < order; ++k) {
    Complex pole;
    if (chebyshev) {
      const double theta = pi * (2 * k + 1) / (2.0 * order);
      pole = Complex(-sinhMu * std::sin(theta), coshMu * std::cos(theta));
    } else {
      pole = std::polar(1.0, pi * (2 * k + order + 1) / (2.0 * order));
    }
    const Complex scaled = highPass ? warped / pole : warped * pole;
    const Complex z = (1.0 + scaled) / (1.0 - scaled);
    passDenominator *= highPass ? 2.0 / (1.0 - scaled) : -2.0 * scaled / (1.0 - scaled);
    for (int j = k + 1; j >= 1; --j) a[j] -= z * a[j - 1];
  }

  // Numerator: all zeros at z = -1 (low-pass) or z = +1 (high-pass), scaled for the pass-band gain.
  const double gain = passGain * passDenominator.real() / std::ldexp(1.0, order);
  double binomial = 1.0;
  for (int j = 0; j <= order; ++j) {
    taps[j] = gain * binomial * (highPass && j % 2 == 1 ? -1.0 : 1.0);
    binomial = binomial * (order - j) / (j + 1);
  }
  for (int j = 0; j <= order; ++j) taps[order + 1 + j] = a[j].real();
  return true;
}

}  // namespace

bool IirGenLowpass(double cutoff, double rippleDb, int order, IirType type, double* taps) {
  return Design(cutoff, rippleDb, order, type, false, taps);
}

bool IirGenHighpass(double cutoff, double rippleDb, int order, IirType type, double* taps) {
  return Design(cutoff, rippleDb, order, type, true, taps);
}

}  // namespace qm
