#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/FirDesign.h"
#include "dsp/SpectralWindow.h"

namespace qm {
namespace {

double Sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

TEST(SpectralWindow, EveryWindowHasMeanOneAndIsSymmetric) {
  for (int rbwType : {0, 1}) {
    for (int windowType : {0, 1, 2, 3, 7, -1}) {
      for (int n : {16, 17, 1024}) {
        std::vector<double> w(n);
        MakeWindow(rbwType, windowType, n, 2.56, w.data());
        EXPECT_NEAR(Sum(w), n, 1e-9 * n) << rbwType << " " << windowType << " " << n;
        for (int i = 0; i < n / 2; ++i) ASSERT_NEAR(w[i], w[n - 1 - i], 1e-12) << i;
      }
    }
  }
}

TEST(SpectralWindow, CosineSumShapes) {
  const int n = 64;
  std::vector<double> nuttall(n), blackman(n), hamming(n), flatTop(n), other(n);
  MakeWindow(0, 0, n, 0, nuttall.data());
  MakeWindow(0, 1, n, 0, blackman.data());
  MakeWindow(0, 2, n, 0, hamming.data());
  MakeWindow(0, 3, n, 0, flatTop.data());
  MakeWindow(0, 9, n, 0, other.data());
  EXPECT_EQ(nuttall, other);  // unknown window types fall back to Nuttall
  // Raw end values of each cosine sum, rescaled by the same mean-one factor as its centre.
  const auto endToCentre = [](const std::vector<double>& w) { return w[0] / w[w.size() / 2]; };
  EXPECT_NEAR(endToCentre(hamming), 0.08 / (0.54 + 0.46 * std::cos(std::numbers::pi / 63)), 1e-9);
  EXPECT_NEAR(
      endToCentre(nuttall),
      (0.355768 - 0.487396 + 0.144232 - 0.012604) /
          (0.355768 + 0.487396 * std::cos(std::numbers::pi / 63) +
           0.144232 * std::cos(2 * std::numbers::pi / 63) + 0.012604 * std::cos(3 * std::numbers::pi / 63)),
      1e-9);
  EXPECT_NEAR(endToCentre(blackman),
              (0.42659 - 0.49656 + 0.076849) / (0.42659 + 0.49656 * std::cos(std::numbers::pi / 63) +
                                                0.076849 * std::cos(2 * std::numbers::pi / 63)),
              1e-9);
  EXPECT_LT(flatTop[3], 0.0);
  EXPECT_LT(flatTop[n - 4], 0.0);
}

TEST(SpectralWindow, SinglePrecisionNuttallMatchesDouble) {
  for (int n : {16, 256, 65536}) {
    std::vector<double> d(n);
    std::vector<float> f(n);
    MakeWindow(0, 0, n, 0, d.data());
    MakeNuttallWindowF(f.data(), n);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      // The float running sum drifts by a few parts in 1e5 over long windows.
      ASSERT_NEAR(f[i], d[i], 5e-5 * std::max(1.0, std::fabs(d[i]))) << n << " " << i;
      sum += f[i];
    }
    EXPECT_NEAR(sum, n, 1e-5 * n);
  }
}

TEST(SpectralWindow, ComplexWindowDuplicatesEachValue) {
  const int n = 32;
  std::vector<double> w(n), c(2 * n);
  MakeWindow(1, 0, n, 3.0, w.data());
  MakeComplexWindow(1, 0, n, 3.0, c.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c[2 * i], w[i]);
    EXPECT_EQ(c[2 * i + 1], w[i]);
  }
}

TEST(SpectralWindow, NonNativeWindowIsTheBlackmanLowPassKernel) {
  const int n = 1024;
  const double effective = 10.0;
  std::vector<double> w(n), kernel(n);
  MakeWindow(1, 2, n, effective, w.data());  // the window type does not matter here
  FirGenLowpass(effective / n, n, FirWindow::Blackman, false, kernel.data());
  const double scale = n / Sum(kernel);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(w[i], kernel[i] * scale, 1e-12);
  // A low-pass kernel as a window: the spectrum is flat well inside the cut-off (in bins) and
  // deeply suppressed well outside it.
  const auto response = [&](double bin) {
    std::complex<double> s = 0;
    for (int i = 0; i < n; ++i) s += w[i] * std::polar(1.0, -2 * std::numbers::pi * bin * i / n);
    return std::abs(s) / n;
  };
  EXPECT_NEAR(response(0), 1.0, 1e-12);
  EXPECT_NEAR(response(2), 1.0, 0.01);
  EXPECT_LT(response(20), 1e-4);
}

}  // namespace
}  // namespace qm
