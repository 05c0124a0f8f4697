// Swept analysis through the exported interface against the simulated first-model analyzer: the
// library opens it (calibration read from its flash, IF self-calibrated, IO byte sent), the caller
// configures, initiates qmSweeping and fetches, and every tone of the scene that lies in the sweep
// must read back at its frequency (within one point) and level (within 0.5 dB).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/Device40.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using sim::SimRegistry;
using test::SceneText;
using test::Tone;

// Tones at the band edges of the first model (1.2, 1.99, 3.15, 4.81 GHz; 1.99, 3.15 and 4.81 GHz
// also fall on a step boundary of a 20 MHz-step sweep), at the trace positions of its six spur
// steps, in the two lowest RF bands, and off any grid.
const std::vector<Tone> kBoundaryScene = {
    {500e3, -30},  {5e6, -30},    {40e6, -30},     {1.19e9, -30}, {1.2e9, -30},
    {1.99e9, -30}, {2.24e9, -30}, {2.2453e9, -30}, {3.08e9, -30}, {3.15e9, -30},
    {4.6e9, -30},  {4.81e9, -30}, {5.32e9, -30},   {5.6e9, -30},  {6.1234e9, -30},
};

// Points the simulator selection at one QM40 that sees the tones.
void SelectSimulator(const std::vector<Tone>& tones, const char* pace = test::kTestPaceText) {
  test::SelectSceneSimulator(SceneText(tones), pace);
}

struct SweepSetup {
  double start = 990e6;
  double stop = 1010e6;
  double rbw = 10e3;
  int rbwType = qmNativeRbw;
  int window = qmFlatTop;
  int scale = qmLogScale;
  double refLevel = -10;
  double attenuation = -1;  // automatic
  int gain = -1;            // automatic
  bool spurReject = false;
  int units = qmPowerUnits;
  double sweepTime = 0.001;
};

struct Trace {
  qmStatus status = qmNoError;
  int length = 0;
  double binSize = 0;
  double start = 0;
  std::vector<double> min, max;

  double Frequency(int point) const { return start + point * binSize; }
};

qmStatus Configure(int handle, const SweepSetup& s) {
  qmStatus status = qmConfigureAcquisition(handle, qmMinMax, s.scale);
  if (status >= 0) status = qmConfigureCenterSpan(handle, (s.start + s.stop) / 2, s.stop - s.start);
  if (status >= 0) status = qmConfigureLevel(handle, s.refLevel, s.attenuation);
  if (status >= 0) status = qmConfigureGain(handle, s.gain);
  if (status >= 0) {
    status = qmConfigureSweepCoupling(handle, s.rbw, s.rbw, s.sweepTime, s.rbwType,
                                      s.spurReject ? qmSpurReject : qmNoSpurReject);
  }
  if (status >= 0) status = qmConfigureWindow(handle, s.window);
  if (status >= 0) status = qmConfigureProcUnits(handle, s.units);
  return status;
}

// Configures, initiates and fetches `fetches` sweeps; the trace is the last one.
Trace Measure(int handle, const SweepSetup& setup, int fetches = 2) {
  Trace trace;
  trace.status = Configure(handle, setup);
  if (trace.status < 0) return trace;
  trace.status = qmInitiate(handle, qmSweeping, 0);
  if (trace.status < 0) return trace;
  trace.status = qmQueryTraceInfo(handle, &trace.length, &trace.binSize, &trace.start);
  if (trace.status < 0) return trace;
  trace.min.assign(std::size_t(trace.length), 0.0);
  trace.max.assign(std::size_t(trace.length), 0.0);
  for (int i = 0; i < fetches; ++i) {
    trace.status = qmFetchTrace(handle, trace.length, trace.min.data(), trace.max.data());
    if (trace.status < 0) break;
  }
  return trace;
}

bool IsLinear(int scale) {
  return scale == qmLinScale || scale == qmLinFullScale;
}

