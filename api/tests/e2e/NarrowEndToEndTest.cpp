// Narrow spans through the exported interface against the simulated first-model analyzer: spans
// below 499 kHz (and 25.1 kHz) sweep through the decimating engine (D = 16, 256), and a tone reads
// its frequency and level there as it does at the full rate: at the span centre, off it, near the
// span edges, with and without spur rejection, and after the analyzer sat idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "corrections/Corrections.h"
#include "device/Device.h"
#include "engines/NarrowSweepEngine.h"
#include "engines/SweepEngine.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

using sim::SimRegistry;

struct Tone {
  double frequency;  // Hz, whole 50 Hz: the simulator renders it exactly
  double level;      // dBm
};

std::shared_ptr<sim::Scene> SceneOf(const std::vector<Tone>& tones) {
  auto scene = std::make_shared<sim::Scene>();
  for (const Tone& t : tones) scene->components.push_back({sim::ComponentKind::Cw, t.frequency, t.level});
  return scene;
}

struct Trace {
  int decimation = 0;  // of the engine the sweep ran through: 1 for the full-rate engine
  double start = 0;
  double binSize = 0;
  std::vector<double> max;
};

struct Reading {
  double frequency = 0;
  double level = -1e9;
};

// The largest point within `halfWidth` Hz of `frequency`.
Reading PeakNear(const Trace& trace, double frequency, double halfWidth) {
  Reading r;
  for (std::size_t i = 0; i < trace.max.size(); ++i) {
    const double f = trace.start + double(i) * trace.binSize;
    if (std::fabs(f - frequency) > halfWidth || trace.max[i] <= r.level) continue;
    r = {f, trace.max[i]};
  }
  return r;
}

// Under ThreadSanitizer the decimating worker mixes a packet many times slower than the checked
// build's usual pace allows: at an eighth of the hardware's rate a D = 256 sweep with a busy neighbour
// fills the engine's ring and holds the USB thread on nearly every pair, and a worker descheduled
// then rightly costs packets. At a 32nd the worker keeps up there as it does at full speed elsewhere.
#if defined(QM_THREAD_CHECKED)
constexpr double kNarrowPace = 32.0;
#else
constexpr double kNarrowPace = test::kTestPace;
#endif

class NarrowEndToEnd : public ::testing::Test {
 protected:
  void Open(const std::vector<Tone>& tones) {
    sim::SimConfig config;
    config.pace = kNarrowPace;
    SimRegistry::Instance().UseDevices({config}, SceneOf(tones));
    ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) qmCloseDevice(handle_);
    SimRegistry::Instance().UseEnvironment();
  }

  void Initiate(double center, double span, double rbw, int rejection, int scale = qmLogScale) {
    ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, scale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, center, span), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    ASSERT_EQ(qmConfigureSweepCoupling(handle_, rbw, rbw, 0.001, rbwType_, rejection), qmNoError);
    ASSERT_EQ(qmConfigureWindow(handle_, qmFlatTop), qmNoError);
    ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
    ASSERT_EQ(qmInitiate(handle_, qmSweeping, 0), qmNoError);
  }

  void Fetch(Trace& trace) {
    int length = 0;
    ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &trace.binSize, &trace.start), qmNoError);
    ASSERT_GT(length, 0);
    trace.max.assign(std::size_t(length), 0.0);
    std::vector<double> min(static_cast<std::size_t>(length));
    ASSERT_EQ(qmFetchTrace(handle_, length, min.data(), trace.max.data()), qmNoError);
    // Which engine ran: the planner alone decides, and a wrong choice would pass unseen.
    const auto device = Devices().Get(handle_);
    ASSERT_NE(device, nullptr);
    const auto engine = device->CurrentEngine();
    if (const auto* narrow = dynamic_cast<const NarrowSweepEngine*>(engine.get())) {
      trace.decimation = narrow->Decimation();
    } else if (dynamic_cast<const SweepEngine*>(engine.get()) != nullptr) {
      trace.decimation = 1;
    }
  }

  void Sweep(double center, double span, double rbw, int rejection, Trace& trace, int scale = qmLogScale) {
    ASSERT_NO_FATAL_FAILURE(Initiate(center, span, rbw, rejection, scale));
    ASSERT_NO_FATAL_FAILURE(Fetch(trace));
  }

  int handle_ = -1;
  bool opened_ = false;
  int rbwType_ = qmNativeRbw;
};

// Rows of the native RBW table: 616 Hz (bins of 305 Hz) is decimated by 16 in spans below 499 kHz;
// 38.5 Hz (bins of 19 Hz) by 256 in spans below 25.1 kHz.
constexpr double kRbwD16 = 616.4550781;
constexpr double kRbwD256 = 38.52844238;

