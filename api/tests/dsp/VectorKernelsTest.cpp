// The hand-vectorised kernels: against the library's own functions, and the vector body against the
// scalar tail (a value must not depend on where in the array it sits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/VectorKernels.h"

namespace qm {
namespace {

TEST(VectorKernels, FastPhaseFollowsAtan2EverywhereAndAloneAsInABlock) {
  // Every octant, the axes, both zeros, tiny and huge magnitudes; an odd length leaves a tail.
  std::vector<float> re, im;
  for (int k = 0; k < 720; ++k) {
    const double angle = k * std::numbers::pi / 360.0 - std::numbers::pi;
    for (double magnitude : {1e-30, 1.0, 3e4, 1e30}) {
      re.push_back(float(magnitude * std::cos(angle)));
      im.push_back(float(magnitude * std::sin(angle)));
    }
  }
  for (float x : {0.0f, -0.0f, 1.0f, -1.0f}) {
    for (float y : {0.0f, -0.0f, 1.0f, -1.0f}) {
      re.push_back(x);
      im.push_back(y);
    }
  }
  re.push_back(0.5f);
  im.push_back(0.25f);
  const std::int64_t n = std::int64_t(re.size());
  ASSERT_NE(n % 8, 0);
  std::vector<float> phase(re.size());
  FastPhase(re.data(), im.data(), phase.data(), n);
  for (std::int64_t i = 0; i < n; ++i) {
    const double want = std::atan2(double(im[i]), double(re[i]));
    if (re[i] == 0.0f && im[i] == 0.0f) {
      EXPECT_LE(std::fabs(phase[i]), std::numbers::pi + 1e-6) << i;
    } else {
      // On the negative real axis -pi and pi are the same direction (a -0 imaginary part gives pi).
      EXPECT_NEAR(std::remainder(double(phase[i]) - want, 2 * std::numbers::pi), 0.0, 4e-7)
          << re[i] << ", " << im[i];
    }
    float alone = 0.0f;
    FastPhase(&re[i], &im[i], &alone, 1);
    EXPECT_EQ(alone, phase[i]) << i;
  }
}

TEST(VectorKernels, PhaseStepsWrapIntoOneTurnAndScale) {
  // phase[-1] is the value before the range.
  const std::vector<float> phase = {3.0f, -3.0f, -2.5f, 3.1f, 3.1f, 0.0f, -3.1f, 0.5f, 0.25f, 1.0f, -1.0f};
  const std::int64_t n = std::int64_t(phase.size()) - 1;
  std::vector<float> steps(static_cast<std::size_t>(n));
  PhaseSteps(phase.data() + 1, 2.0f, steps.data(), n);
  for (std::int64_t i = 0; i < n; ++i) {
    double step = double(phase[i + 1]) - double(phase[i]);
    if (step > std::numbers::pi) step -= 2 * std::numbers::pi;
    if (step < -std::numbers::pi) step += 2 * std::numbers::pi;
    EXPECT_NEAR(steps[i], 2.0 * step, 2e-6) << i;
    float alone = 0.0f;
    PhaseSteps(phase.data() + 1 + i, 2.0f, &alone, 1);
    EXPECT_EQ(alone, steps[i]) << i;
  }
}

TEST(VectorKernels, DotAndMinMaxOverEveryLengthAroundTheVectorWidths) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> h(200), x(200);
  for (float& v : h) v = u(rng);
  for (float& v : x) v = u(rng);
  for (std::int64_t n = 1; n <= 200; ++n) {
    double want = 0.0;
    for (std::int64_t k = 0; k < n; ++k) want += double(h[k]) * double(x[k]);
    EXPECT_NEAR(Dot(h.data(), x.data(), n), want, 1e-5) << n;
    float lo = 0.0f, hi = 0.0f;
    MinMax(x.data(), n, lo, hi);
    EXPECT_EQ(lo, *std::min_element(x.begin(), x.begin() + n)) << n;
    EXPECT_EQ(hi, *std::max_element(x.begin(), x.begin() + n)) << n;
  }
  EXPECT_EQ(Dot(h.data(), x.data(), 0), 0.0f);
}

TEST(VectorKernels, MixSamplesScalesThenMultiplies) {
  const std::vector<std::int16_t> in = {-32768, -1, 0, 1, 12345, 32767, 7, -7, 100};
  std::vector<float> table(in.size()), out(in.size());
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = 0.1f * float(i) - 0.3f;
  MixSamples(in.data(), 1.0f / 32768.0f, table.data(), out.data(), std::int64_t(in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i], (float(in[i]) * (1.0f / 32768.0f)) * table[i]) << i;
  }
}

}  // namespace
}  // namespace qm