double MillivoltsOf(double dbm) {
  return 223.6 * std::pow(10.0, dbm / 20.0);
}

// Every tone inside the trace shows as a peak within one point of its frequency and within 0.5 dB
// of `expected` (the tone's level unless given), nothing else comes within 30 dB of the tones, and
// every point of the trace was filled.
void ExpectTones(const Trace& trace, const std::vector<Tone>& tones, int scale, const std::string& what,
                 const std::vector<double>& expectedLevels = {}) {
  ASSERT_GT(trace.length, 0) << what;
  const bool linear = IsLinear(scale);
  const int guard = 64;
  std::vector<bool> nearTone(std::size_t(trace.length), false);
  double strongest = -1e9;
  int found = 0;
  for (std::size_t t = 0; t < tones.size(); ++t) {
    const Tone& tone = tones[t];
    const double position = (tone.frequency - trace.start) / trace.binSize;
    if (position < -guard || position > trace.length + guard) continue;
    // A tone just outside the trace still shows its skirt.
    const int k = static_cast<int>(std::lround(position));
    for (int j = std::max(0, k - guard); j <= std::min(trace.length - 1, k + guard); ++j)
      nearTone[std::size_t(j)] = true;
    if (position < 2 || position > trace.length - 3) continue;
    ++found;
    const double level = t < expectedLevels.size() ? expectedLevels[t] : tone.level;
    int peak = k - 2;
    for (int j = k - 2; j <= k + 2; ++j) {
      if (trace.max[std::size_t(j)] > trace.max[std::size_t(peak)]) peak = j;
    }
    EXPECT_LE(std::abs(peak - position), 1.0)
        << what << ": tone at " << tone.frequency / 1e6 << " MHz peaks at " << trace.Frequency(peak) / 1e6
        << test::TraceNearPeak(trace.max, peak, trace.start, trace.binSize);
    const double read = trace.max[std::size_t(peak)];
    const double readDb = linear ? 20.0 * std::log10(std::max(read, 1e-30) / 223.6) : read;
    EXPECT_NEAR(readDb, level, 0.5) << what << ": tone at " << tone.frequency / 1e6 << " MHz"
                                    << test::TraceNearPeak(trace.max, peak, trace.start, trace.binSize);
    strongest = std::max(strongest, level);
  }
  EXPECT_GT(found, 0) << what << ": no tone inside the trace";
  const double limit = linear ? MillivoltsOf(strongest - 30) : strongest - 30;
  int strong = 0;
  int unfilled = 0;
  for (int j = 0; j < trace.length; ++j) {
    if (trace.max[std::size_t(j)] <= (linear ? 0.0 : -199.0)) ++unfilled;
    if (!nearTone[std::size_t(j)] && trace.max[std::size_t(j)] > limit) ++strong;
  }
  EXPECT_EQ(strong, 0) << what << ": points far from every tone read within 30 dB of them";
  EXPECT_EQ(unfilled, 0) << what << ": points no step covered";
}

// The gain and attenuation the device chooses for a sweep (as the initiate does), from the
// calibration held in the simulated analyzer's flash.
std::pair<int, int> ChosenGainAttenuation(const SweepSetup& setup, double temperature) {
  Corrections40 corrections;
  EXPECT_TRUE(test::LoadSimCalibration(corrections));
  Settings40 settings;
  settings.SetCenterSpan((setup.start + setup.stop) / 2, setup.stop - setup.start);
  settings.SetLevel(setup.refLevel, setup.attenuation);
  settings.SetGain(setup.gain);
  corrections.SetOperatingPoint(temperature, settings, SweepPlan{});
  const int group = corrections.FindBand((setup.start + setup.stop) / 2);
  return {corrections.GetGainIndex(group), corrections.GetAttenuationDb(group)};
}

// Commands are posted, not awaited: what the analyzer received shows a moment later.
template <typename Read, typename Value>
bool Eventually(Read read, Value value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read() != value && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return read() == value;
}

