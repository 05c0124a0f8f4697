// The chained second-order section against the plain recursion it stands for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/IirDesign.h"
#include "dsp/ParallelIqBiquad.h"

namespace qm {
namespace {

// Direct form I in double, one sample at a time, the state carried across calls.
struct Reference {
  double b[3], a[3];
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  void Run(std::vector<float>* ch[2], std::int64_t from, std::int64_t n, int direction) {
    for (std::int64_t s = 0; s < n; ++s) {
      const std::int64_t k = direction > 0 ? from + s : from + n - 1 - s;
      for (int c = 0; c < 2; ++c) {
        const double in = (*ch[c])[k];
        const double y = b[0] * in + b[1] * x1[c] + b[2] * x2[c] - a[2] * y2[c] - a[1] * y1[c];
        x2[c] = x1[c];
        x1[c] = in;
        y2[c] = y1[c];
        y1[c] = y;
        (*ch[c])[k] = static_cast<float>(y);
      }
    }
  }
};

TEST(ParallelIqBiquadTest, AgreesWithThePlainRecursion) {
  struct Case {
    IirType type;
    double cutoff;  // fraction of the sample rate
    double rippleDb;
    bool chained;  // the free response dies away soon enough for the chains
  };
  // The zero-span full-rate filters from the smallest RBW (250 kHz) to the largest (10.1 MHz), a
  // Butterworth, and one so narrow that every block runs plainly.
  const Case cases[] = {{IirType::ChebyshevI, 0.3 * 250e3 / 80e6, 0.1, true},
                        {IirType::ChebyshevI, 0.3 * 1e6 / 80e6, 0.1, true},
                        {IirType::ChebyshevI, 0.3 * 10.1e6 / 80e6, 0.1, true},
                        {IirType::Butterworth, 0.01, 0.0, true},
                        {IirType::ChebyshevI, 0.3 * 10e3 / 80e6, 0.1, false}};
  // Calls in order: length and direction. Long blocks run as chains (with a remainder for the last
  // chain), short ones plainly; the state has to run on between all of them.
  const std::pair<std::int64_t, int> calls[] = {{299008, 1}, {317696, -1}, {100003, 1}, {150001, -1},
                                                {5000, 1},   {299008, 1},  {7, -1},     {317696, -1}};
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  // Every width this processor has: eight chains (AVX-512), four (AVX2) and the plain recursion.
  for (const int width : {8, 4, 1}) {
    for (const Case& c : cases) {
      double design[6];
      ASSERT_TRUE(IirGenLowpass(c.cutoff, c.rippleDb, 2, c.type, design));
      ParallelIqBiquad filter(width);
      ASSERT_LE(filter.ChainCount(), width);
      filter.SetCoefficients(design, design + 3);
      EXPECT_EQ(filter.SettleLength() > 0, c.chained) << c.cutoff;
      if (c.chained) {
        EXPECT_LT(filter.SettleLength(), 299008 / ParallelIqBiquad::kMaxChains - 2);
      }
      Reference ref{{design[0], design[1], design[2]}, {design[3], design[4], design[5]}};
      for (const auto& [n, direction] : calls) {
        std::vector<float> i(n), q(n);
        // A strong tone inside the pass band and noise, so that the output history matters.
        for (std::int64_t k = 0; k < n; ++k) {
          i[k] = 0.5f * std::cos(0.0003f * float(k)) + noise(rng);
          q[k] = 0.5f * std::sin(0.0003f * float(k)) + noise(rng);
        }
        std::vector<float> ri = i, rq = q;
        std::vector<float>* channels[2] = {&ri, &rq};
        ref.Run(channels, 0, n, direction);
        if (direction > 0) {
          filter.Filter(i.data(), q.data(), n);
        } else {
          filter.FilterBackward(i.data(), q.data(), n);
        }
        double scale = 0.0, worst = 0.0;
        for (std::int64_t k = 0; k < n; ++k) {
          scale = std::max({scale, std::fabs(double(ri[k])), std::fabs(double(rq[k]))});
          worst = std::max({worst, std::fabs(double(i[k]) - ri[k]), std::fabs(double(q[k]) - rq[k])});
        }
        // A chain started from a wrong history would be off by the size of the signal.
        EXPECT_LE(worst, 2e-7 * scale) << "chains " << filter.ChainCount() << " cutoff " << c.cutoff << " n "
                                       << n << " direction " << direction;
      }
    }
  }
}

TEST(ParallelIqBiquadTest, RefusesCoefficientsItCannotRun) {
  ParallelIqBiquad filter;
  const double b[3] = {1, 0, 0};
  const double zeroA0[3] = {0, 0.5, 0.1};
  const double infinite[3] = {1, INFINITY, 0};
  EXPECT_THROW(filter.SetCoefficients(b, zeroA0), std::invalid_argument);
  EXPECT_THROW(filter.SetCoefficients(b, infinite), std::invalid_argument);
  // An unstable section never dies away: it runs plainly rather than in chains.
  const double unstable[3] = {1, -2.1, 1.2};
  filter.SetCoefficients(b, unstable);
  EXPECT_EQ(filter.SettleLength(), 0);
}

}  // namespace
}  // namespace qm
