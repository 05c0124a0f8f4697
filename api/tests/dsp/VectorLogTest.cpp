/*
 * Checks the double natural-log kernels in every instruction-set build the processor can run. Each
 * build must stay within one unit in the last place of std::log applied to the input clamped to
 * the normal range. Each must also hit the floor, the ceiling and exact values bit for bit, and
 * give identical bits whatever the length, start offset or aliasing. The dispatching entry point
 * must match the build that detail::BestLnBuild picks.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/VectorLog.h"

namespace qm {
namespace {

using detail::LnBuild;

constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMaxFinite = std::numeric_limits<double>::max();

// Distance in representable doubles, across zero too.
std::int64_t UlpDistance(double a, double b) {
  // Maps the sign-magnitude bit pattern onto one ordered integer line: a negative double becomes
  // its negated magnitude. So -0.0 and +0.0 both map to 0, and the smallest positive and negative
  // subnormals lie 2 apart.
  auto ordered = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// What the clamped logarithm must give: std::log of the input clamped to the normal range.
double Reference(double x) {
  // The negated comparison also sends zero, negatives, subnormals and the smallest normal to the
  // floor. Infinity falls to the next line and is held at the largest finite value.
  if (!(x > kMinNormal)) return std::log(kMinNormal);  // NaN too
  return std::log(x < kMaxFinite ? x : kMaxFinite);
}

// Builds whose instructions this processor lacks are left out, so every test loops only over
// builds it can actually call.
std::vector<LnBuild> RunnableBuilds() {
  std::vector<LnBuild> builds;
  for (LnBuild b : {LnBuild::Baseline, LnBuild::Avx2, LnBuild::Avx512}) {
    if (detail::CanRun(b)) builds.push_back(b);
  }
  return builds;
}

std::string Name(LnBuild b) {
  return b == LnBuild::Baseline ? "baseline" : b == LnBuild::Avx2 ? "avx2" : "avx512";
}

TEST(VectorLogDouble, WithinOneUlpOfStdLogOverTheWholeRangeInEveryBuild) {
  const struct {
    const char* name;
    double lo, hi;
    bool geometric;  // spread evenly in log x rather than in x
  } ranges[] = {
      {"subnormal", 4.9e-324, kMinNormal, true},
      {"smallest normals", kMinNormal, 1e-300, true},
      {"wide", 1e-300, 1e300, true},
      {"around 1", 0.5, 2.0, false},
      {"just around 1", 1.0 - 1e-9, 1.0 + 1e-9, false},
      {"reduction edge sqrt(1/2)", 0.7, 0.714, false},
      {"reduction edge sqrt(2)", 1.41, 1.418, false},
      {"largest", 1e300, kMaxFinite, true},
  };
  constexpr int kPerRange = 20000;
  for (LnBuild build : RunnableBuilds()) {
    for (const auto& range : ranges) {
      // Reseeded for each range, so every build sees the same inputs and a reported worst point
      // can be reproduced.
      std::mt19937_64 random(7);
      std::uniform_real_distribution<double> t(0.0, 1.0);
      std::vector<double> x(kPerRange), y(kPerRange);
      for (double& v : x) {
        // Geometric ranges draw the logarithm uniformly. For 1e-300 to 1e300 the bounds' logs are
        // opposite, so draws with t below 0.5 fall below 1.
        v = range.geometric
                ? std::exp(std::log(range.lo) + t(random) * (std::log(range.hi) - std::log(range.lo)))
                : range.lo + t(random) * (range.hi - range.lo);
      }
      detail::Ln(build, x.data(), y.data(), kPerRange);
      std::int64_t worst = 0;
      double worstAt = 0.0;
      for (int i = 0; i < kPerRange; ++i) {
        const std::int64_t d = UlpDistance(y[i], Reference(x[i]));
        // Keeps only the largest distance and the input that gave it, so the single expectation
        // per range names the worst point.
        if (d > worst) worst = d, worstAt = x[i];
      }
      EXPECT_LE(worst, 1) << Name(build) << ", " << range.name << ": worst at " << worstAt;
    }
  }
}

TEST(VectorLogDouble, ClampsAndExactValuesAsTheLibraryLogDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double floor = std::log(kMinNormal);
  const double ceiling = std::log(kMaxFinite);
  const struct {
    double x, expected;
  } cases[] = {
      {0.0, floor},          {-0.0, floor},       {-1.0, floor},        {-inf, floor},        {1e-320, floor},
      {4.9e-324, floor},     {kMinNormal, floor}, {nan, floor},         {-nan, floor},        {inf, ceiling},
      {kMaxFinite, ceiling}, {1.0, 0.0},          {2.0, std::log(2.0)}, {0.5, std::log(0.5)},
  };
  for (LnBuild build : RunnableBuilds()) {
    for (const auto& c : cases) {
      // A call that writes nothing cannot pass, since no expected value here is 12345.
      double y = 12345.0;
      detail::Ln(build, &c.x, &y, 1);
      EXPECT_EQ(y, c.expected) << Name(build) << ": ln " << c.x;
    }
    // Powers of two: only the exponent part contributes, and it must not drift with the exponent.
    for (int k = -1022; k <= 1023; k += 7) {
      const double x = std::ldexp(1.0, k);
      double y = 0.0;
      detail::Ln(build, &x, &y, 1);
      EXPECT_LE(UlpDistance(y, std::log(x)), 1) << Name(build) << ": 2^" << k;
    }
  }
}

TEST(VectorLogDouble, SameValuesWhateverTheLengthAlignmentOrInPlace) {
  // The vector bodies, their tails and the single-element path must agree bit for bit, and the
  // dispatching entry point must be the best build.
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> exponent(-40.0, 40.0);
  std::vector<double> x(70);
  for (double& v : x) v = std::exp(exponent(random));
  x[5] = 0.0;
  x[20] = 1.0;
  for (LnBuild build : RunnableBuilds()) {
    std::vector<double> one(x.size());
    // One call per element gives the single-element path's results, the reference that every
    // longer call must reproduce.
    for (std::size_t i = 0; i < x.size(); ++i) detail::Ln(build, &x[i], &one[i], 1);
    for (int offset : {0, 1, 3}) {
      // Lengths run from 0 to 37 minus the offset, so vector bodies meet every tail remainder at
      // aligned and misaligned starts.
      for (int n = 0; n + offset <= 37; ++n) {
        // -7.0 marks cells outside [offset, offset + n) that the call must leave untouched.
        std::vector<double> y(x.size(), -7.0);
        detail::Ln(build, x.data() + offset, y.data() + offset, n);
        for (int i = 0; i < static_cast<int>(x.size()); ++i) {
          const double expected = i >= offset && i < offset + n ? one[i] : -7.0;
          ASSERT_EQ(y[i], expected) << Name(build) << " offset " << offset << " n " << n << " i " << i;
        }
      }
    }
    std::vector<double> inPlace = x;
    // Source and destination are the same array, so each output store must not spoil inputs the
    // kernel has yet to read.
    detail::Ln(build, inPlace.data(), inPlace.data(), static_cast<std::int64_t>(x.size()));
    EXPECT_EQ(inPlace, one) << Name(build);
  }
  std::vector<double> viaEntry(x.size()), viaBest(x.size());
  Ln(x.data(), viaEntry.data(), static_cast<std::int64_t>(x.size()));
  // The public Ln must give exactly what the best build gives for the same 70 inputs.
  detail::Ln(detail::BestLnBuild(), x.data(), viaBest.data(), static_cast<std::int64_t>(x.size()));
  EXPECT_EQ(viaEntry, viaBest);
}

}  // namespace
}  // namespace qm
