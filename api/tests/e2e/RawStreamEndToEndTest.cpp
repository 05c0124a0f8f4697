// Raw streaming through the exported interface against the simulated analyzer: the tone and the
// trigger pulses of a known scene come out of qmFetchRaw where they belong, block after block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <vector>

#include "qm_api.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

constexpr int kBlockFloats = 299'008;

class RawStreamEndToEnd : public test::SceneSimulatorTest {
 protected:
  // A tone and a trigger pulse every millisecond (80,000 samples at 80 MHz), delivered at a pace the
  // fetching test keeps up with (kStreamPaceText).
  void Open(double toneHz) {
    char scene[80];
    std::snprintf(scene, sizeof scene, "cw %.1fHz -20dBm\ntrigger 1ms\n", toneHz);
    ASSERT_NO_FATAL_FAILURE(SceneSimulatorTest::Open(scene, test::kStreamPaceText));
    ASSERT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInRising), qmNoError);
  }
  void TearDown() override {
    if (handle_ >= 0) qmAbort(handle_);
    SceneSimulatorTest::TearDown();
  }

  // Fetches `blocks` blocks in a row; a lost block (a test thread descheduled for a whole ring)
  // starts the run again, so the checks always see consecutive blocks.
  void FetchRun(int blocks, int triggersPerBlock, std::vector<std::vector<float>>& data,
                std::vector<std::vector<int>>& triggers) {
    data.assign(blocks, std::vector<float>(kBlockFloats));
    triggers.assign(blocks, std::vector<int>(triggersPerBlock));
    int got = 0;
    for (int attempt = 0; got < blocks && attempt < 8 * blocks; ++attempt) {
      const qmStatus status = qmFetchRaw(handle_, data[got].data(), triggers[got].data());
      if (status == qmPacketFramingErr) {
        got = 0;
        continue;
      }
      ASSERT_EQ(status, qmNoError);
      ++got;
    }
    ASSERT_EQ(got, blocks);
  }
};

// Trigger positions on the stream's own sample count, each reduced modulo the pulse period to its
// offset from the phase most triggers share: 0 for every trigger when no sample is lost or repeated.
//
// A pulse in the first 7 samples of a packet is read by the packet dispatch as a marker of the
// packet before (the hardware's convention), which the simulated analyzer does not follow yet: such
// a trigger shows one packet late (an offset of 18,688 input samples). It is accepted here and
// counted, and every other trigger must sit exactly on the grid. The reference is the common phase,
// not the first trigger, because the first may be the late one.
struct GridCheck {
  int onGrid = 0;
  int onePacketLate = 0;
  int off = 0;
};
GridCheck CheckGrid(const std::vector<std::vector<int>>& triggers, long long blockLength, long long period,
                    long long packet) {
  std::vector<long long> phases;
  for (size_t b = 0; b < triggers.size(); ++b) {
    for (int t : triggers[b]) {
      if (t <= 0) break;  // the end mark
      phases.push_back((static_cast<long long>(b) * blockLength + t) % period);
    }
  }
  std::map<long long, int> counts;
  for (long long p : phases) ++counts[p];
  long long reference = 0;
  int most = 0;
  for (const auto& [phase, count] : counts) {
    if (count > most) {
      most = count;
      reference = phase;
    }
  }
  GridCheck check;
  for (long long p : phases) {
    const long long offset = ((p - reference) % period + period) % period;
    if (offset == 0) {
      ++check.onGrid;
    } else if (offset == packet) {
      ++check.onePacketLate;
    } else {
      ++check.off;
    }
  }
  return check;
}

