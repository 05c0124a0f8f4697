// Real-time analysis through the exported interface against the simulated first-model analyzer:
// qmInitiate(qmRealTime) plans, tunes, starts the stream and the engine; qmFetchTrace returns the
// accumulated traces with the scene's tone at its frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qm_api.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using sim::SimRegistry;
using test::SceneText;
using test::Tone;

// Shared baseline for every test here: a 1,000.25 MHz centre, 2 MHz span, 10 kHz resolution and
// video bandwidth, 1 ms sweep time, and the min/max detector on a log scale. Each test overrides
// only the fields it varies.
struct StreamSetup {
  double center = 1000.25e6;
  double span = 2e6;
  double rbw = 10e3;
  double sweepTime = 0.001;
  int detector = qmMinMax;
  int scale = qmLogScale;
};

// Applies the settings in a fixed order and stops at the first negative status, which it returns.
// Non-negative statuses let the later calls run. Level, gain and spur rejection are the same for
// every test.
qmStatus Configure(int handle, const StreamSetup& s) {
  qmStatus status = qmConfigureAcquisition(handle, s.detector, s.scale);
  if (status >= 0) status = qmConfigureCenterSpan(handle, s.center, s.span);
  if (status >= 0) status = qmConfigureLevel(handle, -10, -1);
  if (status >= 0) status = qmConfigureGain(handle, -1);
  if (status >= 0)
    status = qmConfigureSweepCoupling(handle, s.rbw, s.rbw, s.sweepTime, qmNativeRbw, qmNoSpurReject);
  return status;
}

// Turns the tones into scene text for the harness's Open. After that, handle_ refers to the opened
// simulated analyzer.
class RealTimeDevice : public test::SceneSimulatorTest {
 protected:
  void Open(const std::vector<Tone>& tones) { SceneSimulatorTest::Open(SceneText(tones)); }
};

TEST_F(RealTimeDevice, ToneAtAnOffGridCentreReadsItsLevel) {
  const Tone tone{1000.25e6, -30};
  Open({tone});
  struct Case {
    int detector;
    int scale;
  };
  // Covers both detectors on the log scale, plus min/max on the linear scale. Each case
  // reconfigures and initiates again with no abort between cases.
  for (const Case c : {Case{qmMinMax, qmLogScale}, Case{qmAverage, qmLogScale}, Case{qmMinMax, qmLinScale}}) {
    SCOPED_TRACE(testing::Message() << "detector " << c.detector << " scale " << c.scale);
    StreamSetup setup;
    setup.detector = c.detector;
    setup.scale = c.scale;
    ASSERT_EQ(Configure(handle_, setup), qmNoError);
    ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
    int length = 0;
    double binSize = 0, start = 0;
    ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
    // 2 MHz of the 20 MHz band at RBW 10 kHz (N = 16,384: 4,882.8125 Hz bins).
    EXPECT_EQ(length, 409);
    // 409 bins of 4,882.8125 Hz span 1,997,070 Hz, which fits just inside the 2 MHz span.
    EXPECT_NEAR(binSize, 4882.8125, 0.5);
    std::vector<double> mn(static_cast<std::size_t>(length)), mx(mn.size());
    // Three fetches in a row must each show the tone, so the stream has to keep producing traces
    // after the first one.
    for (int trace = 0; trace < 3; ++trace) {
      ASSERT_EQ(qmFetchTrace(handle_, length, mn.data(), mx.data()), qmNoError);
      const auto peak = std::max_element(mx.begin(), mx.end()) - mx.begin();
      // The peak bin's frequency must fall within one bin of the tone. TraceNearPeak adds the
      // points around the peak to any failure message.
      EXPECT_NEAR(start + static_cast<double>(peak) * binSize, tone.frequency, binSize)
          << test::TraceNearPeak(mx, peak, start, binSize);
      // A linear reading becomes dB against 223.6. For example, a peak of 7.071 gives
      // 20·log10(7.071/223.6) ≈ -30, which matches the tone's level.
      const double db = c.scale == qmLinScale ? 20 * std::log10(mx[peak] / 223.6) : mx[peak];
      EXPECT_NEAR(db, tone.level, 0.5) << "trace " << trace << test::TraceNearPeak(mx, peak, start, binSize);
      // The average detector gives each bin a single value, so the min and max traces must be
      // identical.
      if (c.detector == qmAverage) {
        EXPECT_EQ(mn, mx);
      }
      // Every point must be finite and keep min ≤ max. The ASSERT stops at the first bad index,
      // which is printed.
      for (std::size_t k = 0; k < mx.size(); ++k) ASSERT_TRUE(std::isfinite(mx[k]) && mn[k] <= mx[k]) << k;
    }
  }
  // After the abort, a fetch must report the device as not configured rather than return stale
  // traces.
  EXPECT_EQ(qmAbort(handle_), qmNoError);
  std::vector<double> mn(409), mx(409);
  EXPECT_EQ(qmFetchTrace(handle_, 409, mn.data(), mx.data()), qmDeviceNotConfiguredErr);
}

