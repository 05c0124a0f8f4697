// Raw sweeps through the exported interface against the simulated analyzer: each step's samples
// carry the scene's tones where that step's tuning puts them, a loop keeps its ring filling until it
// is stopped, and an abort or close ends a waiting fetch.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "dsp/RealFft.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "sim/SimDevice.h"
#include "sim/SimStepDecoder.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr double kSampleRateHz = 80e6;
constexpr double kIfCentreHz = 20e6;  // a step's tuned frequency lands here in its samples
constexpr int kFftLength = 1 << 18;

// The frequency the simulated firmware tunes each step of a raw sweep to, from the command the
// library builds for that configuration.
std::vector<double> StepFrequencies(double startMHz, int steps, int packetsPerStep) {
  Settings40 settings;
  settings.start = (startMHz - 10) * 1e6;
  settings.gain = 1;
  settings.attenuation = 10;
  SweepPlan plan;
  plan.stepCount = steps;
  plan.packetsPerStep = packetsPerStep;
  plan.stepWidth = 200;
  CommandBlock command;
  std::vector<StepDescriptor> descriptors;
  Corrections40 corrections;
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurRows{};
  std::array<int32_t, kMaxSpurSteps> spurPositions{};
  StepCommandContext context{plan, command,       descriptors, corrections,
                             0,    spurStepCount, spurRows,    spurPositions};
  BuildRawSweepCommand40(context, settings, false);
  std::vector<double> out;
  for (int i = 0; i < command.Argument2(); ++i) {
    const sim::SimRecord r = sim::DecodeStepRecord(sim::SimModel::QM40, command.Record(i), false);
    for (int s = 0; s < r.steps; ++s) out.push_back(r.frequency + s * r.stepWidth);
  }
  return out;
}

struct Peak {
  double frequency = 0;
  double level = 0;  // amplitude relative to full scale, dB
};

// Strongest line between 5 and 35 MHz of one pair's samples (Hann window, amplitude-corrected).
Peak StrongestLine(const int16_t* samples) {
  RealFft<double> fft(kFftLength);
  for (int i = 0; i < kFftLength; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kFftLength);
    fft.Input()[i] = samples[i] / 32768.0 * w;
  }
  fft.Execute();
  const double binHz = kSampleRateHz / kFftLength;
  Peak best{0, -400};
  for (auto k = static_cast<int64_t>(5e6 / binHz); k < static_cast<int64_t>(35e6 / binHz); ++k) {
    const double level = 20 * std::log10(std::abs(fft.Output()[k]) * 4 + 1e-20);  // Hann gain 0.5, one side
    if (level > best.level) best = {static_cast<double>(k) * binHz, level};
  }
  return best;
}

class RawSweepEndToEnd : public test::SceneSimulatorTest {
 protected:
  void Configure(int startMHz, int packets, int steps) {
    ASSERT_EQ(qmConfigureGain(handle_, 1), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, 0, 10), qmNoError);
    ASSERT_EQ(qmConfigureRawSweep(handle_, startMHz, packets, steps, 0), qmNoError);
  }
};

TEST_F(RawSweepEndToEnd, EachStepShowsOnlyItsOwnToneWhereItsTuningPutsIt) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{2105e6, -30}, {2240e6, -30}})));
  constexpr int kSteps = 20;
  ASSERT_NO_FATAL_FAILURE(Configure(2000, 16, kSteps));
  ASSERT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmNoError);
  const std::vector<double> tuned = StepFrequencies(2000, kSteps, 16);
  ASSERT_EQ(tuned.size(), static_cast<size_t>(kSteps));

  std::vector<int16_t> sweep((kSteps + 1) * static_cast<size_t>(kPairSamples), 0x5A5A);
  ASSERT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);
  EXPECT_TRUE(
      std::all_of(sweep.begin() + kSteps * kPairSamples, sweep.end(), [](int16_t s) { return s == 0x5A5A; }));

  const double tones[] = {2105e6, 2240e6};
  const int owners[] = {5, 12};  // 2,100 MHz step; the 2,240 MHz spur step
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    const Peak peak = StrongestLine(sweep.data() + static_cast<size_t>(step) * kPairSamples);
    int owned = -1;
    for (int t = 0; t < 2; ++t)
      if (owners[t] == step) owned = t;
    if (owned < 0) {
      EXPECT_LT(peak.level, -60) << "a tone in step " << step << " at " << peak.frequency;
      continue;
    }
    const double predicted = kIfCentreHz + tones[owned] - tuned[step];
    EXPECT_NEAR(peak.frequency, predicted, 2 * kSampleRateHz / kFftLength);
    EXPECT_GT(peak.level, -40);
  }
  // A second fetch captures a second, whole sweep.
  EXPECT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);
  EXPECT_GT(StrongestLine(sweep.data() + 5 * static_cast<size_t>(kPairSamples)).level, -40);
}

