#pragma once
// Windowed-sinc low-pass design for the FIR filters and the non-native RBW window.

#include <cstdint>

namespace qm {

enum class FirWindow : int {
  Bartlett = 0,  // triangular, zero at both ends: short kernels of the zero-span engine
  Blackman = 1,  // 0.42 - 0.5 cos x + 0.08 cos 2x
};

// Fills taps[0 ... tapCount - 1] with an ideal low-pass impulse response (cut-off `cutoff` as a
// fraction of the sample rate, 0 < cutoff < 0.5) centred at (tapCount - 1) / 2, times the window.
// With unitDcGain the taps are scaled to sum to 1. Computed in double precision. Kernels of one or
// two taps cannot be windowed and keep the bare sinc values. tapCount < 1 does nothing.
void FirGenLowpass(double cutoff, std::int64_t tapCount, FirWindow window, bool unitDcGain, double* taps);

}  // namespace qm
