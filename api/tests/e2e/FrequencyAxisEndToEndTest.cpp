// The frequency axis of the single-step FFT modes (real time, time gate) through the exported
// interface against the simulated analyzers. At centres on and off the 400 kHz tuning grid, in each
// band class of both models, with odd and even trace lengths, tones swept across one bin in quarter
// steps must each peak in the point whose reported frequency lies within half a bin of them, at the
// level the Nuttall window gives that far from a bin's centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qm_api.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"
#include "support/WindowResponse.h"

namespace qm {
namespace {

constexpr double kLevel = -30.0;
constexpr double kRbw = 10e3;  // native: N = 16,384, bins of 4,882.8125 Hz
constexpr int kFftSize = 16384;
constexpr int kTones = 5;         // -0.5, -0.25, 0, +0.25, +0.5 bin
constexpr int kToneSpacing = 12;  // points between the tones: far beyond the window's main lobe
constexpr const char* kTriggers = "trigger 1ms\n";

// Level of a tone `bins` away from a bin's centre relative to one on it, dB.
double WindowDb(double bins) {
  return test::WindowResponseDb(qmNativeRbw, qmNuttall, kFftSize, 0.0, bins);
}

struct AxisCase {
  sim::SimModel model;
  int mode;       // qmRealTime or qmTimeGate
  double centre;  // Hz
  double span;    // Hz: 2 MHz gives 409 points, 1 MHz 204
  const char* what;
};

void PrintTo(const AxisCase& c, std::ostream* os) {
  *os << (c.model == sim::SimModel::QM90 ? "QM90 " : "QM40 ")
      << (c.mode == qmTimeGate ? "time gate " : "real time ") << c.centre << " Hz, span " << c.span << " Hz ("
      << c.what << ")";
}

struct Axis {
  int length = 0;
  double binSize = 0.0, start = 0.0;
};

class FrequencyAxis : public test::SceneSimulatorTest, public ::testing::WithParamInterface<AxisCase> {
 protected:
  std::string Scene(const std::vector<test::Tone>& tones) const {
    return test::SceneText(tones) + (GetParam().mode == qmTimeGate ? kTriggers : "");
  }
  void Configure() {
    const AxisCase& c = GetParam();
    ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, qmLogScale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, c.centre, c.span), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    ASSERT_GE(qmConfigureSweepCoupling(handle_, kRbw, kRbw, 0.001, qmNativeRbw, qmNoSpurReject), 0);
    ASSERT_EQ(qmConfigureWindow(handle_, qmNuttall), qmNoError);
    ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
    if (c.mode == qmTimeGate) {
      ASSERT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInRising), qmNoError);
      ASSERT_EQ(qmConfigureTimeGate(handle_, 50e-6, 300e-6, 0.005), qmNoError);
    }
  }
  Axis Initiate() {
    Axis a;
    EXPECT_GE(qmInitiate(handle_, GetParam().mode, 0), 0);
    EXPECT_EQ(qmQueryTraceInfo(handle_, &a.length, &a.binSize, &a.start), qmNoError);
    return a;
  }
};

TEST_P(FrequencyAxis, TonesAcrossABinPeakWithinHalfABinOfTheirFrequency) {
  const AxisCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(Scene({{c.centre, kLevel}}), test::kTestPaceText, c.model));
  ASSERT_NO_FATAL_FAILURE(Configure());
  // The axis of these settings, then the tones placed on it around its middle point.
  const Axis axis = Initiate();
  ASSERT_GT(axis.length, 6 * kToneSpacing);
  ASSERT_EQ(qmAbort(handle_), qmNoError);
  const int middle = axis.length / 2;
  std::vector<test::Tone> tones;
  std::vector<double> points;  // where each tone lies on the axis, in points
  for (int k = 0; k < kTones; ++k) {
    points.push_back(middle + kToneSpacing * (k - kTones / 2) - 0.5 + 0.25 * k);
    tones.push_back({axis.start + points.back() * axis.binSize, kLevel});
  }
  const sim::SceneParseResult parsed = sim::ParseScene(Scene(tones), "axis");
  ASSERT_TRUE(parsed.scene.has_value()) << parsed.error;
  sim::SimRegistry::Instance().Device(0)->SetScene(std::make_shared<sim::Scene>(*parsed.scene));

  const Axis again = Initiate();
  ASSERT_EQ(again.length, axis.length);
  ASSERT_EQ(again.start, axis.start);
  ASSERT_EQ(again.binSize, axis.binSize);
  std::vector<double> min(std::size_t(axis.length)), max(min.size());
  for (int i = 0; i < 3; ++i) ASSERT_GE(qmFetchTrace(handle_, axis.length, min.data(), max.data()), 0);

  for (int k = 0; k < kTones; ++k) {
    const int near = int(std::lround(points[std::size_t(k)]));
    const auto from = max.begin() + (near - kToneSpacing / 2);
    const int peak = int(std::max_element(from, from + kToneSpacing) - max.begin());
    const double off = points[std::size_t(k)] - peak;  // bins from the peak point's frequency
    const std::string report = test::TraceNearPeak(max, peak, axis.start, axis.binSize);
    EXPECT_LE(std::abs(off), 0.5 + 1e-6) << "tone " << tones[std::size_t(k)].frequency << " Hz" << report;
    EXPECT_NEAR(max[std::size_t(peak)], kLevel + WindowDb(off), 0.5)
        << "tone " << tones[std::size_t(k)].frequency << " Hz" << report;
  }
}

// Band classes: the first model's codes 0 to 3 (codes 2 and 3 halve the first tuning word, so an odd
// 100 kHz word cannot be tuned exactly); the second model's bands below and above the one that
// halves its stream word (9.81 to 10.83 GHz).
const AxisCase kCases[] = {
    {sim::SimModel::QM40, qmRealTime, 1000.0e6, 2e6, "on the grid, code 0"},
    {sim::SimModel::QM40, qmRealTime, 2000.25e6, 1e6, "code 1"},
    {sim::SimModel::QM40, qmRealTime, 3901.3e6, 2e6, "code 2, odd word"},
    {sim::SimModel::QM40, qmRealTime, 5001.5e6, 1e6, "code 3, odd word"},
    {sim::SimModel::QM40, qmTimeGate, 1000.0e6, 1e6, "on the grid, code 0"},
    {sim::SimModel::QM40, qmTimeGate, 2000.25e6, 2e6, "code 1"},
    {sim::SimModel::QM40, qmTimeGate, 3901.3e6, 1e6, "code 2, odd word"},
    {sim::SimModel::QM40, qmTimeGate, 4810.5e6, 2e6, "code 3"},
    {sim::SimModel::QM90, qmRealTime, 1000.0e6, 1e6, "on the grid"},
    {sim::SimModel::QM90, qmRealTime, 7000.3e6, 2e6, "whole stream word"},
    {sim::SimModel::QM90, qmRealTime, 9870.1e6, 1e6, "halved stream word, odd"},
};

INSTANTIATE_TEST_SUITE_P(Centres, FrequencyAxis, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AxisCase>& info) {
                           return std::string(info.param.model == sim::SimModel::QM90 ? "qm90" : "qm40") +
                                  (info.param.mode == qmTimeGate ? "TimeGate" : "RealTime") + "At" +
                                  std::to_string(int64_t(info.param.centre / 1e4)) + "0kHz";
                         });

}  // namespace
}  // namespace qm
