#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/SpectralWindow.h"
#include "dsp/VectorOps.h"
#include "engines/IqSpectrumProcessor.h"
#include "engines/SpectrumProcessor.h"
#include "qm_api.h"

namespace qm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFullScaleDb = -6.0206;  // a full-scale sine: bin power 0.25
constexpr double kHugeVbw = 1e12;         // alpha 1: no video filter

std::vector<double> Tone(int count, double cyclesPerSample, double amplitude, double phase = 0.3) {
  std::vector<double> x(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) x[i] = amplitude * std::cos(2 * kPi * cyclesPerSample * i + phase);
  return x;
}

double Db(double power) {
  return 10 * std::log10(power);
}

// Level of a tone `fraction` of a bin away from the bin centre, relative to a centred one: the
// window's own response there, computed straight from its coefficients.
double ScallopDb(int rbwType, int window, int n, double effectiveBandwidth, double fraction) {
  std::vector<double> w(static_cast<std::size_t>(n));
  MakeWindow(rbwType, window, n, effectiveBandwidth, w.data());
  std::complex<double> sum = 0;
  for (int i = 0; i < n; ++i) sum += w[i] * std::polar(1.0, -2 * kPi * fraction * i / n);
  return 20 * std::log10(std::abs(sum) / n);
}

struct Peak {
  int bin;
  double value;
};
Peak MaxOf(const std::vector<double>& v) {
  const auto it = std::max_element(v.begin(), v.end());
  return {static_cast<int>(it - v.begin()), *it};
}

struct WindowCase {
  int rbwType;
  int window;
  double fraction;  // tone position off the bin centre
};

class ToneLevel : public ::testing::TestWithParam<WindowCase> {};

