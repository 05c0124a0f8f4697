// Opening, sweeping and closing both simulated models again and again at new centres: the memory the
// simulated analyzers keep between opens stays within a fixed bound, and a reopen where the last
// session ended finds its steps still built.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qm_api.h"
#include "sim/SimSynth.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

using sim::SimRegistry;

// Fewer cycles in the sanitizer builds: each is many times slower there, and a few already cross
// the idle bound on the unbounded cache.
#if defined(QM_THREAD_CHECKED) || defined(__SANITIZE_ADDRESS__)
constexpr int kNarrowCycles = 2;
#else
constexpr int kNarrowCycles = 6;
#endif

constexpr std::size_t kStepBufferBytes = std::size_t{8} << 20;

// A CW tone every 10 MHz: every step of every sweep has signals to build.
std::shared_ptr<const sim::Scene> Comb() {
  auto s = std::make_shared<sim::Scene>();
  for (double f = 20e6; f <= 12.4e9; f += 10e6) {
    sim::SceneComponent c;
    c.frequency = f;
    c.level = -40.0;
    s->components.push_back(c);
  }
  return s;
}

class ReopenMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<sim::SimConfig> configs(2);
    configs[0].model = sim::SimModel::QM40;
    configs[1].model = sim::SimModel::QM90;
    for (auto& c : configs) c.pace = test::kTestPace;
    SimRegistry::Instance().UseDevices(configs, Comb());
    devices_ = SimRegistry::Instance().Devices();
    ASSERT_EQ(devices_.size(), 2u);
  }
  void TearDown() override {
    for (int& h : handles_) {
      if (h >= 0) qmCloseDevice(h);
      h = -1;
    }
    SimRegistry::Instance().UseEnvironment();
  }

  // Opens both analyzers, sweeps each once at `centre` and closes them; the step caches are checked
  // while open and after the close.
  void Cycle(double centre, double span) {
    SCOPED_TRACE(testing::Message() << "centre " << centre << " Hz, span " << span << " Hz");
    for (int& h : handles_) ASSERT_EQ(qmOpenDevice(&h), qmNoError);
    for (int h : handles_) {
      ASSERT_EQ(qmConfigureCenterSpan(h, centre, span), qmNoError);
      ASSERT_GE(qmInitiate(h, qmSweeping, 0), qmNoError);
      int length = 0;
      double binSize = 0, start = 0;
      ASSERT_EQ(qmQueryTraceInfo(h, &length, &binSize, &start), qmNoError);
      std::vector<double> min(static_cast<std::size_t>(length)), max(min.size());
      ASSERT_GE(qmFetchTrace(h, length, min.data(), max.data()), qmNoError);
    }
    for (const auto& device : devices_) EXPECT_LE(device->StepCache().bytes, sim::kStepCacheBytes);
    for (int& h : handles_) {
      ASSERT_EQ(qmCloseDevice(h), qmNoError);
      h = -1;
    }
    for (const auto& device : devices_) {
      const sim::SynthFootprint idle = device->StepCache();
      EXPECT_LE(idle.bytes, sim::kIdleStepCacheBytes) << "model " << static_cast<int>(device->Model());
      EXPECT_LE(idle.entries, sim::kStepCacheEntries);
    }
  }

  std::vector<std::shared_ptr<sim::SimDevice>> devices_;
  int handles_[2] = {-1, -1};
};

TEST_F(ReopenMemory, SimulatedAnalyzersKeepABoundedStepCacheAcrossOpens) {
  // A wide sweep builds more steps than the whole budget holds.
  ASSERT_NO_FATAL_FAILURE(Cycle(3e9, 400e6));
  for (const auto& device : devices_)
    EXPECT_GT(device->StepCache().builds * kStepBufferBytes, sim::kStepCacheBytes);

  std::mt19937 rng(44);
  std::uniform_int_distribution<int> megahertz(100, 6000);
  double centre = 0.0;
  for (int i = 0; i < kNarrowCycles; ++i) {
    centre = megahertz(rng) * 1e6;
    ASSERT_NO_FATAL_FAILURE(Cycle(centre, 10e6));
  }

  std::vector<std::uint64_t> builds;
  for (const auto& device : devices_) builds.push_back(device->StepCache().builds);
  ASSERT_NO_FATAL_FAILURE(Cycle(centre, 10e6));
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    EXPECT_EQ(devices_[i]->StepCache().builds, builds[i]) << "a reopen at the same centre rebuilt its steps";
  }
}

}  // namespace
}  // namespace qm
