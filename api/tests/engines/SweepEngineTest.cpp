#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <numbers>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "engines/SweepEngine.h"
#include "settings/Settings.h"
#include "support/DeviceTestSupport.h"

namespace qm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kN = 1024;       // FFT size of the test sweeps
constexpr int kQ = kN / 4;     // bins per step
constexpr int kHalf = kN / 8;  // half a step
// A tone of half full scale: bin power 0.0625.
constexpr double kHalfScale = 0.5;
constexpr double kHalfScaleDb = -12.0412;
// Three tones of 0.3 never clip: each reads 20 log10(0.15).
constexpr double kQuiet = 0.3;
constexpr double kQuietDb = -16.4782;

// One tone in a step: at kept bin `bin` (FFT bin N/8 + bin), `amplitude` of full scale.
struct StepTone {
  int bin;
  double amplitude = kHalfScale;
};
using SweepScene = std::map<int, std::vector<StepTone>>;  // step index -> its tones

struct Fixture {
  Settings40 settings;
  SweepPlan plan;

  explicit Fixture(int stepCount, int packetsPerStep = 1, bool logScale = true) {
    settings.rbwType = qmNativeRbw;
    settings.window = qmNuttall;
    settings.vbw = 1e9;  // no video filter
    settings.procUnits = qmLogUnits;
    settings.detector = qmMinMax;
    settings.logScale = logScale;
    plan.fftSize = kN;
    plan.stepCount = stepCount;
    plan.packetsPerStep = packetsPerStep;
    plan.samplesPerStep = packetsPerStep * kPacketSamples;
    plan.binOffset = 0;
  }
};

