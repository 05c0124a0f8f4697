#pragma once
// Windows applied before each spectrum FFT. All are scaled to mean 1 (their sum is n), so a window
// changes the noise bandwidth but not the level of a tone centred in a bin.

namespace qm {

// rbwType 1 (qmNonNativeRbw): an n-tap Blackman-windowed low-pass kernel with cut-off
// effectiveBandwidth / n, whose flat pass band gives the requested RBW whatever n.
// Otherwise the symmetric cosine-sum window selected by windowType: 1 exact Blackman, 2 Hamming,
// 3 flat top (negative near its ends), 0 and any other value Nuttall. n = 1 gives the single value 1.
void MakeWindow(int rbwType, int windowType, int n, double effectiveBandwidth, double* out);

// The Nuttall window in single precision, with the sum accumulated in float and the scale factor
// rounded to float, as the single-precision real-time engine expects.
void MakeNuttallWindowF(float* out, int n);

// MakeWindow with every value written twice (out[2i] = out[2i + 1]) for interleaved complex samples.
// out holds 2n doubles.
void MakeComplexWindow(int rbwType, int windowType, int n, double effectiveBandwidth, double* out);

}  // namespace qm