class SweptEndToEnd : public test::SceneSimulatorTest {
 protected:
  void Open(const std::vector<Tone>& tones, const char* pace = test::kTestPaceText) {
    SceneSimulatorTest::Open(SceneText(tones), pace);
  }
};

// ---- The 1 GHz tone: windows, bandwidths, scales, rejection, reference levels ----

TEST_F(SweptEndToEnd, ToneAtOneGigahertzWithEveryWindowAndBandwidth) {
  const std::vector<Tone> scene = {{1e9, -30}};
  Open(scene);
  struct Bandwidth {
    double rbw;
    int type;
  };
  // Native 10 kHz (N 16,384), native 1.2 kHz (N 131,072, still at the full rate), native 300 kHz,
  // and two non-native widths. The tone sits on a bin of every one, so no window scallops.
  const Bandwidth bandwidths[] = {{10e3, qmNativeRbw},
                                  {1.2e3, qmNativeRbw},
                                  {300e3, qmNativeRbw},
                                  {25e3, qmNonNativeRbw},
                                  {3e3, qmNonNativeRbw}};
  const int windows[] = {qmNuttall, qmBlackman, qmHamming, qmFlatTop};
  for (const Bandwidth& bw : bandwidths) {
    for (int window : windows) {
      SweepSetup setup;
      setup.rbw = bw.rbw;
      setup.rbwType = bw.type;
      setup.window = window;
      const std::string what = "RBW " + std::to_string(bw.rbw) +
                               (bw.type == qmNativeRbw ? " native" : " non-native") + ", window " +
                               std::to_string(window);
      const Trace trace = Measure(handle_, setup);
      ASSERT_EQ(trace.status, qmNoError) << what;
      ExpectTones(trace, scene, setup.scale, what);
    }
  }
}

TEST_F(SweptEndToEnd, ScalesAndRejection) {
  const std::vector<Tone> scene = {{1e9, -30}, {1.0172e9, -40}};
  Open(scene);
  SweepSetup setup;
  setup.start = 950e6;
  setup.stop = 1050e6;
  setup.rbw = 30e3;

  struct Case {
    const char* name;
    int scale;
    bool spurReject;
    int units;
  };
  const Case cases[] = {
      {"log", qmLogScale, false, qmPowerUnits},
      {"linear (223.6 x 10^(P/20) mV)", qmLinScale, false, qmPowerUnits},
      {"log units", qmLogScale, false, qmLogUnits},
      {"voltage units, linear", qmLinScale, false, qmVoltageUnits},
      {"rejection", qmLogScale, true, qmPowerUnits},
      {"rejection, linear", qmLinScale, true, qmPowerUnits},
  };
  for (const Case& c : cases) {
    setup.scale = c.scale;
    setup.spurReject = c.spurReject;
    setup.units = c.units;
    const Trace trace = Measure(handle_, setup);
    ASSERT_EQ(trace.status, qmNoError) << c.name;
    ExpectTones(trace, scene, setup.scale, c.name);
  }

  // Full scale: no RF correction, so a tone reads its level less the front end's calibration value
  // at the chosen gain and attenuation (the simulator's own table), in dB or as millivolts.
  for (int scale : {qmLogFullScale, qmLinFullScale}) {
    setup.scale = scale;
    setup.spurReject = false;
    setup.units = qmPowerUnits;
    const Trace trace = Measure(handle_, setup);
    ASSERT_EQ(trace.status, qmNoError);
    float temperature = 0;
    qmQueryDiagnostics(handle_, &temperature, nullptr, nullptr, nullptr, nullptr);
    const auto [gain, attenuation] = ChosenGainAttenuation(setup, temperature);
    const sim::SimCalibration* calibration = SimRegistry::Instance().Device(0)->Calibration();
    ASSERT_NE(calibration, nullptr);
    std::vector<double> expected;
    for (const Tone& tone : scene) {
      expected.push_back(tone.level -
                         calibration->RfCorrectionDb(0, gain, attenuation / 10, tone.frequency, temperature));
    }
    ExpectTones(trace, scene, scale, scale == qmLogFullScale ? "log full scale" : "linear full scale",
                expected);
  }
}

