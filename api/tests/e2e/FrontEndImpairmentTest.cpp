// Spur rejection and the spur steps against a simulated front end that has what they exist to
// remove: tones fixed in the digitised IF, the image of the second conversion, and internal spurs at
// the spur-table positions. Every case sweeps with and without the countermeasure, on both models:
// what it removes must be gone (within 3 dB of the floor) and the scene's real tones must keep their
// level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "device/ModelDevice.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using sim::SimModel;
using test::Tone;

// A step tuned to F puts RF F at 20 MHz in the samples; the image of the second conversion (IF
// 140 MHz) puts a component f at F + 280 MHz - (f - F).
constexpr double kIfCentre = 20e6;
constexpr double kImageOffset = 280e6;
constexpr double kNarrowGrid = 400e3;  // the narrow sweep's step frequency grid and second step

struct Trace {
  double start = 0.0;
  double binSize = 0.0;
  std::vector<double> max;  // dBm

  double End() const { return start + binSize * double(max.size() - 1); }
  bool Holds(double f) const { return f > start + 5 * binSize && f < End() - 5 * binSize; }
  // The highest point within three points of `f`, and where it is.
  double PeakNear(double f, double* at = nullptr) const {
    const auto k = std::int64_t(std::lround((f - start) / binSize));
    std::int64_t best = std::clamp<std::int64_t>(k, 0, std::int64_t(max.size()) - 1);
    for (std::int64_t j = std::max<std::int64_t>(0, k - 3);
         j <= std::min<std::int64_t>(k + 3, max.size() - 1); ++j)
      if (max[std::size_t(j)] > max[std::size_t(best)]) best = j;
    if (at != nullptr) *at = start + double(best) * binSize;
    return max[std::size_t(best)];
  }
  std::string Near(double f) const {
    double at = 0.0;
    PeakNear(f, &at);
    return test::TraceNearPeak(max, std::lround((at - start) / binSize), start, binSize);
  }
  double Floor() const {
    std::vector<double> sorted = max;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

struct Spot {
  double frequency;  // Hz in the trace
  double level;      // dBm it reads
};

struct Case {
  const char* name;
  SimModel model;
  bool narrow;
  double centre, span, rbw;
  std::vector<Tone> tones;    // the scene's components
  std::vector<Tone> ifSpurs;  // IF frequency and level
  double imageRejection;      // dBc; 0: no image
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string SceneOf(const Case& c) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(17);
  text << test::SceneText(c.tones);
  for (const Tone& s : c.ifSpurs) text << "ifspur " << s.frequency << "Hz " << s.level << "dBm\n";
  if (c.imageRejection > 0) text << "image " << c.imageRejection << "dBc\n";
  return text.str();
}

// The step frequencies of the sweep around the trace: a 20 MHz grid, 10 MHz with rejection; a narrow
// span's one step on the 400 kHz grid, and the one above it with rejection.
std::vector<double> StepFrequencies(const Case& c, bool reject, const Trace& t) {
  if (c.narrow) {
    const double first = std::floor(std::floor(c.centre / 1e3) * 1e3 / kNarrowGrid + 0.5) * kNarrowGrid;
    return reject ? std::vector<double>{first, first + kNarrowGrid} : std::vector<double>{first};
  }
  const double grid = reject ? 10e6 : 20e6;
  std::vector<double> steps;
  for (double f = std::floor((t.start - 20e6) / grid) * grid; f < t.End() + 20e6; f += grid)
    steps.push_back(f);
  return steps;
}

// Where each step of the sweep shows the case's impairments inside the trace.
std::vector<Spot> ImpairmentsShown(const Case& c, bool reject, const Trace& t) {
  std::vector<Spot> spots;
  for (const double step : StepFrequencies(c, reject, t)) {
    auto add = [&](double f, double level) {
      // A full-rate step shows 20 MHz around its frequency; a narrow step everything in the span.
      if (t.Holds(f) && (c.narrow || std::fabs(f - step) < 10e6)) spots.push_back({f, level});
    };
    for (const Tone& s : c.ifSpurs) add(step + s.frequency - kIfCentre, s.level);
    if (c.imageRejection > 0) {
      for (const Tone& tone : c.tones)
        add(2 * step + kImageOffset - tone.frequency, tone.level - c.imageRejection);
    }
  }
  return spots;
}

class FrontEndImpairment : public test::SceneSimulatorTest {
 protected:
  void Sweep(double centre, double span, double rbw, bool reject, Trace& t) {
    ASSERT_EQ(qmConfigureAcquisition(handle_, qmAverage, qmLogScale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, centre, span), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    // A long sweep time gives each step enough frames that the averaged floor lies flat.
    ASSERT_GE(qmConfigureSweepCoupling(handle_, rbw, rbw, 0.05, qmNativeRbw,
                                       reject ? qmSpurReject : qmNoSpurReject),
              0);
    ASSERT_EQ(qmConfigureWindow(handle_, qmFlatTop), qmNoError);
    ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
    ASSERT_EQ(qmInitiate(handle_, qmSweeping, 0), qmNoError);
    int length = 0;
    ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &t.binSize, &t.start), qmNoError);
    ASSERT_GT(length, 100);
    t.max.assign(std::size_t(length), 0.0);
    std::vector<double> min(t.max.size());
    ASSERT_EQ(qmFetchTrace(handle_, length, min.data(), t.max.data()), qmNoError);
  }

  // The tone reads its level within 0.5 dB, within one point of its frequency.
  static void ExpectTone(const Trace& t, const Tone& tone, const std::string& what) {
    double at = 0.0;
    const double level = t.PeakNear(tone.frequency, &at);
    EXPECT_LE(std::fabs(at - tone.frequency), t.binSize) << what << t.Near(tone.frequency);
    EXPECT_NEAR(level, tone.level, 0.5) << what << t.Near(tone.frequency);
  }
  static void ExpectGone(const Trace& t, double f, const std::string& what) {
    EXPECT_LE(t.PeakNear(f), t.Floor() + 3.0)
        << what << " at " << f / 1e6 << " MHz, floor " << t.Floor() << t.Near(f);
  }
};

class Rejection : public FrontEndImpairment, public ::testing::WithParamInterface<Case> {};

// Without rejection each step shows the impairment where the step's tuning puts it; with rejection
// each point is the smaller of two steps 10 MHz (narrow: 400 kHz) apart, which see an IF-fixed tone
// or an image at different frequencies, so none of them survives, while a real tone reads the same.
TEST_P(Rejection, RemovesWhatMovesWithTheTuningAndKeepsTheTones) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(SceneOf(c), test::kTestPaceText, c.model));
  Trace plain, rejected;
  ASSERT_NO_FATAL_FAILURE(Sweep(c.centre, c.span, c.rbw, false, plain));
  ASSERT_NO_FATAL_FAILURE(Sweep(c.centre, c.span, c.rbw, true, rejected));

  const std::vector<Spot> shown = ImpairmentsShown(c, false, plain);
  ASSERT_FALSE(shown.empty()) << "the case shows nothing to reject";
  for (const Spot& s : shown) ExpectTone(plain, {s.frequency, s.level}, "impairment without rejection");
  for (const Spot& s : ImpairmentsShown(c, true, rejected)) ExpectGone(rejected, s.frequency, "impairment");

  int inside = 0;
  for (const Tone& tone : c.tones) {
    if (!plain.Holds(tone.frequency)) continue;
    ++inside;
    const std::string what = std::to_string(tone.frequency / 1e6) + " MHz";
    ExpectTone(plain, tone, what);
    ExpectTone(rejected, tone, what + " rejected");
    EXPECT_NEAR(rejected.PeakNear(tone.frequency), plain.PeakNear(tone.frequency), 0.3) << what;
  }
  EXPECT_GT(inside, 0) << "the case has no real tone in its span";
}