TEST_F(RawSweepEndToEnd, AutomaticGainIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}})));
  ASSERT_EQ(qmConfigureRawSweep(handle_, 1000, 16, 1, 0), qmNoError);
  ASSERT_EQ(qmConfigureGain(handle_, -1), qmNoError);
  EXPECT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmGainCannotBeAutoErr);
  EXPECT_EQ(qmInitiate(handle_, qmRawSweepLoop, 0), qmGainCannotBeAutoErr);
  std::vector<int16_t> buffer(kPairSamples);
  EXPECT_EQ(qmFetchRawSweep(handle_, buffer.data()), qmDeviceNotConfiguredErr);
}

TEST_F(RawSweepEndToEnd, LoopFillsTheRingUntilAbortAndANewInitiateWorks) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}})));
  ASSERT_NO_FATAL_FAILURE(Configure(1000, 16, 1));
  ASSERT_EQ(qmInitiate(handle_, qmRawSweepLoop, 0), qmNoError);
  std::vector<int16_t> ring(3 * static_cast<size_t>(kPairSamples), 0x5A5A);  // 2 pairs and a guard
  int position = -1;
  int passes = -1;
  ASSERT_EQ(qmStartRawSweepLoop(handle_, ring.data(), 2 * kPairSamples, &position, &passes), qmNoError);
  EXPECT_EQ(qmStartRawSweepLoop(handle_, ring.data(), 2 * kPairSamples, &position, &passes),
            qmAlreadyStreamingErr);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::atomic_ref<int>(passes).load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(std::atomic_ref<int>(passes).load(), 3);
  const int seen = std::atomic_ref<int>(position).load();
  EXPECT_TRUE(seen == 0 || seen == kPairSamples) << seen;
  ASSERT_EQ(qmAbort(handle_), qmNoError);
  const int passesAtAbort = passes;
  const int positionAtAbort = position;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(passes, passesAtAbort);
  EXPECT_EQ(position, positionAtAbort);
  // The 1 GHz tone at the step's IF, in both halves of the ring (read once nothing writes it).
  for (int half = 0; half < 2; ++half)
    EXPECT_GT(StrongestLine(ring.data() + half * static_cast<size_t>(kPairSamples)).level, -40) << half;
  EXPECT_TRUE(
      std::all_of(ring.begin() + 2 * kPairSamples, ring.end(), [](int16_t s) { return s == 0x5A5A; }));

  // The device took the stop: a single raw sweep runs next.
  ASSERT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmNoError);
  std::vector<int16_t> sweep(kPairSamples);
  EXPECT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);
}

TEST_F(RawSweepEndToEnd, AbortOfALoopNeverStartedSendsNothingThatRuns) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}})));
  ASSERT_NO_FATAL_FAILURE(Configure(1000, 16, 1));
  ASSERT_EQ(qmInitiate(handle_, qmRawSweepLoop, 0), qmNoError);
  EXPECT_EQ(qmAbort(handle_), qmNoError);
  // A stray stop would have run as a raw sweep; nothing must be waiting in front of this one.
  ASSERT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmNoError);
  std::vector<int16_t> sweep(kPairSamples);
  EXPECT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);
}

