// The channel low-pass stepped 25 samples at a time against the plain direct-form filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/ChannelLowPass.h"
#include "dsp/IirDesign.h"
#include "dsp/IirFilter.h"

namespace qm {
namespace {

TEST(ChannelLowPass, MatchesTheDirectFormFilterAtEveryKeptSample) {
  double taps[8];
  ASSERT_TRUE(IirGenLowpass(0.0025, 0.2, 3, IirType::ChebyshevI, taps));
  ChannelLowPass fast(taps);
  IirFilter<double> reference(taps, 3);

  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  constexpr int kGroups = 4000;
  std::vector<float> in(kGroups * 25);
  // A step plus noise: the step exercises the slow poles, the noise every frequency.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i > 1000 ? 0.5f : 0.0f) + noise(rng);
  std::vector<float> out(kGroups);
  // In uneven pieces: the state carries over.
  fast.Run(in.data(), out.data(), 7);
  fast.Run(in.data() + 7 * 25, out.data() + 7, kGroups - 7);

  std::vector<double> full(in.begin(), in.end());
  reference.Filter(full.data(), full.data(), std::int64_t(full.size()));
  double worst = 0.0;
  for (int g = 0; g < kGroups; ++g) worst = std::max(worst, std::fabs(out[g] - full[g * 25 + 24]));
  EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace qm