TEST_F(SweptEndToEnd, ReferenceLevelChangesGainAndAttenuationNotTheReading) {
  const std::vector<Tone> scene = {{1e9, -30}};
  Open(scene);
  std::set<std::pair<int, int>> settingsSeen;
  for (double refLevel : {-40.0, -30.0, -20.0, -10.0, 0.0, 10.0, 20.0}) {
    SweepSetup setup;
    setup.refLevel = refLevel;
    const std::string what = "reference level " + std::to_string(refLevel);
    const Trace trace = Measure(handle_, setup);
    ASSERT_EQ(trace.status, qmNoError) << what;
    ExpectTones(trace, scene, setup.scale, what);
    settingsSeen.insert(ChosenGainAttenuation(setup, 35.0));
  }
  // The readings agree although the front end was set differently.
  EXPECT_GE(settingsSeen.size(), 3u);
}

TEST_F(SweptEndToEnd, ToneAboveFullScaleWarnsOfAdcOverflow) {
  const std::vector<Tone> scene = {{1e9, 0}};
  Open(scene);
  SweepSetup setup;
  setup.refLevel = -40;  // the most sensitive setting: full scale lies near -20 dBm
  Trace trace = Measure(handle_, setup, 1);
  EXPECT_EQ(trace.status, qmAdcOverflowWarn);
  // Reported once per overflow: a sweep set for the tone's level reads it without a warning.
  setup.refLevel = 10;
  trace = Measure(handle_, setup);
  EXPECT_EQ(trace.status, qmNoError);
  ExpectTones(trace, scene, setup.scale, "0 dBm at reference level +10");
}

// ---- Tones at band, step and spur positions; the lowest start; the full span ----

TEST_F(SweptEndToEnd, TonesAtBandStepAndSpurPositions) {
  Open(kBoundaryScene);
  struct Case {
    double center, span;
  };
  const Case cases[] = {
      {1.2e9, 20e6},  {1.2e9, 60e6},  {1.99e9, 20e6}, {1.99e9, 60e6},   {3.15e9, 20e6}, {3.15e9, 60e6},
      {4.81e9, 20e6}, {4.81e9, 60e6}, {40e6, 20e6},   {2.24e9, 20e6},   {2.2e9, 100e6}, {3.08e9, 20e6},
      {4.6e9, 20e6},  {5.32e9, 20e6}, {5.6e9, 60e6},  {6.1234e9, 20e6},
  };
  for (const Case& c : cases) {
    for (bool reject : {false, true}) {
      SweepSetup setup;
      setup.start = c.center - c.span / 2;
      setup.stop = c.center + c.span / 2;
      setup.rbw = 30e3;
      setup.spurReject = reject;
      const std::string what = std::to_string(c.center / 1e6) + " MHz, span " + std::to_string(c.span / 1e6) +
                               (reject ? " MHz, rejection" : " MHz");
      const Trace trace = Measure(handle_, setup);
      ASSERT_EQ(trace.status, qmNoError) << what;
      ExpectTones(trace, kBoundaryScene, setup.scale, what);
    }
  }
}

TEST_F(SweptEndToEnd, SweepFromNineKilohertz) {
  Open(kBoundaryScene);
  for (bool reject : {false, true}) {
    SweepSetup setup;
    setup.start = 9e3;
    setup.stop = 60e6;
    setup.rbw = 30e3;
    setup.spurReject = reject;
    const Trace trace = Measure(handle_, setup);
    ASSERT_EQ(trace.status, qmNoError);
    EXPECT_NEAR(trace.start, 9e3, trace.binSize);
    ExpectTones(trace, kBoundaryScene, setup.scale, reject ? "9 kHz start, rejection" : "9 kHz start");
  }
}

