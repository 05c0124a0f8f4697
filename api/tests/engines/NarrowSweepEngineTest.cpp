#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "engines/NarrowSweepEngine.h"
#include "engines/SweepEngine.h"
#include "settings/Settings.h"

namespace qm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 80e6;
constexpr double kHalfScaleDb = -12.0412;  // a tone of half full scale: power 0.0625

struct Tone {
  double hz;  // IF frequency at 80 MS/s
  double amplitude = 0.5;
};

struct Fixture {
  Settings40 settings;
  SweepPlan plan;

  Fixture(int decimation, int fftSize, int packetsPerStep, int stepCount) {
    settings.rbwType = qmNativeRbw;
    settings.window = qmNuttall;
    settings.vbw = 1e9;  // no video filter
    settings.procUnits = qmLogUnits;
    settings.detector = qmMinMax;
    settings.logScale = true;
    plan.fftSize = fftSize;
    plan.decimation = decimation;
    plan.packetsPerStep = packetsPerStep;
    plan.samplesPerStep = packetsPerStep * kPacketSamples;
    plan.stepCount = stepCount;
  }
};

// The pairs of one sweep, step by step; `t0` shifts the time origin so that sweeps differ in phase.
std::vector<std::vector<int16_t>> SweepPairs(int packetsPerStep, const std::vector<std::vector<Tone>>& steps,
                                             int64_t t0 = 0) {
  const int64_t stepSamples = int64_t{packetsPerStep} * kPacketSamples;
  const int64_t total = stepSamples * static_cast<int64_t>(steps.size());
  std::vector<int16_t> all(static_cast<std::size_t>(total), 0);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (int64_t i = 0; i < stepSamples; ++i) {
      double v = 0;
      const double t = static_cast<double>(t0 + int64_t(s) * stepSamples + i) / kRate;
      for (const Tone& tone : steps[s]) v += tone.amplitude * std::cos(2 * kPi * tone.hz * t + 0.3);
      all[static_cast<std::size_t>(int64_t(s) * stepSamples + i)] =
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

template <typename E>
void Push(E& engine, const std::vector<std::vector<int16_t>>& pairs) {
  for (const auto& pair : pairs) engine.PushSamples(pair.data());
}

struct Trace {
  std::vector<double> min, max;
  qmStatus status = qmNoError;
  int Peak() const { return static_cast<int>(std::max_element(max.begin(), max.end()) - max.begin()); }
};

template <typename E>
Trace Fetch(E& engine, int startBin, int length, bool spurReject = false) {
  Trace t;
  t.min.assign(length, 12345.0);
  t.max.assign(length, 12345.0);
  TraceRequest req;
  req.arraySize = length;
  req.min = t.min.data();
  req.max = t.max.data();
  req.startBin = startBin;
  req.traceLength = length;
  req.spurReject = spurReject;
  t.status = engine.FetchTrace(req);
  return t;
}

// One sweep as the device runs it: arm, the pairs arrive, the fetch waits for their spectra.
Trace Sweep(NarrowSweepEngine& engine, const std::vector<std::vector<int16_t>>& pairs,
            bool spurReject = false) {
  engine.PrepareAcquisition();
  Push(engine, pairs);
  return Fetch(engine, 0, engine.BinsKept(), spurReject);
}

TEST(NarrowSweepEngine, GeometryPerDecimation) {
  struct Case {
    int decimation, fftSize, packets, perPacket, processorFft;
  };
  for (const Case c : {Case{16, 65536, 16, 1168, 4096}, Case{256, 65536, 16, 73, 256}}) {
    Fixture f(c.decimation, c.fftSize, c.packets, 1);
    NarrowSweepEngine engine(f.settings, f.plan);
    EXPECT_EQ(NarrowMixer(c.decimation).OutputsPerPacket(), c.perPacket);
    EXPECT_EQ(engine.FftSize(), c.processorFft);
    EXPECT_EQ(engine.BinsKept(), c.processorFft / 4);
    // The first four packets of a step settle the filters; the rest feed the spectrum.
    EXPECT_EQ(engine.ProcessorSamples(), (c.packets - 4) * c.perPacket);
  }
  Fixture bad(1, 65536, 16, 1);
  EXPECT_THROW(NarrowSweepEngine(bad.settings, bad.plan), std::invalid_argument);
}

TEST(NarrowSweepEngine, LoTablesBuiltOnlyWhenTheLoChanges) {
  Fixture f(16, 65536, 16, 2);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetLoKHz(0, 20123);
  engine.SetLoKHz(1, 19723);
  engine.BuildLoTables();
  EXPECT_EQ(engine.TableBuilds(), 2);
  engine.BuildLoTables();
  EXPECT_EQ(engine.TableBuilds(), 2);
  engine.SetLoKHz(1, 19724);
  engine.BuildLoTables();
  EXPECT_EQ(engine.TableBuilds(), 3);
  // Whole kHz repeat every 80,000 samples: the tail of the table continues the period exactly.
  const double* c = engine.LoCos(0);
  for (int n : {0, 1, 777, 18687}) EXPECT_DOUBLE_EQ(c[80000 + n], c[n]);
  EXPECT_NEAR(c[1], std::cos(2 * kPi * 20123.0 / 80000.0), 1e-12);
}

// A tone 100 kHz above the LO lies 100 kHz above the trace centre, one below it below the centre,
// at both decimations (D = 256 within its filter's passband): bin j lies (j - N'/8) x (rate / N') from the
// LO.
TEST(NarrowSweepEngine, ToneAboveAndBelowTheLoLandsAtItsBin) {
  struct Case {
    int decimation;
    double offset;
  };
  for (const Case c : {Case{16, 100e3}, Case{16, -100e3}, Case{256, 10e3}, Case{256, -10e3}}) {
    Fixture f(c.decimation, 65536, 16, 1);
    NarrowSweepEngine engine(f.settings, f.plan);
    engine.SetLoKHz(0, 20000);
    engine.BuildLoTables();
    const auto pairs = SweepPairs(16, {{Tone{20e6 + c.offset}}});
    const Trace t = Sweep(engine, pairs);
    ASSERT_EQ(t.status, qmNoError);
    const int n = engine.FftSize();
    const double binHz = kRate / c.decimation / n;
    const int expected = n / 8 + static_cast<int>(std::lround(c.offset / binHz));
    EXPECT_NEAR(t.Peak(), expected, 1) << c.decimation << " " << c.offset;
    EXPECT_NEAR(t.max[t.Peak()], kHalfScaleDb, 1.0) << c.decimation << " " << c.offset;
  }
}

// The same tone reads the same level through the full-rate engine (spans above 499 kHz) and the
// decimating one (below): bin-centred tones at the LO, 97,656.25 Hz above it (in the low-pass
// filters' ripple) and 234,375 Hz above it (near the edge of the widest narrow span, where the
// filters fall by 1.5 dB; 14.6 kHz and 2 dB for D = 256).
TEST(NarrowSweepEngine, ToneReadsTheSameLevelAsAtTheFullRate) {
  for (const double offset : {0.0, 97656.25, 234375.0}) {
    const Tone tone{20e6 + offset};

    Fixture wide(1, 4096, 1, 1);
    SweepEngine full(wide.settings, wide.plan);
    full.PrepareAcquisition();
    Push(full, SweepPairs(1, {{tone}}));
    const Trace a = Fetch(full, 0, 1024);
    ASSERT_EQ(a.status, qmNoError);
    const int wideBin = 1024 - 512 + static_cast<int>(offset / 19531.25);
    ASSERT_EQ(a.Peak(), wideBin);

    for (const int d : {16, 256}) {
      Fixture f(d, d == 16 ? 65536 : 65536 * 4, 32, 1);
      NarrowSweepEngine engine(f.settings, f.plan);
      engine.SetLoKHz(0, 20000);
      engine.BuildLoTables();
      const Trace b = Sweep(engine, SweepPairs(32, {{d == 16 ? tone : Tone{20e6 + offset / 16}}}));
      ASSERT_EQ(b.status, qmNoError);
      const int n = engine.FftSize();
      const double hz = d == 16 ? offset : offset / 16;
      ASSERT_EQ(b.Peak(), n / 8 + static_cast<int>(std::lround(hz / (kRate / d / n)))) << d;
      EXPECT_NEAR(b.max[b.Peak()], a.max[a.Peak()], 0.3) << "D = " << d << ", offset " << offset;
      EXPECT_NEAR(b.max[b.Peak()], kHalfScaleDb, 0.3) << "D = " << d << ", offset " << offset;
    }
  }
}

// Step 1 runs 400 kHz lower; the wanted signal moves with it, a fixed-IF spur does not: the minimum
// of the two spectra keeps the signal and drops the spur.
TEST(NarrowSweepEngine, SpurRejectionKeepsTheSmallerOfTwoSteps) {
  Fixture f(16, 65536, 16, 2);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetLoKHz(0, 20000);
  engine.SetLoKHz(1, 19600);
  engine.BuildLoTables();
  const Tone signal0{20e6 + 50e3};
  const Tone signal1{19.6e6 + 50e3};
  const Tone spur{20e6 - 150e3};  // in step 1 it lies 250 kHz above that LO, outside the span
  const auto pairs = SweepPairs(16, {{signal0, spur}, {signal1}});

  const double binHz = 5e6 / 4096;
  const int signalBin = 512 + static_cast<int>(std::lround(50e3 / binHz));
  const int spurBin = 512 - static_cast<int>(std::lround(150e3 / binHz));
  const Trace plain = Sweep(engine, pairs, false);
  ASSERT_EQ(plain.status, qmNoError);
  EXPECT_NEAR(plain.max[spurBin], kHalfScaleDb, 1.0);
  const Trace rejected = Sweep(engine, pairs, true);
  ASSERT_EQ(rejected.status, qmNoError);
  EXPECT_NEAR(rejected.max[signalBin], kHalfScaleDb, 1.0);
  EXPECT_LT(rejected.max[spurBin], -80.0);
  for (int j = 0; j < engine.BinsKept(); ++j) EXPECT_LE(rejected.min[j], rejected.max[j] + 1e-9);
}

// Pairs that arrive faster than the worker mixes them (it falls a whole ring behind) hold the writer
// up instead of being lost: the sweep of 320 packets through a ring of 256 arrives whole.
TEST(NarrowSweepEngine, WriterWaitsForAWorkerARingBehind) {
  Fixture f(16, 65536, 160, 2);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetLoKHz(0, 20000);
  engine.SetLoKHz(1, 19600);
  engine.BuildLoTables();
  const Trace t = Sweep(engine, SweepPairs(160, {{Tone{20e6 + 50e3}}, {Tone{19.6e6 + 50e3}}}), true);
  ASSERT_EQ(t.status, qmNoError);
  EXPECT_EQ(engine.LostPackets(), 0);
  EXPECT_EQ(engine.DamagedSweeps(), 0);
  EXPECT_NEAR(t.max[t.Peak()], kHalfScaleDb, 0.3);
}

// A worker that takes nothing out of a full ring costs the USB thread one bounded wait per pair,
// not one per packet: the pair that finds the ring full is dropped whole after a single wait, and
// the engine goes on once the worker does. The sweep that lost the pair is delivered as damaged,
// never as whole; the next one is whole again.
TEST(NarrowSweepEngine, AStalledWorkerHoldsTheWriterOncePerPair) {
  Fixture f(16, 65536, 160, 2);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetLoKHz(0, 20000);
  engine.SetLoKHz(1, 19600);
  engine.BuildLoTables();
  const auto pairs = SweepPairs(160, {{Tone{20e6 + 50e3}}, {Tone{19.6e6 + 50e3}}});
  engine.HoldWorkerForTest(true);
  engine.PrepareAcquisition();
  const int ringPairs = NarrowSweepEngine::kRingSlots / kPairPackets;
  for (int k = 0; k < ringPairs; ++k) engine.PushSamples(pairs[static_cast<std::size_t>(k)].data());
  EXPECT_EQ(engine.LostPackets(), 0);

  const auto start = std::chrono::steady_clock::now();
  engine.PushSamples(pairs[static_cast<std::size_t>(ringPairs)].data());
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(engine.LostPackets(), kPairPackets);
  // One wait; a wait per packet would take kPairPackets of them.
  EXPECT_LT(held, 8 * NarrowSweepEngine::kWriterWait);

  engine.HoldWorkerForTest(false);
  for (std::size_t k = ringPairs + 1; k < pairs.size(); ++k) engine.PushSamples(pairs[k].data());
  EXPECT_EQ(Fetch(engine, 0, engine.BinsKept(), true).status, qmPacketFramingErr);
  EXPECT_EQ(engine.DamagedSweeps(), 1);
  const Trace next = Sweep(engine, pairs, true);
  ASSERT_EQ(next.status, qmNoError);
  EXPECT_NEAR(next.max[next.Peak()], kHalfScaleDb, 0.3);
  EXPECT_EQ(engine.DamagedSweeps(), 1);
}

// An idle engine never turns empty slots into sweeps: after a pause longer than several worker
// time-outs, and with pairs nobody asked for in between, the next fetch shows the new scene.
TEST(NarrowSweepEngine, FetchAfterIdleReturnsAFreshSweep) {
  Fixture f(16, 65536, 16, 1);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetLoKHz(0, 20000);
  engine.BuildLoTables();
  const double binHz = 5e6 / 4096;
  const Trace first = Sweep(engine, SweepPairs(16, {{Tone{20e6 + 100e3}}}));
  ASSERT_EQ(first.status, qmNoError);
  EXPECT_NEAR(first.Peak(), 512 + 100e3 / binHz, 1);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // idle, not synchronisation
  Push(engine, SweepPairs(16, {{Tone{20e6 + 200e3}}}));          // unasked: dropped

  const Trace second = Sweep(engine, SweepPairs(16, {{Tone{20e6 - 100e3}}}, 12345));
  ASSERT_EQ(second.status, qmNoError);
  EXPECT_NEAR(second.Peak(), 512 - 100e3 / binHz, 1);
  EXPECT_EQ(engine.SweepsDone(), 2);
  EXPECT_EQ(engine.LostPackets(), 0);
  EXPECT_EQ(engine.DamagedSweeps(), 0);
}

TEST(NarrowSweepEngine, StallAndReleaseEndABlockedFetch) {
  Fixture f(16, 65536, 16, 1);
  NarrowSweepEngine engine(f.settings, f.plan);
  engine.SetStallLimit(std::chrono::milliseconds(300));
  engine.PrepareAcquisition();
  EXPECT_EQ(Fetch(engine, 0, 16).status, qmInvalidDeviceErr);

  // The engine is not broken by a stall: the next sweep goes through.
  engine.SetLoKHz(0, 20000);
  engine.BuildLoTables();
  EXPECT_EQ(Sweep(engine, SweepPairs(16, {{Tone{20e6}}})).status, qmNoError);

  engine.SetStallLimit(std::chrono::milliseconds(60000));
  engine.PrepareAcquisition();
  auto blocked = std::async(std::launch::async, [&] { return Fetch(engine, 0, 16).status; });
  engine.Release();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), qmDeviceNotConfiguredErr);
  EXPECT_EQ(Fetch(engine, 0, 16).status, qmDeviceNotConfiguredErr);
}

}  // namespace
}  // namespace qm