// One tone, the same RBW: a 1 MHz span reads it at the full rate, a 400 kHz span through D = 16;
// and a 20 kHz span with its finer RBW through D = 256. All agree, with native RBWs and with
// non-native ones (whose windows the decimated FFTs must size in the same bins).
TEST_F(NarrowEndToEnd, ToneReadsTheSameLevelAtTheFullRateAndDecimated) {
  const double tone = 1000.0123e6;
  ASSERT_NO_FATAL_FAILURE(Open({{tone, -30}}));
  struct Case {
    double span, rbw;
    int rbwType, decimation;
  };
  const Case cases[] = {{1e6, kRbwD16, qmNativeRbw, 1},
                        {400e3, kRbwD16, qmNativeRbw, 16},
                        {20e3, kRbwD256, qmNativeRbw, 256},
                        {400e3, 500, qmNonNativeRbw, 16},
                        {20e3, 40, qmNonNativeRbw, 256}};
  double reference = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "D = " << c.decimation << ", RBW " << c.rbw);
    rbwType_ = c.rbwType;
    Trace trace;
    ASSERT_NO_FATAL_FAILURE(Sweep(tone, c.span, c.rbw, qmNoSpurReject, trace));
    EXPECT_EQ(trace.decimation, c.decimation);
    const Reading r = PeakNear(trace, tone, c.span / 2);
    EXPECT_NEAR(r.frequency, tone, 1.01 * trace.binSize);
    EXPECT_NEAR(r.level, -30.0, 0.5);
    if (c.decimation == 1) reference = r.level;
    EXPECT_NEAR(r.level, reference, 0.3);
  }
}

// Tones off the span centre, out to near the span edges, land at their points and read their
// levels, with spur rejection off and on (rejection adds a second step tuned 400 kHz higher with
// its LO 400 kHz lower: a tone must come out of both at the same point, or the minimum loses it),
// in log and in linear scale. The centres lie off the 1 kHz LO grid and off the 400 kHz tuning grid.
struct OffCentreCase {
  const char* name;
  double center, span, rbw;
  int decimation;
  std::vector<double> offsets;  // Hz from the centre, whole 50 Hz
};

void PrintTo(const OffCentreCase& c, std::ostream* os) {
  *os << c.name;
}

class NarrowOffCentre : public NarrowEndToEnd, public ::testing::WithParamInterface<OffCentreCase> {};