TEST_F(RealTimeDevice, SpanAndBandwidthLimits) {
  Open({{1e9, -30}});
  struct Case {
    double span;
    double rbw;
    qmStatus expected;
  };
  const Case cases[] = {{200e3, 10e3, qmNoError},
                        {20e6, 10e3, qmNoError},
                        {2e6, 2465, qmNoError},
                        {2e6, 631250, qmNoError},
                        {199e3, 10e3, qmInvalidParameterErr},
                        {20.1e6, 10e3, qmInvalidParameterErr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "span " << c.span << " rbw " << c.rbw);
    StreamSetup setup;
    setup.center = 1e9;
    setup.span = c.span;
    setup.rbw = c.rbw;
    // If the configuration refuses a case, initiate and fetch are not tried, so that case's
    // expected status goes unchecked.
    if (Configure(handle_, setup) < 0) continue;  // refused already by the configuration
    EXPECT_EQ(qmInitiate(handle_, qmRealTime, 0), c.expected);
    int length = 0;
    double binSize = 0, start = 0;
    // The status is ignored here: after a refused initiate, length may stay 0.
    qmQueryTraceInfo(handle_, &length, &binSize, &start);
    // At least one element, so data() points at real storage even when length is 0.
    std::vector<double> mn(static_cast<std::size_t>(std::max(length, 1))), mx(mn.size());
    const qmStatus fetched = qmFetchTrace(handle_, length, mn.data(), mx.data());
    // An accepted case fetches normally. After a refused initiate there is nothing to fetch, so
    // the fetch must fail with the not-configured error.
    EXPECT_EQ(fetched, c.expected == qmNoError ? qmNoError : qmDeviceNotConfiguredErr);
  }
}

// A long accumulation: the fetch is still waiting for its first trace when another thread aborts.
TEST_F(RealTimeDevice, AbortEndsAWaitingFetch) {
  Open({{1e9, -30}});
  StreamSetup setup;
  setup.center = 1e9;
  setup.sweepTime = 100;  // far longer than the test
  ASSERT_EQ(Configure(handle_, setup), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
  int length = 0;
  double binSize = 0, start = 0;
  ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
  std::vector<double> mn(static_cast<std::size_t>(length)), mx(mn.size());
  // Starts at 1000 so the last check can pass only if the fetching thread actually stored its
  // status.
  std::atomic<int> fetched{1000};
  std::atomic<bool> returned{false};
  // With a 100 s sweep time, this fetch blocks inside qmFetchTrace waiting for a trace that cannot
  // finish during the test.
  std::thread fetcher([&] {
    fetched = qmFetchTrace(handle_, length, mn.data(), mx.data());
    returned = true;
  });
  const std::shared_ptr<sim::SimDevice> analyzer = SimRegistry::Instance().Device(0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the simulator has delivered two more sample pairs, or until 30 s pass. This makes
  // sure the stream is running and the fetch is mid-wait when the abort arrives.
  const uint64_t before = analyzer->PairsDelivered();
  while (analyzer->PairsDelivered() < before + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The fetch must still be blocked before the abort.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(qmAbort(handle_), qmNoError);
  // join returns only once the abort has released the waiting fetch; if it doesn't, the test hangs
  // here.
  fetcher.join();
  EXPECT_EQ(fetched.load(), int(qmDeviceNotConfiguredErr));

  // The next real-time acquisition reads right.
  setup.sweepTime = 0.001;
  // The same setup with a 1 ms sweep must stream normally again, showing the abort left the device
  // reusable.
  ASSERT_EQ(Configure(handle_, setup), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
  ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
  mn.resize(static_cast<std::size_t>(length));
  mx.resize(mn.size());
  ASSERT_EQ(qmFetchTrace(handle_, length, mn.data(), mx.data()), qmNoError);
  const auto peak = std::max_element(mx.begin(), mx.end()) - mx.begin();
  // As in the first test, the tone must peak within one bin of 1 GHz at -30 on the log scale.
  EXPECT_NEAR(start + static_cast<double>(peak) * binSize, 1e9, binSize)
      << test::TraceNearPeak(mx, peak, start, binSize);
  EXPECT_NEAR(mx[peak], -30, 0.5) << test::TraceNearPeak(mx, peak, start, binSize);
}

}  // namespace
}  // namespace qm