// The pairs of one sweep: every step holds its tones, time-ordered packets as the dispatch unpacks
// them.
std::vector<std::vector<int16_t>> SweepPairs(const SweepPlan& plan, const SweepScene& scene) {
  const int64_t stepSamples = plan.samplesPerStep;
  const int64_t total = stepSamples * plan.stepCount;
  std::vector<int16_t> all(static_cast<std::size_t>(total), 0);
  for (const auto& [step, tones] : scene) {
    for (int64_t i = 0; i < stepSamples; ++i) {
      double v = 0;
      for (const StepTone& t : tones) v += t.amplitude * std::cos(2 * kPi * (kN / 8 + t.bin) * i / kN + 0.2);
      all[static_cast<std::size_t>(step * stepSamples + i)] =
          static_cast<int16_t>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
    }
  }
  std::vector<std::vector<int16_t>> pairs;
  for (int64_t at = 0; at < total; at += kPairSamples) {
    std::vector<int16_t> pair(kPairSamples, 0);
    std::copy_n(all.begin() + at, std::min<int64_t>(kPairSamples, total - at), pair.begin());
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

void Push(SweepEngine& engine, const std::vector<std::vector<int16_t>>& pairs) {
  for (const auto& pair : pairs) engine.PushSamples(pair.data());
}

struct Trace {
  std::vector<double> min, max;
  qmStatus status = qmNoError;
};

Trace Fetch(SweepEngine& engine, TraceRequest req) {
  Trace t;
  t.min.assign(req.traceLength, 12345.0);
  t.max.assign(req.traceLength, 12345.0);
  req.arraySize = req.traceLength;
  req.min = t.min.data();
  req.max = t.max.data();
  t.status = engine.FetchTrace(req);
  return t;
}

TraceRequest Request(int startBin, int traceLength) {
  TraceRequest req;
  req.startBin = startBin;
  req.traceLength = traceLength;
  return req;
}

// A peak of `db` at output point `at`: the point itself, well above its neighbours' skirts.
void ExpectPeak(const std::vector<double>& trace, int at, double db, const char* what) {
  ASSERT_GE(at, 0) << what;
  ASSERT_LT(at, static_cast<int>(trace.size())) << what;
  EXPECT_NEAR(trace[at], db, 0.02) << what << " at " << at;
  if (at >= 4) {
    EXPECT_LT(trace[at - 4], db - 40) << what << " at " << at;
  }
  if (at + 4 < static_cast<int>(trace.size())) {
    EXPECT_LT(trace[at + 4], db - 40) << what << " at " << at;
  }
}

void ExpectNoPeakNear(const std::vector<double>& trace, int at, const char* what) {
  for (int k = std::max(0, at - 2); k <= std::min<int>(trace.size() - 1, at + 2); ++k) {
    EXPECT_LT(trace[k], -60.0) << what << " at " << k;
  }
}

// Each step's tone lands where the step grid puts it: step r covers output points r x N/4 - startBin
// onwards. The first step contributes N/4 - startBin points, the last only what remains, and the
// correction table is added step by step.
TEST(SweepEngine, StitchesStepsWithStartBinAndCorrections) {
  Fixture f(16);
  SweepEngine engine(f.settings, f.plan);
  SweepScene scene;
  for (int r = 0; r < 16; ++r) scene[r] = {{10 + 13 * r}};
  std::vector<double> table(16 * kQ);
  for (int r = 0; r < 16; ++r) std::fill_n(table.begin() + r * kQ, kQ, 0.5 * r);

  const int startBin = 100;
  const int length = 15 * kQ + 40 - startBin;  // ends 40 points into the last step
  TraceRequest req = Request(startBin, length);
  req.corrections = table.data();
  req.correctionLength = static_cast<int64_t>(table.size());
  Push(engine, SweepPairs(f.plan, scene));
  const Trace t = Fetch(engine, req);
  ASSERT_EQ(t.status, qmNoError);
  for (int r = 0; r < 16; ++r) {
    const int at = r * kQ + 10 + 13 * r - startBin;
    if (at < 0 || at >= length) {
      continue;  // step 0's tone lies before the trace, the last one after it
    }
    ExpectPeak(t.max, at, kHalfScaleDb + 0.5 * r, "max");
    ExpectPeak(t.min, at, kHalfScaleDb + 0.5 * r, "min");
  }
  for (double v : t.max) ASSERT_NE(v, 12345.0);
}

// Each fetch consumes exactly one sweep, also when the trace is covered before the last steps
// arrive: the next fetch then starts with the next sweep's first step.
TEST(SweepEngine, EveryFetchConsumesExactlyOneSweep) {
  Fixture f(32);  // two pairs per sweep; the trace lies in the first 8 steps
  SweepEngine engine(f.settings, f.plan);
  const TraceRequest req = Request(0, 8 * kQ);
  for (int sweep = 0; sweep < 3; ++sweep) {
    SweepScene scene;
    for (int r = 0; r < 32; ++r) scene[r] = {{20 + 7 * sweep + r}};
    const auto pairs = SweepPairs(f.plan, scene);
    ASSERT_EQ(pairs.size(), 2u);
    engine.PrepareAcquisition();
    engine.PushSamples(pairs[0].data());
    auto fetched = std::async(std::launch::async, [&] { return Fetch(engine, req); });
    // The trailing steps come later; the fetch waits for them instead of leaving them to the next.
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    engine.PushSamples(pairs[1].data());
    const Trace t = fetched.get();
    ASSERT_EQ(t.status, qmNoError);
    for (int r = 0; r < 8; ++r) ExpectPeak(t.max, r * kQ + 20 + 7 * sweep + r, kHalfScaleDb, "sweep");
  }
}

// A plan whose steps end before the trace does: the rest is filled at once (-200 dB, or 0 on a
// linear scale), never waited for; a start bin before the first step is filled likewise.
TEST(SweepEngine, ShortfallOfBinsIsFilledNotWaitedFor) {
  for (bool logScale : {true, false}) {
    Fixture f(16, 1, logScale);
    SweepEngine engine(f.settings, f.plan);
    SweepScene scene;
    for (int r = 0; r < 16; ++r) scene[r] = {{50}};
    Push(engine, SweepPairs(f.plan, scene));
    const int length = 16 * kQ + 300;
    const Trace t = Fetch(engine, Request(-20, length));
    ASSERT_EQ(t.status, qmNoError);
    const double uncovered = logScale ? SweepEngine::kUncoveredDb : SweepEngine::kUncoveredLinear;
    for (int k = 0; k < 20; ++k) EXPECT_EQ(t.max[k], uncovered);
    for (int k = 16 * kQ + 20; k < length; ++k) ASSERT_EQ(t.min[k], uncovered);
    // Linear: half scale is 0.25 in magnitude, 55.9 mV.
    const double level = logScale ? kHalfScaleDb : 223.6 * 0.25;
    EXPECT_NEAR(t.max[20 + 50], level, logScale ? 0.02 : 0.05);
    EXPECT_NEAR(t.max[20 + 15 * kQ + 50], level, logScale ? 0.02 : 0.05);
  }
}

// On a linear scale the correction table multiplies.
TEST(SweepEngine, LinearScaleCorrectionsMultiply) {
  Fixture f(16, 1, false);
  SweepEngine engine(f.settings, f.plan);
  SweepScene scene;
  for (int r = 0; r < 16; ++r) scene[r] = {{30}};
  std::vector<double> table(16 * kQ, 2.0);
  TraceRequest req = Request(0, 16 * kQ);
  req.corrections = table.data();
  req.correctionLength = static_cast<int64_t>(table.size());
  Push(engine, SweepPairs(f.plan, scene));
  const Trace t = Fetch(engine, req);
  for (int r = 0; r < 16; ++r) EXPECT_NEAR(t.max[r * kQ + 30], 2 * 223.6 * 0.25, 0.1);
  // A table too short for the sweep is not read past its end: the steps stay uncorrected.
  req.correctionLength = 10;
  engine.PrepareAcquisition();
  Push(engine, SweepPairs(f.plan, scene));
  const Trace u = Fetch(engine, req);
  EXPECT_NEAR(u.max[30], 223.6 * 0.25, 0.05);
}

// Spur steps come first and emit nothing themselves. A regular step served by a spur row 1 ... 5 is
// replaced entirely by the spur step's spectra; with row 0 only its centre N/16 bins are.
TEST(SweepEngine, SpurStepsReplaceOrPatchTheirSteps) {
  Fixture f(16);
  SweepEngine engine(f.settings, f.plan);
  const int spurs = 2;
  SweepScene scene;
  scene[0] = {{50}};  // spur step 0 (row 3) serves acquisition step 4 (regular 2)
  scene[1] = {{60}};  // spur step 1 (row 0) serves acquisition step 7 (regular 5)
  for (int i = spurs; i < 16; ++i) scene[i] = {{20}};
  scene[4] = {{20}, {200}};  // replaced entirely: neither tone survives
  scene[7] = {{20}, {130}};  // 130 lies in the patched centre 96 ... 159, 20 outside it
  std::array<int32_t, 16> positions{4, 7};
  std::array<int32_t, 16> rows{3, 0};
  TraceRequest req = Request(0, 14 * kQ);
  req.spurStepCount = spurs;
  req.spurStepPositions = positions.data();
  req.spurRows = rows.data();
  Push(engine, SweepPairs(f.plan, scene));
  const Trace t = Fetch(engine, req);
  ASSERT_EQ(t.status, qmNoError);
  ExpectPeak(t.max, 2 * kQ + 50, kHalfScaleDb, "row-3 spur tone");
  ExpectNoPeakNear(t.max, 2 * kQ + 20, "replaced step's own tone");
  ExpectNoPeakNear(t.max, 2 * kQ + 200, "replaced step's own tone");
  ExpectPeak(t.max, 5 * kQ + 20, kHalfScaleDb, "row-0 step keeps its edges");
  ExpectPeak(t.max, 5 * kQ + 60 + kN / 16, kHalfScaleDb, "row-0 spur tone in the centre");
  ExpectNoPeakNear(t.max, 5 * kQ + 130, "row-0 step's own centre");
  for (int r : {0, 1, 3, 4, 6, 13}) ExpectPeak(t.max, r * kQ + 20, kHalfScaleDb, "plain step");

  // The same row-0 spur in the last, partial step: the patch is clipped to what the step emits.
  engine.PrepareAcquisition();
  positions = {14, 0};  // regular step 13, the last one that emits
  rows = {0, 0};
  req.spurStepCount = 1;
  req.traceLength = 13 * kQ + 100;  // regular step 13 emits 100 points: only 96 ... 99 are patched
  SweepScene last;
  last[0] = {{33}};  // lands at centre bin 97
  for (int i = 1; i < 16; ++i) last[i] = {{20}};
  Push(engine, SweepPairs(f.plan, last));
  const Trace u = Fetch(engine, req);
  ASSERT_EQ(u.status, qmNoError);
  EXPECT_NEAR(u.max[13 * kQ + 33 + kN / 16], kHalfScaleDb, 0.02);
  ExpectPeak(u.max, 13 * kQ + 20, kHalfScaleDb, "partial step's own tone");
}

// With rejection, steps are half a step apart and each output half is the minimum of two
// conversions: a tone seen by only one of them (an image or a spur) disappears, a real one stays.
TEST(SweepEngine, RejectionKeepsWhatBothConversionsSee) {
  for (bool lowStart : {false, true}) {
    Fixture f(8, 2);
    SweepEngine engine(f.settings, f.plan);
    engine.SetLowStart(lowStart);
    SweepScene scene;
    // Real signals: at half-bin 40 of merged half m, in step m's upper half and step m+1's lower half.
    for (int r = 0; r < 8; ++r) scene[r] = {{40, kQuiet}, {kHalf + 40, kQuiet}};
    scene[2].push_back({kHalf + 90, kQuiet});  // only step 2 sees it (merged half 2)
    scene[1].push_back({70, kQuiet});          // only step 1's lower half (merged half 0, the low-start pair)
    TraceRequest req = Request(0, 7 * kHalf);
    req.spurReject = true;
    Push(engine, SweepPairs(f.plan, scene));
    const Trace t = Fetch(engine, req);
    ASSERT_EQ(t.status, qmNoError);
    for (int m = 0; m < 7; ++m) ExpectPeak(t.max, m * kHalf + 40, kQuietDb, "real tone");
    ExpectNoPeakNear(t.max, 2 * kHalf + 90, "seen by one conversion only");
    if (lowStart) {
      ExpectPeak(t.max, 70, kQuietDb, "low start takes step 1 alone");
    } else {
      ExpectNoPeakNear(t.max, 70, "first pair merged");
    }
  }
}

// A spur region of a rejection sweep (N/16 points around the centre of the step the spur step
// serves) takes the minimum with the spur step's spectra; a region that would reach past the trace
// is skipped.
TEST(SweepEngine, RejectionSpurRegions) {
  Fixture f(8, 2);
  SweepEngine engine(f.settings, f.plan);
  // Acquisition step 0 is the spur step (row 0) of regular step 3 (position 4), whose centre is output
  // point 3 x N/8 = 384; the region is 352 ... 415 and maps onto spur bins N/32 = 32 onwards.
  SweepScene scene;
  scene[0] = {{370 - 352 + 32}};     // the spur step sees the tone at 370, not the one at 394
  scene[3] = {{kHalf + 114}};        // regular 2, upper half: output 2 x 128 + 114 = 370
  scene[4] = {{114}, {kHalf + 10}};  // regular 3: lower half 370, upper half 394
  scene[5] = {{10}};                 // regular 4, lower half: 394
  std::array<int32_t, 16> positions{4};
  std::array<int32_t, 16> rows{0};
  TraceRequest req = Request(0, 6 * kHalf);
  req.spurReject = true;
  req.spurStepCount = 1;
  req.spurStepPositions = positions.data();
  req.spurRows = rows.data();
  Push(engine, SweepPairs(f.plan, scene));
  const Trace t = Fetch(engine, req);
  ASSERT_EQ(t.status, qmNoError);
  ExpectPeak(t.max, 370, kHalfScaleDb, "seen by all three conversions");
  ExpectNoPeakNear(t.max, 394, "not seen by the spur step");

  req.traceLength = 384 + 20;  // the region would end past the trace
  engine.PrepareAcquisition();
  Push(engine, SweepPairs(f.plan, scene));
  const Trace u = Fetch(engine, req);
  ASSERT_EQ(u.status, qmNoError);
  EXPECT_NEAR(u.max[394], kHalfScaleDb, 0.02);
}

// The fetch gives up on a device that stops delivering (the engine then refuses further fetches),
// and a release wakes a waiting fetch at once.
TEST(SweepEngine, StallAndReleaseEndAWaitingFetch) {
  Fixture f(16);
  {
    SweepEngine engine(f.settings, f.plan);
    engine.SetStallLimit(std::chrono::milliseconds(300));
    const Trace t = Fetch(engine, Request(0, 100));
    EXPECT_EQ(t.status, qmInvalidDeviceErr);
    EXPECT_EQ(Fetch(engine, Request(0, 100)).status, qmInvalidDeviceErr);
  }
  {
    SweepEngine engine(f.settings, f.plan);
    auto fetched = std::async(std::launch::async, [&] { return Fetch(engine, Request(0, 100)); });
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    engine.Release();
    EXPECT_EQ(fetched.get().status, qmDeviceNotConfiguredErr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Fetch(engine, Request(0, 100)).status, qmDeviceNotConfiguredErr);
  }
  {
    // Half a sweep in: the fetch takes what came and still gives up where the samples stopped.
    Fixture half(32);
    SweepEngine engine(half.settings, half.plan);
    engine.SetStallLimit(std::chrono::milliseconds(300));
    const auto pairs = SweepPairs(half.plan, {});
    engine.PushSamples(pairs[0].data());
    EXPECT_EQ(Fetch(engine, Request(0, 100)).status, qmInvalidDeviceErr);
  }
}

// A fetch that waits while the steps arrive one by one (the USB thread on its own thread) stitches the
// same trace as one that finds them all in, sweep after sweep.
TEST(SweepEngine, FetchWhileStepsArriveGivesTheSameTrace) {
  Fixture f(12, 16);  // one pair per step
  SweepScene scene;
  for (int r = 0; r < 12; ++r) scene[r] = {{5 + 17 * r}};
  const auto pairs = SweepPairs(f.plan, scene);
  const TraceRequest req = Request(30, 11 * kQ);

  SweepEngine settled(f.settings, f.plan, 1);
  Push(settled, pairs);
  const Trace expected = Fetch(settled, req);
  ASSERT_EQ(expected.status, qmNoError);

  SweepEngine engine(f.settings, f.plan, 3);
  for (int sweep = 0; sweep < 3; ++sweep) {
    engine.PrepareAcquisition();
    std::thread usb([&] { Push(engine, pairs); });
    const Trace t = Fetch(engine, req);
    usb.join();
    ASSERT_EQ(t.status, qmNoError) << sweep;
    EXPECT_EQ(t.max, expected.max) << sweep;
    EXPECT_EQ(t.min, expected.min) << sweep;
  }
}

// Through a device: the stall reaches the caller as qmInvalidDeviceErr, an abort during the fetch as
// qmDeviceNotConfiguredErr. (The test device runs it in real time, which posts nothing.)
TEST(SweepEngine, DeviceFetchReportsStallAndAbort) {
  for (bool abort : {false, true}) {
    test::TestDevice device;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, qmRealTime, 0), qmNoError);
    Fixture f(16);
    auto engine = std::make_shared<SweepEngine>(f.settings, f.plan);
    engine->SetStallLimit(std::chrono::milliseconds(abort ? 60000 : 200));
    device.AttachEngine(engine);
    device.plan.traceLength = 100;
    std::vector<double> min(100), max(100);
    auto fetched =
        std::async(std::launch::async, [&] { return device.FetchTrace(100, min.data(), max.data()); });
    if (abort) {
      EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
      engine.reset();
      EXPECT_EQ(device.Abort(), qmNoError);
      EXPECT_EQ(fetched.get(), qmDeviceNotConfiguredErr);
    } else {
      EXPECT_EQ(fetched.get(), qmInvalidDeviceErr);
    }
  }
}