// Wide: 80 MHz around 990 MHz holds IF spurs in both halves of the kept 20 MHz; 60 MHz around
// 730 MHz holds the image of 1,003 MHz (717 MHz from the 720 MHz step, 737 MHz from 730 MHz).
// Narrow (decimated by 16): 300 kHz around 720.05 MHz from the 720 MHz step, whose image of
// 999.88 MHz lies at 720.12 MHz and whose IF spurs at 20.1 and 19.93 MHz at 720.1 and 719.93 MHz.
const std::vector<Tone> kWideTones = {{971.1e6, -30}, {1012.6e6, -40}};
const std::vector<Tone> kWideIfSpurs = {{24.3e6, -60}, {13.7e6, -65}};
const std::vector<Tone> kImageTones = {{1003e6, -20}, {745.5e6, -40}};
const std::vector<Tone> kNarrowTones = {{719.98e6, -40}};
const std::vector<Tone> kNarrowImageTones = {{999.88e6, -20}, {719.98e6, -40}};
const std::vector<Tone> kNarrowIfSpurs = {{20.1e6, -60}, {19.93e6, -65}};
constexpr double kNarrowRbw = 616.4550781;

Case Of(const char* name, SimModel model, bool narrow, double centre, double span, double rbw,
        std::vector<Tone> tones, std::vector<Tone> ifSpurs, double imageRejection) {
  return {name, model, narrow, centre, span, rbw, std::move(tones), std::move(ifSpurs), imageRejection};
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const SimModel model : {SimModel::QM40, SimModel::QM90}) {
    const bool first = model == SimModel::QM40;
    cases.push_back(Of(first ? "Qm40IfSpurWide" : "Qm90IfSpurWide", model, false, 990e6, 80e6, 10e3,
                       kWideTones, kWideIfSpurs, 0));
    cases.push_back(Of(first ? "Qm40IfSpurNarrow" : "Qm90IfSpurNarrow", model, true, 720.05e6, 300e3,
                       kNarrowRbw, kNarrowTones, kNarrowIfSpurs, 0));
    cases.push_back(
        Of(first ? "Qm40ImageWide" : "Qm90ImageWide", model, false, 730e6, 60e6, 10e3, kImageTones, {}, 40));
    cases.push_back(Of(first ? "Qm40ImageNarrow" : "Qm90ImageNarrow", model, true, 720.05e6, 300e3,
                       kNarrowRbw, kNarrowImageTones, {}, 40));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothModels, Rejection, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// An internal spur rides on the regular tuning of its band, so both steps a rejection sweep
// compares show it; only the spur step, tuned there with both LOs moved, does not. A plan without its
// spur steps (which only a test can make) shows it at its level, with rejection or not. The first
// model's 40 MHz spur step is tuned 5 MHz higher and patches only the centre of its step.
struct SpurCase {
  const char* name;
  SimModel model;
  double position;  // the spur table's trace position, Hz
  double span;      // around it
  Tone tone;        // a real tone in another step
};

void PrintTo(const SpurCase& c, std::ostream* os) {
  *os << c.name;
}

class SpurStep : public FrontEndImpairment, public ::testing::WithParamInterface<SpurCase> {};

TEST_P(SpurStep, RemovesTheInternalSpurAtItsPosition) {
  const SpurCase& c = GetParam();
  const Tone spur{c.position, -60};
  std::ostringstream scene;
  scene.imbue(std::locale::classic());
  scene.precision(17);
  // A real tone 1.3 MHz from the spur lies in the part the spur step serves: it must read there.
  const Tone beside{c.position + 1.3e6, -35};
  scene << test::SceneText({c.tone, beside}) << "internal " << spur.frequency << "Hz " << spur.level
        << "dBm\n";
  ASSERT_NO_FATAL_FAILURE(Open(scene.str(), test::kTestPaceText, c.model));
  const auto device = std::dynamic_pointer_cast<ModelDevice>(Devices().Get(handle_));
  ASSERT_NE(device, nullptr);
  for (const bool reject : {false, true}) {
    for (const bool spurSteps : {true, false}) {
      const std::string what =
          std::string(reject ? "rejection, " : "") + (spurSteps ? "spur step" : "no spur step");
      device->planSpurSteps = spurSteps;
      Trace t;
      ASSERT_NO_FATAL_FAILURE(Sweep(c.position, c.span, 10e3, reject, t));
      EXPECT_EQ(device->spurStepCount, spurSteps ? 1 : 0) << what;
      if (spurSteps) {
        ExpectGone(t, spur.frequency, what);
      } else {
        ExpectTone(t, spur, what);
      }
      ExpectTone(t, c.tone, what);
      ExpectTone(t, beside, what);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothModels, SpurStep,
    ::testing::Values(SpurCase{"Qm40", SimModel::QM40, 2.24e9, 80e6, {2.2553e9, -30}},
                      SpurCase{"Qm90", SimModel::QM90, 2.24e9, 80e6, {2.2553e9, -30}},
                      SpurCase{"Qm40ShiftedStep", SimModel::QM40, 40e6, 40e6, {47.3e6, -30}}),
    [](const ::testing::TestParamInfo<SpurCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
