#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "engines/TimeGateEngine.h"

namespace qm {
namespace {

TEST(TimeGateEngineTest, GatePlacement) {
  constexpr std::int64_t kStore = 2 * 299008;
  struct Case {
    std::int64_t trigger, delay, length, start;
    qmStatus status;
  };
  const Case cases[] = {
      {1000, 2000, 8000, 3000, qmNoError},                         // gate 3,000 ... 10,999
      {-1, 160, 8000, 160, qmNoError},                             // no trigger: from the delay
      {0, 160, 8000, 160, qmNoError},                              // a trigger at 0 is the same
      {kStore - 1, 0, 8000, kStore - 8000, qmNoTriggerFoundWarn},  // moved to the end
      {500, -2000, 8000, 0, qmNoError},                            // negative delay before the store
      {1000, kStore, 8000, kStore - 8000, qmNoTriggerFoundWarn},
      {0, 0, kStore, 0, qmNoError},  // the whole store
  };
  for (const Case& c : cases) {
    const GatePlacement g = PlaceGate(c.trigger, c.delay, c.length, kStore);
    EXPECT_EQ(g.start, c.start) << c.trigger << " " << c.delay;
    EXPECT_EQ(g.status, c.status) << c.trigger << " " << c.delay;
    EXPECT_GE(g.start, 0);
    EXPECT_LE(g.start + c.length, kStore);
  }
}

TEST(TimeGateEngineTest, RefusesAGateThatDoesNotFitTheStore) {
  TimeGateParams p;
  p.transfers = 2;
  p.fftSize = 1024;
  p.lengthSamples = 2 * 299008 + 1;
  EXPECT_THROW(TimeGateEngine{p}, std::invalid_argument);
  p.lengthSamples = 512;  // shorter than one FFT
  EXPECT_THROW(TimeGateEngine{p}, std::invalid_argument);
}

// A 20.5 MHz IF tone on only between two times, a trigger at its start: the gate sees it when it
// lies inside the burst, not when it lies outside.
TEST(TimeGateEngineTest, BurstSeenOnlyInsideTheGate) {
  constexpr std::int64_t kBurstStart = 400000, kBurstEnd = 420000;
  constexpr int kN = 1024;
  std::vector<std::int16_t> store(2 * kPairSamples);
  for (std::int64_t n = kBurstStart; n < kBurstEnd; ++n)
    store[n] = std::int16_t(std::lround(8192 * std::cos(2 * std::numbers::pi * 20.5e6 / 80e6 * double(n))));

  struct Case {
    std::int64_t delay;
    bool inside;
  };
  for (const Case c : {Case{2000, true}, Case{-30000, false}, Case{25000, false}}) {
    TimeGateParams p;
    p.transfers = 2;
    p.fftSize = kN;
    p.lengthSamples = 4096;
    p.delaySamples = c.delay;
    p.rbw = 80e6 / kN;
    p.vbw = p.rbw;
    TimeGateEngine engine(p);
    std::vector<std::int32_t> triggers(kMaxTriggers, kTriggerListEnd);
    for (int pair = 0; pair < 2; ++pair) {
      PairContext ctx;
      ctx.samples = store.data() + pair * kPairSamples;
      ctx.triggers = triggers.data();
      ctx.triggerCount = 0;
      // An early trigger in the first pair gives way to the one at the burst.
      if (pair == 0) {
        triggers[0] = 1000;
        ctx.triggerCount = 1;
      } else {
        triggers[0] = std::int32_t(kBurstStart - kPairSamples);
        ctx.triggerCount = 1;
      }
      engine.PushTransfer(ctx);
    }
    const int length = kN / 4;
    std::vector<double> min(length), max(length), corrections(length, 1.5);
    TraceRequest req;
    req.min = min.data();
    req.max = max.data();
    req.traceLength = length;
    req.corrections = corrections.data();
    req.correctionLength = length;
    EXPECT_EQ(engine.FetchTrace(req), qmNoError);
    const double peak = *std::max_element(max.begin(), max.end());
    // A quarter-scale sine reads -18 dB in the processor's units; with the correction -16.5.
    if (c.inside) {
      EXPECT_NEAR(peak, 20 * std::log10(0.25) - 6.02 + 1.5, 1.0) << c.delay;
    } else {
      EXPECT_LT(peak, -60.0) << c.delay;
    }
  }
}

// A shorter trace is the centre of the spectrum.
TEST(TimeGateEngineTest, ShortTraceIsTheCentreAndLateGateWarns) {
  TimeGateParams p;
  p.transfers = 2;
  p.fftSize = 1024;
  p.lengthSamples = 4096;
  p.delaySamples = 2 * kPairSamples;  // past the store: moved to its end
  p.rbw = p.vbw = 80e6 / 1024;
  TimeGateEngine engine(p);
  std::vector<std::int16_t> samples(kPairSamples);
  for (std::int64_t n = 0; n < kPairSamples; ++n)
    samples[n] = std::int16_t(std::lround(8192 * std::cos(2 * std::numbers::pi * 20.5e6 / 80e6 * double(n))));
  for (int pair = 0; pair < 2; ++pair) {
    PairContext ctx;
    ctx.samples = samples.data();
    engine.PushTransfer(ctx);
  }
  std::vector<double> min(100), max(100);
  TraceRequest req;
  req.min = min.data();
  req.max = max.data();
  req.traceLength = 100;
  EXPECT_EQ(engine.FetchTrace(req), qmNoTriggerFoundWarn);
  // Bins 128 + (256 - 100) / 2 ... of 1024: 20.5 MHz is bin 262.4, trace index 262.4 - 128 - 78 = 56.4.
  const auto peak = std::max_element(max.begin(), max.end()) - max.begin();
  EXPECT_NEAR(double(peak), 56.4, 1.0);
}

TEST(TimeGateEngineTest, ReleaseEndsAWaitingFetch) {
  TimeGateParams p;
  p.transfers = 2;
  p.fftSize = 1024;
  p.lengthSamples = 4096;
  p.rbw = p.vbw = 80e6 / 1024;
  TimeGateEngine engine(p);
  std::thread releaser([&] { engine.Release(); });
  std::vector<double> min(10), max(10);
  TraceRequest req;
  req.min = min.data();
  req.max = max.data();
  req.traceLength = 10;
  EXPECT_EQ(engine.FetchTrace(req), qmDeviceNotConfiguredErr);
  releaser.join();
}

}  // namespace
}  // namespace qm
