// The decimating FIR against a plain convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/DecimatingFir.h"

namespace qm {
namespace {

TEST(DecimatingFir, MatchesConvolutionAcrossBlocks) {
  constexpr int kTaps = 37, kDecimation = 5, kBlock = 100;
  std::vector<float> h(kTaps);
  for (int k = 0; k < kTaps; ++k) h[k] = float(std::sin(0.3 * k + 1.0) / (k + 1));
  DecimatingFir fir(h.data(), kTaps, kDecimation, kBlock);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(3 * kBlock);
  for (float& v : x) v = u(rng);
  std::vector<float> out(3 * kBlock / kDecimation);
  // The three blocks go in one after another, so the filter's history carries across block edges,
  // and each block of 100 inputs yields 100 / 5 = 20 outputs.
  for (int b = 0; b < 3; ++b) fir.Run(x.data() + b * kBlock, out.data() + b * kBlock / kDecimation);
  for (std::size_t m = 0; m < out.size(); ++m) {
    // Output m is the filter's value at the last input of its group of five: m = 0 is input 4, m =
    // 1 is input 9.
    const int t = int(m) * kDecimation + kDecimation - 1;
    double y = 0.0;
    // Inputs before the first are taken as zero.
    for (int k = 0; k < kTaps && k <= t; ++k) y += double(h[k]) * x[t - k];
    ASSERT_NEAR(out[m], y, 1e-5) << m;
  }
}

}  // namespace
}  // namespace qm
