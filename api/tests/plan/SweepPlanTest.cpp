/*
 * Checks that SweepPlan::Reset restores its designed values and zeroes every other field, and that
 * an Engine subclass overriding only PushTransfer and Release gets the base class's answers from
 * every fetch. Each field is first set to a value different from its reset value, so a field that
 * Reset skips would fail its expectation.
 */
#include <gtest/gtest.h>

#include "engines/Engine.h"
#include "plan/SweepPlan.h"

namespace qm {
namespace {

TEST(SweepPlanTest, ResetGivesTheDesignedValuesAndZeroElsewhere) {
  SweepPlan plan;
  plan.traceLength = 5;
  plan.fftSize = 4096;
  plan.samplesPerStep = 1;
  plan.packetsPerStep = 7;
  plan.stepCount = 3;
  plan.binSize = 1.0;
  plan.start = 2.0;
  plan.decimation = 16;
  plan.firstStep = 3.0;
  plan.bandRow = 4;
  plan.recordCount = 2;
  // Only the last element is dirtied; the loop over the whole array below still checks every
  // element for zero.
  plan.stepsPerRecord[15] = 9;
  plan.startBin = 11;
  plan.stepWidth = 200;
  plan.ifOffset = 0.1;
  plan.binOffset = -3;
  plan.frequencyOffset = 5.0;
  plan.selfCalIfOffset = 0.2;
  plan.Reset();

  EXPECT_EQ(plan.traceLength, 0);
  // The default binSize is 80e6 / 16384 = 4882.8125, matching this default fftSize. The planner
  // tests use the same relation, binSize = 80e6 / fftSize.
  EXPECT_EQ(plan.fftSize, 16384);
  // The planner tests expect samplesPerStep to be packetsPerStep × 18688, so this default is one
  // packet's worth.
  EXPECT_EQ(plan.samplesPerStep, 18688);
  EXPECT_EQ(plan.packetsPerStep, 0);
  EXPECT_EQ(plan.stepCount, 32);
  EXPECT_EQ(plan.binSize, 4882.8125);
  EXPECT_EQ(plan.start, 0.0);
  EXPECT_EQ(plan.decimation, 0);
  EXPECT_EQ(plan.firstStep, 0.0);
  EXPECT_EQ(plan.bandRow, 0);
  EXPECT_EQ(plan.recordCount, 0);
  for (int v : plan.stepsPerRecord) EXPECT_EQ(v, 0);
  EXPECT_EQ(plan.startBin, 0);
  EXPECT_EQ(plan.stepWidth, 0);
  EXPECT_EQ(plan.ifOffset, 0.0);
  EXPECT_EQ(plan.binOffset, 0);
  EXPECT_EQ(plan.frequencyOffset, 0.0);
  EXPECT_EQ(plan.selfCalIfOffset, 0.0);
}

// An engine that serves nothing but pairs answers every fetch as not configured.
class PairOnlyEngine : public Engine {
 public:
  int PushTransfer(const PairContext&) override { return 0; }
  void Release() override {}
};

TEST(EngineTest, FetchesAnEngineDoesNotServeAreNotConfigured) {
  PairOnlyEngine engine;
  // One-element arrays give FetchTrace somewhere to point; a refused fetch is expected to return
  // before writing them.
  double min[1], max[1];
  TraceRequest req;
  req.min = min;
  req.max = max;
  float buffer[4];
  int16_t raw[4];
  // Starting at -1 makes it visible below that LastTimestamp writes zero to both outputs.
  int seconds = -1, nanoseconds = -1;
  EXPECT_EQ(engine.FetchTrace(req), qmDeviceNotConfiguredErr);
  EXPECT_EQ(engine.FetchRaw(buffer, nullptr), qmDeviceNotConfiguredErr);
  EXPECT_EQ(engine.FetchAudio(buffer), qmDeviceNotConfiguredErr);
  int posts = 0;
  // Counting calls shows that the refused raw-sweep fetches never post a command.
  const CommandPoster post = [&posts] {
    ++posts;
    return qmNoError;
  };
  EXPECT_EQ(engine.FetchRawSweep(raw, post), qmDeviceNotConfiguredErr);
  EXPECT_EQ(engine.StartRawSweepLoop(raw, 4, &seconds, &nanoseconds, post), qmDeviceNotConfiguredErr);
  EXPECT_EQ(posts, 0);
  // Demodulation updates are refused as not streaming, unlike the fetches, which are refused as
  // not configured.
  EXPECT_EQ(engine.UpdateDemod(DemodSettings{}), qmDeviceNotStreamingErr);
  EXPECT_EQ(engine.LastTimestamp(&seconds, &nanoseconds), qmNoError);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(nanoseconds, 0);
  EXPECT_EQ(engine.RawBandwidthMHz(), 0);
}

}  // namespace
}  // namespace qm