TEST_F(SweptEndToEnd, FullSpan) {
  Open(kBoundaryScene);
  SweepSetup setup;
  setup.start = 9e3;
  setup.stop = 6.4e9;
  setup.rbw = 300e3;
  const Trace trace = Measure(handle_, setup);
  ASSERT_EQ(trace.status, qmNoError);
  ExpectTones(trace, kBoundaryScene, setup.scale, "full span");
}

// ---- Self-calibration and temperature ----

TEST_F(SweptEndToEnd, SelfCalibrationFollowsAShiftedIfPassband) {
  // The passband moved 4.5 MHz either way: the self-calibration re-centres the bins each step keeps
  // (by 1.25 MHz) and its flatness lifts what the passband's edge takes away, up to about 22 dB for
  // the tones 8.6 MHz from a step's centre on the side the passband left.
  const std::vector<Tone> scene = {
      {1e9, -30}, {0.9914e9, -30}, {1.0086e9, -30}, {1.0111e9, -30}, {0.9889e9, -30}};
  Open(scene);
  for (double shift : {4.5e6, -4.5e6}) {
    SimRegistry::Instance().Device(0)->SetIfShift(shift);
    ASSERT_EQ(qmSelfCal(handle_), qmNoError);
    for (double span : {20e6, 40e6}) {
      SweepSetup setup;
      setup.start = 1e9 - span / 2;
      setup.stop = 1e9 + span / 2;
      const std::string what =
          "IF shifted " + std::to_string(shift / 1e6) + " MHz, span " + std::to_string(span / 1e6);
      const Trace trace = Measure(handle_, setup);
      ASSERT_EQ(trace.status, qmNoError) << what;
      ExpectTones(trace, scene, setup.scale, what);
    }
  }
  SimRegistry::Instance().Device(0)->SetIfShift(0);
}

TEST_F(SweptEndToEnd, TemperatureDependentTablesAtThreeTemperatures) {
  const std::vector<Tone> scene = {{1e9, -30}, {3.5e9, -30}};
  ASSERT_NO_FATAL_FAILURE(SelectSimulator(scene));
  sim::SimConfig config;
  config.pace = test::kTestPace;
  config.temperature = 20;
  config.calibration.variant = sim::CalibrationVariant::TemperatureDependent;
  const sim::SceneParseResult parsed = sim::ParseScene(SceneText(scene), "test");
  ASSERT_TRUE(parsed.scene);
  SimRegistry::Instance().UseDevices({config}, std::make_shared<sim::Scene>(*parsed.scene));
  ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);

  for (double temperature : {20.0, 45.0, 80.0}) {
    SimRegistry::Instance().Device(0)->SetTemperature(temperature);
    for (double center : {1e9, 3.5e9}) {
      SweepSetup setup;
      setup.start = center - 10e6;
      setup.stop = center + 10e6;
      // The first sweeps report the new temperature; the next initiate corrects for it.
      Trace trace = Measure(handle_, setup, 8);
      ASSERT_GE(trace.status, 0);
      float reported = 0;
      qmQueryDiagnostics(handle_, &reported, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NEAR(reported, temperature, 0.1);
      trace = Measure(handle_, setup);
      ASSERT_EQ(trace.status, qmNoError);
      ExpectTones(trace, scene, setup.scale, std::to_string(temperature) + " degrees C");
    }
  }
}

// ---- Open, calibration and the device's commands ----