TEST(SweepEngine, WorkerCount) {
  struct Case {
    int steps;
    int maxWorkers;
    int expected;
  };
  for (const Case c :
       {Case{1, 4, 1}, Case{16, 4, 4}, Case{32, 4, 4}, Case{32, 1, 1}, Case{32, 2, 2}, Case{2, 4, 2}}) {
    Fixture f(c.steps);
    SweepEngine engine(f.settings, f.plan, c.maxWorkers);
    EXPECT_EQ(engine.ThreadCount(), c.expected) << c.steps << " " << c.maxWorkers;
  }
  Fixture bad(16);
  bad.plan.fftSize = 1000;
  EXPECT_THROW(SweepEngine(bad.settings, bad.plan), std::invalid_argument);
}

// Self-calibration: the peak of each of the 288 step spectra, in step order, without corrections.
TEST(SweepEngine, CollectPeaksTakesEachStepsPeak) {
  Fixture f(288);
  f.settings.procUnits = qmPowerUnits;
  f.settings.detector = qmAverage;
  f.settings.window = qmFlatTop;
  SweepEngine engine(f.settings, f.plan);
  SweepScene scene;
  for (int s = 0; s < 288; ++s) scene[s] = {{(s * 5) % kQ, std::pow(10.0, -(s % 40) / 20.0) * 0.9}};
  Push(engine, SweepPairs(f.plan, scene));
  std::vector<double> peaks(288);
  ASSERT_EQ(engine.CollectPeaks(peaks.data()), qmNoError);
  for (int s = 0; s < 288; ++s) {
    EXPECT_NEAR(peaks[s], 20 * std::log10(0.9 / 2) - (s % 40), 0.05) << s;
  }
}

// Packets beyond the end of a sweep that no fetch asked for are dropped, so they cannot shift the
// next sweep's steps.
TEST(SweepEngine, PacketsBeyondASweepWaitForTheNextFetch) {
  Fixture f(16);
  SweepEngine engine(f.settings, f.plan);
  SweepScene first, stray, second;
  for (int r = 0; r < 16; ++r) {
    first[r] = {{10}};
    stray[r] = {{90}};
    second[r] = {{170}};
  }
  Push(engine, SweepPairs(f.plan, first));
  Push(engine, SweepPairs(f.plan, stray));
  const Trace a = Fetch(engine, Request(0, 16 * kQ));
  ExpectPeak(a.max, 5 * kQ + 10, kHalfScaleDb, "first");
  engine.PrepareAcquisition();
  Push(engine, SweepPairs(f.plan, second));
  const Trace b = Fetch(engine, Request(0, 16 * kQ));
  ExpectPeak(b.max, 5 * kQ + 170, kHalfScaleDb, "second");
  ExpectNoPeakNear(b.max, 5 * kQ + 90, "stray");
}

}  // namespace
}  // namespace qm