TEST_P(NarrowOffCentre, TonesLandAtTheirPointsWithAndWithoutRejection) {
  const OffCentreCase& c = GetParam();
  std::vector<Tone> tones;
  for (std::size_t i = 0; i < c.offsets.size(); ++i)
    tones.push_back({c.center + c.offsets[i], -25.0 - 5.0 * double(i)});
  ASSERT_NO_FATAL_FAILURE(Open(tones));
  // Each tone is looked for within 0.4 of the smallest spacing between tones.
  double window = c.span;
  for (const double a : c.offsets)
    for (const double b : c.offsets)
      if (a != b) window = std::min(window, 0.4 * std::fabs(a - b));
  struct Run {
    const char* name;
    int rejection, scale;
  };
  const Run runs[] = {{"log", qmNoSpurReject, qmLogScale},
                      {"log, rejection", qmSpurReject, qmLogScale},
                      {"linear, rejection", qmSpurReject, qmLinScale}};
  std::vector<double> plain;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    Trace trace;
    ASSERT_NO_FATAL_FAILURE(Sweep(c.center, c.span, c.rbw, run.rejection, trace, run.scale));
    EXPECT_EQ(trace.decimation, c.decimation);
    for (std::size_t i = 0; i < tones.size(); ++i) {
      SCOPED_TRACE(c.offsets[i]);
      Reading r = PeakNear(trace, tones[i].frequency, window);
      // Linear traces are in millivolts (rms, 50 ohms).
      if (run.scale == qmLinScale) r.level = 20.0 * std::log10(r.level) - 46.9897;
      const double predicted = std::round((tones[i].frequency - trace.start) / trace.binSize);
      EXPECT_NEAR((r.frequency - trace.start) / trace.binSize, predicted, 1.01);
      EXPECT_NEAR(r.level, tones[i].level, 0.5);
      if (plain.size() < tones.size()) {
        plain.push_back(r.level);
      } else {
        EXPECT_NEAR(r.level, plain[i], 0.3);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, NarrowOffCentre,
    ::testing::Values(
        // LO 1000.250 MHz, tuned 1000.4 MHz: the span sits 150 kHz below the step's centre.
        OffCentreCase{"D16", 1000.2503e6, 490e3, kRbwD16, 16, {100e3, -100e3, 235e3, -235e3}},
        OffCentreCase{"D16Low", 1.2003e6, 400e3, kRbwD16, 16, {100e3, -100e3, 180e3, -180e3}},
        OffCentreCase{"D256Low", 0.3003e6, 20e3, kRbwD256, 256, {4e3, -4e3, 9e3, -9e3}},
        OffCentreCase{"D256", 2400.1234e6, 24e3, kRbwD256, 256, {4e3, -4e3, 11e3, -11e3}}),
    [](const ::testing::TestParamInfo<OffCentreCase>& info) { return info.param.name; });

// The IF flatness that the self-calibration measured is corrected where the span really sits in the
// IF: a narrow span lies up to 200 kHz off its step's centre (its LO makes up the difference). With
// a flatness that rises 1 dB per 100 kHz, a tone 249.7 kHz below the step's centre must read 2.497
// dB higher than with a flat one, not what a tone at the span's offset from the LO would get.
TEST_F(NarrowEndToEnd, IfFlatnessIsCorrectedWhereTheSpanSitsInTheIf) {
  const double center = 1000.2503e6;  // tuned to 1000.4 MHz, LO 150 kHz below the IF centre
  const double tone = center - 100e3;
  const double ifOffset = tone - 1000.4e6;
  ASSERT_NO_FATAL_FAILURE(Open({{tone, -30}}));
  const auto device = Devices().Get(handle_);
  ASSERT_NE(device, nullptr);
  std::vector<double> flatness(kIfFlatnessPoints, 0.0);
  double level[2];
  for (int ramp = 0; ramp < 2; ++ramp) {
    // Point k lies -11.25 MHz + k x 39,062.5 Hz from the IF centre.
    for (int k = 0; k < kIfFlatnessPoints; ++k)
      flatness[std::size_t(k)] = ramp * (-11.25e6 + k * 39062.5) / 100e3;
    device->corrections->SetIfFlatness(flatness.data());
    Trace trace;
    ASSERT_NO_FATAL_FAILURE(Sweep(center, 400e3, kRbwD16, qmNoSpurReject, trace));
    ASSERT_EQ(trace.decimation, 16);
    level[ramp] = PeakNear(trace, tone, 20e3).level;
  }
  EXPECT_NEAR(level[1] - level[0], -ifOffset / 100e3, 0.05);
}

// After the analyzer sat idle for longer than several of the engine's internal time-outs, the next
// fetch shows the scene as it is now, not a sweep left over from before.
TEST_F(NarrowEndToEnd, FetchAfterIdleShowsTheCurrentScene) {
  const double center = 1500.0e6;
  const Tone before{center - 50e3, -30};
  const Tone after{center + 80e3, -35};
  ASSERT_NO_FATAL_FAILURE(Open({before}));
  Trace trace;
  ASSERT_NO_FATAL_FAILURE(Sweep(center, 400e3, kRbwD16, qmNoSpurReject, trace));
  ASSERT_NEAR(PeakNear(trace, before.frequency, 20e3).level, before.level, 0.5);

  SimRegistry::Instance().Device(0)->SetScene(SceneOf({after}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_NO_FATAL_FAILURE(Fetch(trace));
  EXPECT_LT(PeakNear(trace, before.frequency, 20e3).level, -100.0);
  EXPECT_NEAR(PeakNear(trace, after.frequency, 20e3).level, after.level, 0.5);
}

// A worker that falls a whole ring behind (descheduled on a busy host) makes the engine drop packets
// of the sweep while the analyzer's stream still comes in whole. The fetch takes the sweep again and
// delivers the tone as it is, not a damaged trace; the damaged sweep is counted, never passed on.
TEST_F(NarrowEndToEnd, ASweepTheWorkerFellBehindOnIsTakenAgain) {
  const double tone = 1000.0123e6;
  ASSERT_NO_FATAL_FAILURE(Open({{tone, -30}}));
  // D = 256 with a sweep longer than the engine's ring.
  ASSERT_NO_FATAL_FAILURE(Initiate(tone, 20e3, kRbwD256, qmNoSpurReject));
  const auto device = Devices().Get(handle_);
  ASSERT_NE(device, nullptr);
  const auto engine = std::dynamic_pointer_cast<NarrowSweepEngine>(device->CurrentEngine());
  ASSERT_NE(engine, nullptr);
  ASSERT_GT(device->plan.packetsPerStep, NarrowSweepEngine::kRingSlots);

  Trace trace;
  int length = 0;
  ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &trace.binSize, &trace.start), qmNoError);
  trace.max.assign(std::size_t(length), 0.0);
  std::vector<double> min(static_cast<std::size_t>(length));
  engine->HoldWorkerForTest(true);
  auto fetched = std::async(std::launch::async,
                            [&] { return qmFetchTrace(handle_, length, min.data(), trace.max.data()); });
  // Wait until the writer has given up on packets of the first take (bounded: a hang fails below).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (engine->LostPackets() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::int64_t lost = engine->LostPackets();
  engine->HoldWorkerForTest(false);
  ASSERT_GT(lost, 0);
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const qmStatus status = fetched.get();
  // The damaged sweep was taken again, not delivered.
  EXPECT_GE(engine->SweepsDone(), 2);
  EXPECT_GE(engine->DamagedSweeps(), 1);
  // Whole unless every take lost packets (a host too slow for all of them), and then said so.
  const bool whole = engine->DamagedSweeps() < engine->SweepsDone();
  EXPECT_EQ(status, whole ? qmNoError : qmPacketFramingErr);
  if (whole) {
    const Reading r = PeakNear(trace, tone, 10e3);
    EXPECT_NEAR(r.frequency, tone, 1.01 * trace.binSize);
    EXPECT_NEAR(r.level, -30.0, 0.5);
  }
}

}  // namespace
}  // namespace qm
