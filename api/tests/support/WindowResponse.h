#pragma once
// What a tone off a bin's centre reads in the FFT modes: the response of the window they apply.

namespace qm::test {

// Level of a tone `bins` away from a bin's centre relative to one on it, dB, through the window that
// MakeWindow builds for these arguments (a native RBW's Nuttall window is also the real-time one).
double WindowResponseDb(int rbwType, int windowType, int fftSize, double effectiveBandwidth, double bins);

}  // namespace qm::test
