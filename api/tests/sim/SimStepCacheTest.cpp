// The simulated analyzer's cache of built steps: it stays within its bytes and entries however many
// new centres it is tuned to, and a cut to the idle size keeps the newest steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sim/SimSynth.h"

namespace qm::sim {
namespace {

// A CW tone every 10 MHz from 20 MHz to 12.4 GHz: every step has signals in its IF window, so every
// new step frequency costs a buffer.
std::shared_ptr<const Scene> Comb() {
  auto s = std::make_shared<Scene>();
  for (double f = 20e6; f <= 12.4e9; f += 10e6) {
    SceneComponent c;
    c.frequency = f;
    c.level = -40.0;
    s->components.push_back(c);
  }
  return s;
}

SimRecord RfStep() {
  SimRecord r;
  r.bandCode = 0;
  r.gainIndex = 2;
  r.attenuationDb = 10;
  r.packetsPerStep = 16;
  r.steps = 1;
  return r;
}

constexpr std::size_t kStepBufferBytes = std::size_t{8} << 20;  // 1.6 M floats on 2 MiB pages

TEST(SimStepCache, StaysWithinItsBudgetAndTheIdleCutKeepsTheNewestSteps) {
  SignalSynth synth(Comb(), SynthContext{});
  const SimRecord record = RfStep();
  const int steps = static_cast<int>(kStepCacheBytes / kStepBufferBytes) + 4;
  auto frequency = [](int i) { return 1e9 + 20e6 * i; };
  std::shared_ptr<const StepSignal> newest;
  for (int i = 0; i < steps; ++i) {
    newest = synth.ForStep(record, frequency(i));
    ASSERT_FALSE(newest->tones.empty());
    EXPECT_LE(synth.Footprint().bytes, kStepCacheBytes) << "step " << i;
  }
  const SynthFootprint full = synth.Footprint();
  EXPECT_EQ(full.builds, static_cast<std::uint64_t>(steps));
  EXPECT_EQ(full.bytes, (kStepCacheBytes / kStepBufferBytes) * kStepBufferBytes);

  synth.Trim(kIdleStepCacheBytes);
  EXPECT_LE(synth.Footprint().bytes, kIdleStepCacheBytes);
  EXPECT_GT(synth.Footprint().bytes, 0u);
  // Tuning back to where it was last is served from the cache; the oldest steps were let go.
  EXPECT_EQ(synth.ForStep(record, frequency(steps - 1)), newest);
  EXPECT_EQ(synth.Footprint().builds, full.builds);
  synth.ForStep(record, frequency(0));
  EXPECT_EQ(synth.Footprint().builds, full.builds + 1);
}

// Steps of noise alone hold no buffer, so only the count of entries bounds them.
TEST(SimStepCache, NoiseOnlyStepsAreBoundedInNumber) {
  SignalSynth synth(std::make_shared<const Scene>(), SynthContext{});
  const SimRecord record = RfStep();
  for (std::size_t i = 0; i < kStepCacheEntries + 500; ++i) synth.ForStep(record, 100e6 + 400e3 * i);
  const SynthFootprint footprint = synth.Footprint();
  EXPECT_EQ(footprint.entries, kStepCacheEntries);
  EXPECT_EQ(footprint.bytes, 0u);
  EXPECT_EQ(footprint.builds, 0u);
}

}  // namespace
}  // namespace qm::sim