TEST_F(SweptEndToEnd, OpenCalibratesAndSetsTheIoByte) {
  Open({{1e9, -30}});
  const std::shared_ptr<sim::SimDevice> analyzer = SimRegistry::Instance().Device(0);
  int type = 0;
  int serial = 0;
  EXPECT_EQ(qmGetDeviceType(handle_, &type), qmNoError);
  EXPECT_EQ(type, qmDeviceQM40);
  EXPECT_EQ(qmGetSerialNumber(handle_, &serial), qmNoError);
  EXPECT_EQ(serial, 40000001);
  EXPECT_EQ(analyzer->IoByte(), 0u);

  // A new IO byte goes out once; the same masks again send nothing.
  EXPECT_EQ(qmConfigureIO(handle_, qmPortOneExtRefSine, qmPortTwoTrigInRising), qmNoError);
  const auto ioByte = [&] { return analyzer->IoByte(); };
  const auto commands = [&] { return analyzer->CommandsReceived(); };
  EXPECT_TRUE(Eventually(ioByte, unsigned(qmPortOneExtRefSine) | unsigned(qmPortTwoTrigInRising)));
  const uint64_t received = analyzer->CommandsReceived();
  EXPECT_EQ(qmConfigureIO(handle_, qmPortOneExtRefSine, qmPortTwoTrigInRising), qmNoError);
  EXPECT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoOff), qmNoError);
  EXPECT_TRUE(Eventually(ioByte, 0u));
  EXPECT_EQ(analyzer->CommandsReceived(), received + 1);

  // The IO byte rides in every step record; sweeps still read right with trigger input bits set.
  EXPECT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInFalling), qmNoError);
  const Trace trace = Measure(handle_, SweepSetup{});
  ASSERT_EQ(trace.status, qmNoError);
  ExpectTones(trace, {{1e9, -30}}, qmLogScale, "IO byte 0x60");

  // Preset goes out while idle and is refused while a sweep is configured.
  EXPECT_EQ(qmPreset(handle_), qmDeviceNotIdleErr);
  EXPECT_EQ(qmAbort(handle_), qmNoError);
  const uint64_t beforePreset = analyzer->CommandsReceived();
  EXPECT_EQ(qmPreset(handle_), qmNoError);
  EXPECT_TRUE(Eventually(commands, beforePreset + 1));
}

TEST_F(SweptEndToEnd, AnalyzerWithoutValidCalibrationOpensButDoesNotMeasure) {
  const std::vector<Tone> scene = {{1e9, -30}};
  ASSERT_NO_FATAL_FAILURE(SelectSimulator(scene));
  struct Case {
    sim::CalibrationVariant variant;
    int serial;
  };
  const Case cases[] = {
      {sim::CalibrationVariant::BlankSerial, 0},
      {sim::CalibrationVariant::BrokenChecksum, 40000001},
      {sim::CalibrationVariant::BlankTables, 40000001},
  };
  for (const Case& c : cases) {
    sim::SimConfig config;
    config.pace = test::kTestPace;
    config.calibration.variant = c.variant;
    SimRegistry::Instance().UseDevices({config});
    ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);
    int serial = -1;
    EXPECT_EQ(qmGetSerialNumber(handle_, &serial), qmNoError);
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(qmInitiate(handle_, qmSweeping, 0), qmInvalidDeviceErr);
    // Everything else still answers, the flash among it (to write a new calibration).
    std::vector<unsigned char> page(65536);
    EXPECT_EQ(qmReadFlash(handle_, 8, page.data()), qmNoError);
    EXPECT_EQ(qmCloseDevice(handle_), qmNoError);
    handle_ = -1;
  }
}

TEST_F(SweptEndToEnd, SilentAnalyzerIsNotOpened) {
  ASSERT_NO_FATAL_FAILURE(SelectSimulator({{1e9, -30}}));
  const std::shared_ptr<sim::SimDevice> analyzer = SimRegistry::Instance().Device(0);
  sim::SimFaults faults;
  faults.stopAnswering = true;
  analyzer->InjectFaults(faults);
  EXPECT_EQ(qmOpenDevice(&handle_), qmDeviceNotOpenErr);
  EXPECT_EQ(handle_, -1);
  // Once it answers again it opens (the failed open released it).
  analyzer->InjectFaults(sim::SimFaults{});
  ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);
  const Trace trace = Measure(handle_, SweepSetup{});
  ASSERT_EQ(trace.status, qmNoError);
  ExpectTones(trace, {{1e9, -30}}, qmLogScale, "after a silent open");
}

