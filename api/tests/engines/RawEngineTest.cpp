// Raw-streaming engines fed with synthetic TransferPairs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "engines/RawDataEngine.h"
#include "engines/RawSeven.h"

namespace qm {
namespace {

constexpr int kN = kPairSamples;

struct Pair {
  std::vector<int16_t> samples = std::vector<int16_t>(kN);
  std::array<int32_t, 17> triggers;
  int triggerCount = 0;
  int32_t seconds = 0;
  int32_t nanoseconds = 0;

  Pair() { triggers.fill(kTriggerListEnd); }
  void AddTrigger(int32_t t) { triggers[triggerCount++] = t; }
  PairContext Context() const {
    PairContext c;
    c.samples = samples.data();
    c.triggers = triggers.data();
    c.triggerCount = triggerCount;
    c.stampSeconds = seconds;
    c.stampNanoseconds = nanoseconds;
    return c;
  }
};

// Pair k: every sample k (so a torn block shows as two values), stamp (k, 1000 k).
Pair Numbered(int k) {
  Pair p;
  std::fill(p.samples.begin(), p.samples.end(), static_cast<int16_t>(k));
  p.seconds = k;
  p.nanoseconds = 1000 * k;
  return p;
}

TEST(RawDataEngineTest, BlocksInOrderWithTriggersAndStamps) {
  RawDataEngine engine;
  EXPECT_EQ(engine.RawBandwidthMHz(), 20);
  for (int k = 0; k < 5; ++k) {
    Pair p = Numbered(k);
    if (k == 1) {
      p.AddTrigger(123'456);
      p.AddTrigger(200'000);
    }
    if (k == 2) {
      p.AddTrigger(0);  // a trigger at the first sample ends the list as the end mark 0 does
      p.AddTrigger(123'456);
    }
    p.samples[7] = -32768;
    p.samples[8] = 32767;
    engine.PushTransfer(p.Context());
  }
  std::vector<float> buffer(kN);
  std::array<int, 17> triggers;
  for (int k = 0; k < 5; ++k) {
    triggers.fill(99);
    ASSERT_EQ(engine.FetchRaw(buffer.data(), triggers.data()), qmNoError);
    EXPECT_FLOAT_EQ(buffer[0], k / 32768.0f);
    EXPECT_FLOAT_EQ(buffer[kN - 1], k / 32768.0f);
    EXPECT_FLOAT_EQ(buffer[7], -1.0f);
    EXPECT_FLOAT_EQ(buffer[8], 32767 / 32768.0f);
    const std::vector<int> expected = k == 1 ? std::vector<int>{123'456, 200'000} : std::vector<int>{};
    EXPECT_EQ(std::vector<int>(triggers.begin(), triggers.begin() + int(expected.size())), expected) << k;
    for (std::size_t i = expected.size(); i < triggers.size(); ++i)
      EXPECT_EQ(triggers[i], 0) << k << " " << i;
    int s = -1, ns = -1;
    engine.LastTimestamp(&s, &ns);
    EXPECT_EQ(s, k);
    EXPECT_EQ(ns, 1000 * k);
  }
  // Null trigger pointer is allowed.
  engine.PushTransfer(Numbered(5).Context());
  EXPECT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
}

TEST(RawDataEngineTest, SlowReaderIsSkippedAheadAndTold) {
  RawDataEngine engine;
  std::vector<float> buffer(kN);
  int s = 0, ns = 0;
  // Before any fetch the stamp reads 0 (no block index "-1" is read).
  engine.LastTimestamp(&s, &ns);
  EXPECT_EQ(s, 0);
  for (int k = 0; k < 40; ++k) engine.PushTransfer(Numbered(k).Context());
  // Blocks 0 ... 8 were overwritten or are next to be: the reader lands on block 9.
  EXPECT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmPacketFramingErr);
  EXPECT_FLOAT_EQ(buffer[0], 9 / 32768.0f);
  for (int k = 10; k < 40; ++k) {
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    ASSERT_FLOAT_EQ(buffer[0], k / 32768.0f);
  }
  engine.LastTimestamp(&s, &ns);
  EXPECT_EQ(s, 39);
}

TEST(RawDataEngineTest, ConcurrentWriterNeverTearsABlock) {
  auto engine = std::make_shared<RawDataEngine>();
  std::vector<Pair> pairs;
  for (int k = 0; k < 8; ++k) pairs.push_back(Numbered(k + 1));
  std::atomic<bool> stop{false};
  std::atomic<int> fetched{0};
  std::thread writer([&] {
    // On a busy machine the writer can be through before the reader's first fetch: it goes on until
    // a block was taken (a minute at most), so the release never comes before any read.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; !stop && (k < 400 || (fetched.load() == 0 && std::chrono::steady_clock::now() < giveUp));
         ++k) {
      engine->PushTransfer(pairs[k % 8].Context());
    }
    engine->Release();
  });
  std::vector<float> buffer(kN);
  for (;;) {
    const qmStatus status = engine->FetchRaw(buffer.data(), nullptr);
    if (status == qmDeviceNotConfiguredErr) break;
    ++fetched;
    const float first = buffer[0];
    bool uniform = true;
    for (int i = 0; i < kN; i += 997) uniform = uniform && buffer[i] == first;
    uniform = uniform && buffer[kN - 1] == first;
    if (!uniform) {
      stop = true;
      ADD_FAILURE() << "torn block";
      break;
    }
  }
  writer.join();
  EXPECT_GT(fetched, 0);
}

TEST(RawDataEngineTest, ReleaseWakesAWaitingFetch) {
  auto engine = std::make_shared<RawDataEngine>();
  std::vector<float> buffer(kN);
  std::atomic<int> result{1};
  std::thread fetcher([copy = engine, &buffer, &result] { result = copy->FetchRaw(buffer.data(), nullptr); });
  engine->Release();
  engine.reset();  // the fetch keeps its own reference to what it would copy from
  fetcher.join();
  EXPECT_EQ(result.load(), qmDeviceNotConfiguredErr);
}

// ---- 7 MHz ----

// A real tone at `hz` on the 80 MHz IF grid, amplitude `amp` counts, continuing across pairs.
std::vector<Pair> Tone(double hz, double amp, int pairs) {
  std::vector<Pair> out(pairs);
  for (int p = 0; p < pairs; ++p) {
    for (int i = 0; i < kN; ++i) {
      const int64_t n = static_cast<int64_t>(p) * kN + i;
      const double cycles = std::fmod(static_cast<double>(n) * hz / 80e6, 1.0);
      out[p].samples[i] = static_cast<int16_t>(std::lround(amp * std::cos(2 * std::numbers::pi * cycles)));
    }
    out[p].seconds = p;
  }
  return out;
}

TEST(RawSevenTest, OscillatorFollowsTheOffsetInWholeKilohertz) {
  struct Case {
    float offset;
    double hz;
  };
  for (const Case c : {Case{0, 0}, Case{1499, 1000}, Case{1500, 2000}, Case{-2400, -2000}}) {
    RawSeven engine(c.offset);
    EXPECT_DOUBLE_EQ(engine.OscillatorStep(), 0.25 + c.hz / 80e6) << c.offset;
    EXPECT_EQ(engine.RawBandwidthMHz(), 7);
  }
}

TEST(RawSevenTest, ToneAboveTheCentreAppearsAtPlusOffsetWithoutGaps) {
  RawSeven engine(0.0f);
  const double amp = 8000;
  const std::vector<Pair> tone = Tone(21e6, amp, 12);  // 1 MHz above the 20 MHz streaming centre
  for (const Pair& p : tone) engine.PushTransfer(p.Context());

  std::vector<std::complex<float>> all;
  std::vector<float> buffer(kN);
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    for (int i = 0; i < kN; i += 2) all.emplace_back(buffer[i], buffer[i + 1]);
    int s = -1, ns = 0;
    engine.LastTimestamp(&s, &ns);
    EXPECT_EQ(s, 4 * b + 3);  // the stamp of the block's fourth pair
  }
  ASSERT_EQ(all.size(), 3u * RawSeven::kOutputSamples);
  // After the filters settle: constant magnitude (half the tone), and a phase step of +1 MHz at
  // 10 MS/s between every pair of neighbours, across the block boundaries too.
  const double expectedStep = 2 * std::numbers::pi * 1e6 / 10e6;
  const double expectedMag = amp / 32768.0 / 2;
  double worstStep = 0, worstMag = 0;
  for (size_t i = 2000; i + 1 < all.size(); ++i) {
    const double step = std::arg(all[i + 1] * std::conj(all[i]));
    worstStep = std::max(worstStep, std::abs(step - expectedStep));
    worstMag = std::max(worstMag, std::abs(std::abs(all[i]) - expectedMag));
  }
  EXPECT_LT(worstStep, 0.01);
  EXPECT_LT(worstMag, expectedMag * 0.03);  // within the 0.2 dB pass-band ripple
}

TEST(RawSevenTest, OffsetToneLandsAtDcAndOutOfBandIsRejected) {
  // With a 2 kHz offset the oscillator sits at 20.002 MHz: a tone there comes out at 0 Hz.
  {
    RawSeven engine(2000.0f);
    for (const Pair& p : Tone(20.002e6, 8000, 8)) engine.PushTransfer(p.Context());
    std::vector<float> buffer(kN);
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    const std::complex<float> a(buffer[0], buffer[1]);
    const std::complex<float> b(buffer[kN - 2], buffer[kN - 1]);
    EXPECT_NEAR(std::abs(a), 8000 / 32768.0 / 2, 0.005);
    EXPECT_LT(std::abs(b - a), 0.01 * std::abs(a));
  }
  // 6 MHz off the centre is far outside the 3.5 MHz band edge.
  {
    RawSeven engine(0.0f);
    for (const Pair& p : Tone(26e6, 8000, 8)) engine.PushTransfer(p.Context());
    std::vector<float> buffer(kN);
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    double peak = 0;
    for (int i = 0; i < kN; i += 2)
      peak = std::max(peak, double(std::abs(std::complex<float>(buffer[i], buffer[i + 1]))));
    EXPECT_LT(20 * std::log10(peak / (8000 / 32768.0 / 2)), -60.0);
  }
}

TEST(RawSevenTest, TriggersMapToOutputSamples) {
  RawSeven engine(0.0f);
  std::vector<Pair> pairs(8);
  pairs[0].AddTrigger(0);        // sample 0 ends the pair's list as the end mark does
  pairs[0].AddTrigger(40);       // so this one is not read
  pairs[1].AddTrigger(1);        // (299,008 + 1 + 267) / 8 = 37,409
  pairs[2].AddTrigger(100);      // (2 x 299,008 + 100 + 267) / 8 = 74,797
  pairs[3].AddTrigger(298'000);  // (3 x 299,008 + 298,267) / 8 = 149,411
  pairs[3].AddTrigger(299'000);  // 149,534: beyond the block's 149,504 outputs, dropped
  pairs[5].AddTrigger(5);        // second block, first pair: (299,008 + 272) / 8 = 37,410
  for (const Pair& p : pairs) engine.PushTransfer(p.Context());
  std::vector<float> buffer(kN);
  std::array<int, 68> triggers;
  ASSERT_EQ(engine.FetchRaw(buffer.data(), triggers.data()), qmNoError);
  EXPECT_EQ(triggers[0], 37'409);
  EXPECT_EQ(triggers[1], 74'797);
  EXPECT_EQ(triggers[2], 149'411);
  for (int i = 3; i < 68; ++i) EXPECT_EQ(triggers[i], 0) << i;
  ASSERT_EQ(engine.FetchRaw(buffer.data(), triggers.data()), qmNoError);
  EXPECT_EQ(triggers[0], 37'410);
  EXPECT_EQ(triggers[1], 0);
}

TEST(RawSevenTest, SlowReaderIsSkippedAheadAndTold) {
  RawSeven engine(0.0f);
  std::vector<Pair> pairs(4);
  for (int b = 0; b < 12; ++b) {
    for (Pair& p : pairs) p.seconds = b;
    for (const Pair& p : pairs) engine.PushTransfer(p.Context());
    ASSERT_TRUE(engine.WaitForProcessed(b + 1, std::chrono::seconds(30)));
  }
  std::vector<float> buffer(kN);
  int s = 0, ns = 0;
  EXPECT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmPacketFramingErr);
  engine.LastTimestamp(&s, &ns);
  EXPECT_EQ(s, 5);  // blocks 0 ... 4 were overwritten: the oldest intact one is 5
  for (int b = 6; b < 12; ++b) {
    ASSERT_EQ(engine.FetchRaw(buffer.data(), nullptr), qmNoError);
    engine.LastTimestamp(&s, &ns);
    EXPECT_EQ(s, b);
  }
}

TEST(RawSevenTest, ReleaseWakesAWaitingFetchAndStopsTheChannels) {
  auto engine = std::make_shared<RawSeven>(0.0f);
  std::vector<float> buffer(kN);
  std::atomic<int> result{1};
  std::thread fetcher([copy = engine, &buffer, &result] { result = copy->FetchRaw(buffer.data(), nullptr); });
  Pair p;
  for (int k = 0; k < 3; ++k) engine->PushTransfer(p.Context());  // a part block: nothing to fetch
  engine->Release();
  engine.reset();
  fetcher.join();
  EXPECT_EQ(result.load(), qmDeviceNotConfiguredErr);
}

}  // namespace
}  // namespace qm