TEST_F(RawSweepEndToEnd, CloseReleasesARunningLoop) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}})));
  ASSERT_NO_FATAL_FAILURE(Configure(1000, 16, 1));
  ASSERT_EQ(qmInitiate(handle_, qmRawSweepLoop, 0), qmNoError);
  std::vector<int16_t> ring(kPairSamples);
  int position = -1;
  int passes = -1;
  ASSERT_EQ(qmStartRawSweepLoop(handle_, ring.data(), kPairSamples, &position, &passes), qmNoError);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::atomic_ref<int>(passes).load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(std::atomic_ref<int>(passes).load(), 1);
  ASSERT_EQ(qmCloseDevice(handle_), qmNoError);
  handle_ = -1;
  const int passesAtClose = passes;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(passes, passesAtClose);
}

// A long sweep at the hardware's pace keeps the fetch waiting; abort and close from another thread
// end it at once, and it does not report the half-filled buffer as a sweep.
TEST_F(RawSweepEndToEnd, AbortOrCloseEndsAWaitingFetch) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "abort");
    ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}}), "1"));
    // 4,096 pairs: 15 s at the hardware's pace. Only the pages written before the abort are ever
    // touched, so the buffer is reserved, not filled.
    constexpr size_t kPairs = 4096;
    ASSERT_NO_FATAL_FAILURE(Configure(1000, 4096, 16));
    ASSERT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmNoError);
    const size_t bytes = kPairs * kPairSamples * sizeof(int16_t);
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* sweep = static_cast<int16_t*>(memory);
    auto fetch = std::async(std::launch::async, [&] { return qmFetchRawSweep(handle_, sweep); });
    ASSERT_EQ(fetch.wait_for(300ms), std::future_status::timeout);
    if (close) {
      ASSERT_EQ(qmCloseDevice(handle_), qmNoError);
    } else {
      ASSERT_EQ(qmAbort(handle_), qmNoError);
    }
    ASSERT_EQ(fetch.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), qmDeviceNotConfiguredErr);
    ::munmap(memory, bytes);
    if (!close) qmCloseDevice(handle_);
    handle_ = -1;
    test::ClearSimulatorSelection();
  }
}

// Faults of the device's delivery: a duplicated or short pair is reported as framing and never
// written past the buffer, and the next sweep is whole again; a device that stops answering ends
// the fetch in bounded time.
TEST_F(RawSweepEndToEnd, DeliveryFaultsAreReportedAndStayInsideTheBuffer) {
  ASSERT_NO_FATAL_FAILURE(Open(test::SceneText({{1e9, -30}})));
  const std::shared_ptr<sim::SimDevice> analyzer = sim::SimRegistry::Instance().Device(0);
  ASSERT_NE(analyzer, nullptr);
  ASSERT_NO_FATAL_FAILURE(Configure(1000, 16, 4));
  ASSERT_EQ(qmInitiate(handle_, qmRawSweep, 0), qmNoError);
  std::vector<int16_t> sweep(5 * static_cast<size_t>(kPairSamples), 0x5A5A);  // 4 pairs and a guard
  const auto guardIntact = [&] {
    return std::all_of(sweep.begin() + 4 * kPairSamples, sweep.end(), [](int16_t s) { return s == 0x5A5A; });
  };
  ASSERT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);

  struct Case {
    const char* name;
    sim::SimFaults faults;
  };
  sim::SimFaults duplicated;
  duplicated.duplicatePairs = 1;
  sim::SimFaults shortPair;
  shortPair.shortTransferA = 1000;
  for (const Case& c : {Case{"duplicated", duplicated}, Case{"short", shortPair}}) {
    SCOPED_TRACE(c.name);
    analyzer->InjectFaults(c.faults);
    EXPECT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmPacketFramingErr);
    EXPECT_TRUE(guardIntact());
    analyzer->InjectFaults(sim::SimFaults{});
    EXPECT_EQ(qmFetchRawSweep(handle_, sweep.data()), qmNoError);
    EXPECT_TRUE(guardIntact());
  }

  sim::SimFaults silent;
  silent.stopAnswering = true;
  analyzer->InjectFaults(silent);
  const qmStatus status = qmFetchRawSweep(handle_, sweep.data());
  EXPECT_EQ(status, qmInvalidDeviceErr);
  EXPECT_TRUE(guardIntact());
  analyzer->InjectFaults(sim::SimFaults{});
}

}  // namespace
}  // namespace qm