// A full-scale sine reads -6.02 dB in its own bin (less the window's scalloping when it sits off the
// bin centre) for every window, and the kept bins are FFT bins N/8 + offset upwards.
TEST_P(ToneLevel, FullScaleSineReadsMinusSixDbInItsBin) {
  const WindowCase c = GetParam();
  const int n = 4096;
  const int samples = 3 * n;
  // A non-native RBW of 2.5 FFT bins: the low-pass window's flat top then covers the bin.
  const double effectiveBandwidth = c.rbwType == qmNonNativeRbw ? 2.5 : 0.0;
  for (int offset : {0, -37, 100}) {
    SpectrumProcessor processor(samples, n, c.rbwType, c.window, kHugeVbw, effectiveBandwidth);
    const int bin = n / 8 + offset + 300;
    const auto x = Tone(samples, (bin + c.fraction) / n, 1.0);
    std::vector<double> mn(n / 4), mx(n / 4);
    processor.Process(x.data(), mx.data(), offset, qmPowerUnits, qmMinMax, kOutputDecibels, mn.data());
    const Peak peak = MaxOf(mx);
    const double expected = kFullScaleDb + ScallopDb(c.rbwType, c.window, n, effectiveBandwidth, c.fraction);
    // Half way between two bins both read the same, up to rounding.
    EXPECT_TRUE(peak.bin == 300 || (c.fraction == 0.5 && peak.bin == 301)) << "offset " << offset;
    EXPECT_NEAR(mx[300], expected, 0.01) << "offset " << offset;
    EXPECT_NEAR(mn[300], expected, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWindow, ToneLevel,
    ::testing::Values(WindowCase{qmNativeRbw, qmNuttall, 0.0}, WindowCase{qmNativeRbw, qmBlackman, 0.0},
                      WindowCase{qmNativeRbw, qmHamming, 0.0}, WindowCase{qmNativeRbw, qmFlatTop, 0.0},
                      WindowCase{qmNonNativeRbw, qmNuttall, 0.0}, WindowCase{qmNativeRbw, qmNuttall, 0.5},
                      WindowCase{qmNativeRbw, qmBlackman, 0.5}, WindowCase{qmNativeRbw, qmHamming, 0.25},
                      WindowCase{qmNativeRbw, qmFlatTop, 0.5}, WindowCase{qmNonNativeRbw, qmNuttall, 0.5}));

// The three processing units and three output forms agree on one tone: -6.02 dB, 111.8 mV, 0.25.
TEST(SpectrumProcessor, UnitsAndOutputFormsAgree) {
  const int n = 1024;
  const auto x = Tone(4 * n, 200.0 / n, 1.0);
  const double expected[3] = {kFullScaleDb, 111.8, 0.25};
  const double tolerance[3] = {0.01, 0.05, 0.0005};
  for (int units : {qmLogUnits, qmVoltageUnits, qmPowerUnits, qmBypass}) {
    for (int form : {kOutputDecibels, kOutputMillivolts, kOutputPower}) {
      for (int detector : {qmMinMax, qmAverage}) {
        SpectrumProcessor processor(4 * n, n, qmNativeRbw, qmNuttall, 1e3, 0.0);
        std::vector<double> mn(n / 4), mx(n / 4);
        processor.Process(x.data(), mx.data(), 0, units, detector, form, mn.data());
        EXPECT_NEAR(mx[200 - n / 8], expected[form], tolerance[form])
            << units << " " << form << " " << detector;
        EXPECT_NEAR(mn[200 - n / 8], expected[form], tolerance[form])
            << units << " " << form << " " << detector;
      }
    }
  }
}

// Device samples are converted while each frame is windowed: the spectra are those of the converted
// doubles to the bit, in every unit, detector and form, at the smallest size and with a video filter.
TEST(SpectrumProcessor, DeviceSamplesGiveTheSpectraOfTheirConvertedValues) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> noise(-300, 300);
  for (int n : {16, 2048}) {
    const int samples = 5 * n + n / 4 + 3;  // a tail no frame reaches
    std::vector<std::int16_t> raw(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      const double tone = 30000.0 * std::cos(2 * kPi * 0.17 * i);
      raw[i] = static_cast<std::int16_t>(std::lround(tone) + noise(rng));
    }
    raw[0] = -32768;
    raw[1] = 32767;
    std::vector<double> converted(raw.size());
    ConvertSamples(raw.data(), converted.data(), samples);
    for (int units : {qmLogUnits, qmVoltageUnits, qmPowerUnits, qmBypass}) {
      for (int detector : {qmMinMax, qmAverage}) {
        for (int form : {kOutputDecibels, kOutputMillivolts}) {
          SpectrumProcessor fromDoubles(samples, n, qmNativeRbw, qmFlatTop, 3.2e8 / n / 3, 0.0);
          SpectrumProcessor fromDevice(samples, n, qmNativeRbw, qmFlatTop, 3.2e8 / n / 3, 0.0);
          std::vector<double> mn(n / 4), mx(n / 4), mnDevice(n / 4), mxDevice(n / 4);
          fromDoubles.Process(converted.data(), mx.data(), 3, units, detector, form, mn.data());
          fromDevice.Process(raw.data(), mxDevice.data(), 3, units, detector, form, mnDevice.data());
          EXPECT_EQ(mxDevice, mx) << n << " " << units << " " << detector << " " << form;
          EXPECT_EQ(mnDevice, mn) << n << " " << units << " " << detector << " " << form;
        }
      }
    }
  }
}

// White noise of known variance: the power average reads sigma^2 x ENBW / N per bin, and the
// average of dB values (a log average) reads 2.51 dB lower, as for any exponentially distributed
// power.
TEST(SpectrumProcessor, NoiseOfKnownLevel) {
  const int n = 1024;
  const int frames = 400;
  const int samples = n + (frames - 1) * n / 4;
  const double sigma = 0.01;
  std::mt19937 random(7);
  std::normal_distribution<double> normal(0.0, sigma);
  std::vector<double> x(samples);
  for (double& v : x) v = normal(random);

  std::vector<double> w(n);
  MakeWindow(qmNativeRbw, qmNuttall, n, 0.0, w.data());
  double sumSquares = 0;
  for (double v : w) sumSquares += v * v;
  const double expectedDb = Db(sigma * sigma * sumSquares / (double(n) * n));

  auto meanOver = [](const std::vector<double>& v) {
    double sum = 0;
    for (double e : v) sum += e;
    return sum / v.size();
  };
  std::vector<double> mn(n / 4), mx(n / 4);
  SpectrumProcessor power(samples, n, qmNativeRbw, qmNuttall, kHugeVbw, 0.0);
  ASSERT_EQ(power.FftCount(), frames);
  power.Process(x.data(), mx.data(), 0, qmPowerUnits, qmAverage, kOutputPower, mn.data());
  EXPECT_NEAR(Db(meanOver(mx)), expectedDb, 0.1);

  SpectrumProcessor logAverage(samples, n, qmNativeRbw, qmNuttall, kHugeVbw, 0.0);
  logAverage.Process(x.data(), mx.data(), 0, qmLogUnits, qmAverage, kOutputDecibels, mn.data());
  EXPECT_NEAR(meanOver(mx), expectedDb - 2.507, 0.15);

  // The video filter narrows the spread of noise between min and max; without it (alpha 1) the
  // min and max are the extremes of single frames, tens of dB apart.
  SpectrumProcessor unfiltered(samples, n, qmNativeRbw, qmNuttall, kHugeVbw, 0.0);
  unfiltered.Process(x.data(), mx.data(), 0, qmLogUnits, qmMinMax, kOutputDecibels, mn.data());
  double spreadUnfiltered = 0;
  for (int k = 0; k < n / 4; ++k) spreadUnfiltered += (mx[k] - mn[k]) / (n / 4);
  const double vbw = 0.02 * 3.2e8 / n;  // alpha 0.02
  SpectrumProcessor filtered(samples, n, qmNativeRbw, qmNuttall, vbw, 0.0);
  EXPECT_NEAR(filtered.Alpha(), 0.02, 1e-12);
  filtered.Process(x.data(), mx.data(), 0, qmLogUnits, qmMinMax, kOutputDecibels, mn.data());
  double spreadFiltered = 0;
  for (int k = 0; k < n / 4; ++k) spreadFiltered += (mx[k] - mn[k]) / (n / 4);
  EXPECT_GT(spreadUnfiltered, 20.0);
  EXPECT_LT(spreadFiltered, 8.0);
  EXPECT_NEAR(meanOver(mx), expectedDb - 2.507, 3.0);
}

// Without video filter, min and max are the smallest and largest frame: a tone that drops from full
// scale to half scale reads -6.02 dB as max and -12.04 dB as min.
TEST(SpectrumProcessor, MinMaxDetectorWithoutVideoFilter) {
  const int n = 1024;
  const int samples = 8 * n;
  auto x = Tone(samples, 200.0 / n, 1.0);
  for (int i = samples / 2; i < samples; ++i) x[i] *= 0.5;
  SpectrumProcessor processor(samples, n, qmNativeRbw, qmNuttall, kHugeVbw, 0.0);
  std::vector<double> mn(n / 4), mx(n / 4);
  processor.Process(x.data(), mx.data(), 0, qmLogUnits, qmMinMax, kOutputDecibels, mn.data());
  EXPECT_NEAR(mx[200 - n / 8], kFullScaleDb, 0.01);
  EXPECT_NEAR(mn[200 - n / 8], kFullScaleDb - 6.0206, 0.01);

  // Bypass takes the first frame only, whatever the detector.
  for (int detector : {qmMinMax, qmAverage}) {
    auto y = x;
    for (int i = n; i < samples; ++i) y[i] = 0.0;
    processor.Process(y.data(), mx.data(), 0, qmBypass, detector, kOutputDecibels, mn.data());
    EXPECT_NEAR(mx[200 - n / 8], kFullScaleDb, 0.01);
    EXPECT_NEAR(mn[200 - n / 8], kFullScaleDb, 0.01);
  }
}

// A call with fewer frames than the video weight needs reports the running mean of its frames, not
// the cleared zero (which would read as a 0 dB signal, or nothing on a linear scale).
TEST(SpectrumProcessor, TooFewFramesForTheVideoWeightGiveTheirMean) {
  const int n = 1024;
  const double vbw = 0.06 * 3.2e8 / n;  // alpha 0.06: frame 16 is the first filtered one
  struct Case {
    int frames;
    int units;
    int form;
    double expected;
  };
  for (const Case c :
       {Case{1, qmLogUnits, kOutputDecibels, kFullScaleDb},
        Case{5, qmLogUnits, kOutputDecibels, kFullScaleDb}, Case{16, qmPowerUnits, kOutputMillivolts, 111.8},
        Case{17, qmLogUnits, kOutputDecibels, kFullScaleDb},
        Case{40, qmVoltageUnits, kOutputDecibels, kFullScaleDb}}) {
    const int samples = n + (c.frames - 1) * n / 4;
    SpectrumProcessor processor(samples, n, qmNativeRbw, qmNuttall, vbw, 0.0);
    ASSERT_EQ(processor.FftCount(), c.frames);
    const auto x = Tone(samples, 150.0 / n, 1.0);
    std::vector<double> mn(n / 4), mx(n / 4);
    processor.Process(x.data(), mx.data(), 0, c.units, qmMinMax, c.form, mn.data());
    EXPECT_NEAR(mx[150 - n / 8], c.expected, 0.05) << c.frames;
    EXPECT_NEAR(mn[150 - n / 8], c.expected, 0.05) << c.frames;
  }
}

TEST(SpectrumProcessor, FrameCountAndAlpha) {
  EXPECT_EQ(SpectrumProcessor(500, 1024, 0, 0, 1e3, 0).FftCount(), 1);  // a block shorter than N
  EXPECT_EQ(SpectrumProcessor(18688, 16384, 0, 0, 1e3, 0).FftCount(), 1);
  EXPECT_EQ(SpectrumProcessor(2 * 18688, 16384, 0, 0, 1e3, 0).FftCount(), 6);
  EXPECT_DOUBLE_EQ(SpectrumProcessor(18688, 16384, 0, 0, 1e3, 0).Alpha(), 16384 * 1e3 / 3.2e8);
  EXPECT_DOUBLE_EQ(SpectrumProcessor(18688, 16384, 0, 0, 9863.28125 * 3, 0).Alpha(), 1.0);
  EXPECT_THROW(SpectrumProcessor(18688, 1000, 0, 0, 1e3, 0), std::invalid_argument);
}

// The complex processor keeps the negative frequencies first: a tone m bins above the centre lands
// in output bin N/8 + m, one below in N/8 - m; a full-scale complex tone has bin power 1 (0 dB).
TEST(IqSpectrumProcessor, NegativeFrequenciesComeFirst) {
  const int n = 2048;
  const int samples = 4 * n;
  for (int m : {-200, -1, 0, 37, 255}) {
    std::vector<std::complex<double>> x(samples);
    for (int i = 0; i < samples; ++i) x[i] = std::polar(1.0, 2 * kPi * m * i / n + 0.4);
    IqSpectrumProcessor processor(samples, n, qmNativeRbw, qmBlackman, kHugeVbw, 0.0);
    std::vector<double> mn(n / 4), mx(n / 4);
    processor.Process(x.data(), qmLogUnits, qmMinMax, kOutputDecibels, mn.data(), mx.data());
    const Peak peak = MaxOf(mx);
    EXPECT_EQ(peak.bin, n / 8 + m);
    EXPECT_NEAR(peak.value, 0.0, 0.01);
    EXPECT_NEAR(mn[n / 8 + m], 0.0, 0.01);
  }
}

}  // namespace
}  // namespace qm
