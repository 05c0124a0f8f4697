#pragma once
// IIR low- and high-pass design: Butterworth or Chebyshev type I analog prototypes, mapped to the
// z-plane by the bilinear transform with the cut-off prewarped, so the digital -3 dB point
// (Butterworth) or ripple edge (Chebyshev) lands exactly on the requested frequency.

namespace qm {

enum class IirType : int { Butterworth = 0, ChebyshevI = 1 };

inline constexpr int kMaxIirOrder = 12;

// Writes the 2 x order + 2 taps b0 ... bn, a0 ... an (a0 = 1) of
//   H(z) = (b0 + b1 z^-1 + ... + bn z^-n) / (a0 + a1 z^-1 + ... + an z^-n).
// cutoff is a fraction of the sample rate (0 < cutoff < 0.5); rippleDb (> 0) is used by Chebyshev
// only. The gain is 1 at DC (low-pass) or at half the sample rate (high-pass), except that an even
// order Chebyshev filter starts its pass band at the bottom of its ripple, 10^(-rippleDb / 20).
// Example: order 3, Chebyshev, 0.2 dB, cut-off 0.0025 gives a = 1, -2.9742242332, 2.9489610998,
// -0.9747324599. Returns false, writing nothing, for an order outside 1 ... 12 or a cut-off or ripple
// out of range (including NaN).
bool IirGenLowpass(double cutoff, double rippleDb, int order, IirType type, double* taps);
bool IirGenHighpass(double cutoff, double rippleDb, int order, IirType type, double* taps);

}  // namespace qm