// ---- Ending a fetch from another thread ----

class FetchInterrupted : public SweptEndToEnd, public ::testing::WithParamInterface<bool> {};

// A slow analyzer (each pair takes 20 times as long as on the hardware, still well inside the link's
// wait for one transfer) and a long sweep: the fetch is still waiting for pairs when another thread
// aborts or closes.
TEST_P(FetchInterrupted, FetchEndsAtOnceAndCleanly) {
  const bool close = GetParam();
  Open({{1e9, -30}});
  const std::shared_ptr<sim::SimDevice> analyzer = SimRegistry::Instance().Device(0);
  analyzer->SetPace(20);
  SweepSetup setup;
  setup.sweepTime = 0.1;  // about 27 pairs, 2 s at this pace
  ASSERT_EQ(Configure(handle_, setup), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmSweeping, 0), qmNoError);
  int length = 0;
  double binSize = 0, start = 0;
  ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
  std::vector<double> mn(static_cast<std::size_t>(length)), mx(static_cast<std::size_t>(length));

  const uint64_t before = analyzer->PairsDelivered();
  std::atomic<int> fetched{1000};
  std::atomic<uint64_t> pairsAtReturn{0};
  std::thread fetcher([&] {
    fetched = qmFetchTrace(handle_, length, mn.data(), mx.data());
    pairsAtReturn = analyzer->PairsDelivered();
  });
  // Wait (bounded) until the sweep is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (analyzer->PairsDelivered() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(analyzer->PairsDelivered(), before);
  if (close) {
    EXPECT_EQ(qmCloseDevice(handle_), qmNoError);
  } else {
    EXPECT_EQ(qmAbort(handle_), qmNoError);
  }
  fetcher.join();
  EXPECT_EQ(fetched.load(), int(qmDeviceNotConfiguredErr));
  // The fetch ended with the sweep unfinished.
  EXPECT_LT(pairsAtReturn.load(), before + 24);

  if (close) {
    handle_ = -1;
    EXPECT_EQ(qmFetchTrace(0, length, mn.data(), mx.data()), qmDeviceNotOpenErr);
    // The analyzer was released and opens again.
    analyzer->SetPace(test::kTestPace);
    ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);
  } else {
    EXPECT_EQ(qmFetchTrace(handle_, length, mn.data(), mx.data()), qmDeviceNotConfiguredErr);
    analyzer->SetPace(test::kTestPace);
  }
  // Either way the next acquisition reads right.
  const Trace trace = Measure(handle_, SweepSetup{});
  ASSERT_EQ(trace.status, qmNoError);
  ExpectTones(trace, {{1e9, -30}}, qmLogScale, close ? "after close and open" : "after abort");
}

INSTANTIATE_TEST_SUITE_P(AbortOrClose, FetchInterrupted, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Close") : std::string("Abort");
                         });

// ---- The self-calibration's arithmetic ----

TEST(IfSelfCalibration, EdgesGiveThePassbandOffset) {
  std::array<double, kIfFlatnessPoints> points{};
  points.fill(-7.0);
  // Mean of the central points is -7 dB; edges 40 and 540 (the first points more than 2 dB down).
  for (int k = 0; k <= 40; ++k) points[std::size_t(k)] = -10.0;
  for (int k = 540; k < kIfFlatnessPoints; ++k) points[std::size_t(k)] = -9.5;
  EXPECT_DOUBLE_EQ(Device40::FlattenIfResponse(points), 0.00390625);
  EXPECT_DOUBLE_EQ(points[300], 0.0);
  EXPECT_DOUBLE_EQ(points[0], -3.0);

  // No point 2 dB down near either end: edges 0 and 576, no offset.
  points.fill(1.0);
  points[0] = -5.0;  // point 0 is never looked at
  EXPECT_DOUBLE_EQ(Device40::FlattenIfResponse(points), 0.0);
  EXPECT_DOUBLE_EQ(points[100], 0.0);
}

}  // namespace
}  // namespace qm