TEST_F(RawStreamEndToEnd, TwentyMHzBlocksComeInOrderWithTheirTriggers) {
  Open(1003e6);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, 1000e6, 20e6), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw20MHz), qmNoError);
  double center = 0;
  ASSERT_EQ(qmQueryStreamingCenter(handle_, &center), qmNoError);
  EXPECT_DOUBLE_EQ(center, 1000e6);

  std::vector<std::vector<float>> data;
  std::vector<std::vector<int>> triggers;
  FetchRun(10, 17, data, triggers);
  double peak = 0;
  for (const auto& block : data) {
    for (float v : block) {
      ASSERT_GE(v, -1.0f);
      ASSERT_LE(v, 1.0f);
      peak = std::max(peak, double(std::abs(v)));
    }
  }
  EXPECT_GT(peak, 0.01);  // the tone is there
  // One trigger per 80,000 samples, on the same clock across every block boundary: no sample lost
  // or repeated between blocks.
  const GridCheck grid = CheckGrid(triggers, kBlockFloats, 80'000, 18'688);
  EXPECT_GE(grid.onGrid, 28);
  EXPECT_LE(grid.onePacketLate, 2);
  EXPECT_EQ(grid.off, 0);
  // The tone runs on across every block boundary: a sinusoid obeys x[n+1] = 2 cos(w) x[n] - x[n-1],
  // and a lost or repeated sample at a boundary would break that there.
  std::vector<float> x;
  for (const auto& block : data) x.insert(x.end(), block.begin(), block.end());
  double xy = 0, yy = 0;
  for (size_t n = 1; n + 1 < x.size(); ++n) {
    xy += double(x[n]) * (double(x[n + 1]) + x[n - 1]);
    yy += double(x[n]) * x[n];
  }
  const double twoCos = xy / yy;
  double inside = 0, atBoundary = 0;
  for (size_t n = 1; n + 1 < x.size(); ++n) {
    const double r = std::abs(x[n + 1] - twoCos * x[n] + x[n - 1]);
    const bool boundary = (n + 1) % kBlockFloats <= 1;
    (boundary ? atBoundary : inside) = std::max(boundary ? atBoundary : inside, r);
  }
  EXPECT_LT(atBoundary, 1.5 * inside + 1e-4);
  EXPECT_LT(inside, 0.05 * peak);
  int seconds = -1, nanoseconds = -1;
  ASSERT_EQ(qmQueryTimestamp(handle_, &seconds, &nanoseconds), qmNoError);
  EXPECT_EQ(seconds, 0);  // no pulse-per-second stamps on the 20 MHz stream
  EXPECT_EQ(nanoseconds, 0);
}

TEST_F(RawStreamEndToEnd, SevenMHzToneAboveTheCentreIsAtPlusOneMHzWithoutGaps) {
  // 1000.1 MHz is off the 400 kHz tuning grid: the stream tunes to 1000.0 MHz and the 7 MHz
  // oscillator takes the 100 kHz residue, so the output is centred on the requested frequency.
  Open(1001.1e6);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, 1000.1e6, 20e6), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw7MHz), qmNoError);

  std::vector<std::vector<float>> data;
  std::vector<std::vector<int>> triggers;
  FetchRun(4, 68, data, triggers);
  std::vector<std::complex<float>> z;
  for (const auto& block : data) {
    for (int i = 0; i < kBlockFloats; i += 2) z.emplace_back(block[i], block[i + 1]);
  }
  // Phase steps of +1 MHz at 10 MS/s everywhere, the block boundaries included.
  const double expected = 2 * std::numbers::pi * 0.1;
  double sum = 0, worst = 0;
  // The filters start from rest when the stream starts: skip their settling.
  for (size_t i = 1000; i + 1 < z.size(); ++i) {
    const double step = std::arg(z[i + 1] * std::conj(z[i]));
    sum += step;
    worst = std::max(worst, std::abs(step - expected));
  }
  EXPECT_NEAR(sum / double(z.size() - 1001), expected, 1e-3);
  EXPECT_LT(worst, 0.1);
  // Triggers every 10,000 output samples across the blocks (one that the filters' delay moves past
  // a block's end is dropped, which leaves the grid intact).
  const GridCheck grid = CheckGrid(triggers, kBlockFloats / 2, 10'000, 18'688 / 8);
  EXPECT_GE(grid.onGrid, 50);
  EXPECT_LE(grid.onePacketLate, 4);
  EXPECT_EQ(grid.off, 0);
}

}  // namespace
}  // namespace qm
