// Fast convolution against the direct sum it stands for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/FirDesign.h"
#include "dsp/OverlapSaveFir.h"

namespace qm {
namespace {

TEST(OverlapSaveFirTest, AgreesWithDirectConvolutionAcrossCallsAndTransforms) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // From a single tap to kernels longer than a default transform, each over several transforms.
  for (const std::int64_t taps : {1, 49, 1601, 4801, 20001}) {
    std::vector<double> design(static_cast<std::size_t>(taps));
    FirGenLowpass(0.3 / double(taps + 1), taps, FirWindow::Bartlett, true, design.data());
    std::vector<float> h(design.begin(), design.end());
    if (taps == 1) h[0] = 0.75f;
    OverlapSaveFir filter(h.data(), taps);
    const std::int64_t n = 3 * OverlapSaveFir::FftSizeFor(taps) + 777;
    std::vector<float> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = noise(rng) - 40.0f;  // an offset like a level in dB
    // Calls of uneven lengths, the last ones in place: the delay line runs on between them.
    std::vector<float> y(x.size());
    std::int64_t done = 0;
    for (const std::int64_t length : {std::int64_t{1}, taps + 3, n / 3, std::int64_t{4096}}) {
      filter.Filter(x.data() + done, y.data() + done, length);
      done += length;
    }
    std::copy(x.begin() + done, x.end(), y.begin() + done);
    filter.Filter(y.data() + done, y.data() + done, n - done);
    double absTaps = 0.0;
    for (float v : h) absTaps += std::fabs(v);
    // The output at t from a zero delay line, summed in double.
    auto direct = [&](std::int64_t t) {
      double sum = 0.0;
      for (std::int64_t k = 0; k < taps && k <= t; ++k) sum += double(h[k]) * x[t - k];
      return sum;
    };
    double worst = 0.0;
    for (std::int64_t t = 0; t < n; t += std::max<std::int64_t>(7, n / 3000))
      worst = std::max(worst, std::fabs(direct(t) - y[t]));
    EXPECT_LE(worst, 1e-5 * absTaps * 45.0) << taps;
    // Reset: back to a zero delay line, the first outputs see no earlier input.
    filter.Reset();
    std::vector<float> again(16);
    filter.Filter(x.data(), again.data(), 16);
    for (std::int64_t t = 0; t < 16; ++t) EXPECT_NEAR(again[t], direct(t), 1e-5 * absTaps * 45.0) << taps;
  }
  EXPECT_THROW(OverlapSaveFir(nullptr, 0), std::invalid_argument);
}

}  // namespace
}  // namespace qm
