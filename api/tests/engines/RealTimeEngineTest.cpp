#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/RealFft.h"
#include "dsp/SpectralWindow.h"
#include "engines/RealTimeEngine.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"

namespace qm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kPair = RealTimeEngine::kPairLength;

struct EngineSetup {
  Settings40 settings;
  SweepPlan plan;

  EngineSetup(int fftSize, int detector = qmMinMax, bool logScale = true, int binOffset = 0) {
    settings.detector = detector;
    settings.logScale = logScale;
    plan.fftSize = fftSize;
    plan.traceLength = fftSize / 4;
    plan.binOffset = binOffset;
  }
};

// A stream of int16 samples addressed by absolute sample index, cut into pairs.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::int16_t At(std::int64_t i) const = 0;
  const std::vector<std::int16_t>& Pair(std::int64_t k) {
    pair_.resize(static_cast<std::size_t>(kPair));
    for (std::int64_t i = 0; i < kPair; ++i) pair_[static_cast<std::size_t>(i)] = At(k * kPair + i);
    return pair_;
  }

 private:
  std::vector<std::int16_t> pair_;
};

// A cosine of `cycles` periods per `n` samples.
class Tone : public Stream {
 public:
  Tone(double amplitude, double cycles, int n) : amplitude_(amplitude), step_(2 * kPi * cycles / n) {}
  std::int16_t At(std::int64_t i) const override {
    return static_cast<std::int16_t>(std::lround(amplitude_ * std::cos(step_ * static_cast<double>(i))));
  }

 private:
  double amplitude_;
  double step_;
};

// Reproducible noise (with an optional tone on top).
class Noise : public Stream {
 public:
  std::int16_t At(std::int64_t i) const override {
    std::uint64_t x = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull + 12345;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(x % 20001) - 10000);
  }
};

struct Fetched {
  std::vector<double> min;
  std::vector<double> max;
  qmStatus status;
};

Fetched Fetch(RealTimeEngine& engine, int traceLength, int arraySize,
              const std::vector<double>* corrections = nullptr) {
  Fetched f{std::vector<double>(static_cast<std::size_t>(std::max(arraySize, 0)), 1234.5),
            std::vector<double>(static_cast<std::size_t>(std::max(arraySize, 0)), 1234.5), qmNoError};
  TraceRequest req;
  req.arraySize = arraySize;
  req.min = f.min.data();
  req.max = f.max.data();
  req.traceLength = traceLength;
  if (corrections != nullptr) {
    req.corrections = corrections->data();
    req.correctionLength = static_cast<std::int64_t>(corrections->size());
  }
  f.status = engine.FetchTrace(req);
  return f;
}

// Polls a counter until it reaches `target` (bounded: the test fails rather than hangs).
template <typename Get>
bool Reaches(Get get, std::int64_t target, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (get() < target) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Frames the ring holds windows for once `samples` samples arrived.
std::int64_t FramesAfter(std::int64_t samples, int n) {
  return samples >= n ? (samples - n) / (n / 4) + 1 : 0;
}

TEST(RealTimeEngine, ToneLevelsInDbAndMillivoltsWithCorrections) {
  struct Case {
    int n;
    int binOffset;
    bool logScale;
    int detector;
  };
  const Case cases[] = {
      {256, 0, true, qmMinMax},   {1024, 5, true, qmAverage},   {4096, -7, false, qmMinMax},
      {65536, 3, true, qmMinMax}, {16384, 0, false, qmAverage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.n << " offset " << c.binOffset << " log " << c.logScale);
    EngineSetup setup(c.n, c.detector, c.logScale, c.binOffset);
    const int q = c.n / 4;
    const int keptBin = q / 2 + 9;
    // A full-scale tone centred on an FFT bin: power 0.25, -6.02 dB, 111.8 mV.
    Tone tone(32767.0, c.n / 8 + c.binOffset + keptBin, c.n);
    const std::vector<double> corrections(static_cast<std::size_t>(q), c.logScale ? 1.5 : 2.0);
    RealTimeEngine engine(setup.plan, setup.settings, 3);
    engine.PushSamples(tone.Pair(0).data());
    const Fetched f = Fetch(engine, q, q, &corrections);
    ASSERT_EQ(f.status, qmNoError);
    const double expected = c.logScale ? 10 * std::log10(0.25 * std::pow(32767.0 / 32768, 2)) + 1.5
                                       : std::sqrt(0.25) * 32767.0 / 32768 * 223.6 * 2.0;
    const double tolerance = c.logScale ? 0.01 : 0.1;
    EXPECT_NEAR(f.max[static_cast<std::size_t>(keptBin)], expected, tolerance);
    EXPECT_NEAR(f.min[static_cast<std::size_t>(keptBin)], expected, tolerance);
    // Far from the tone nothing but the window's side lobes and the 16-bit rounding remain.
    const double far = f.max[static_cast<std::size_t>(keptBin - q / 4)];
    EXPECT_LT(far, c.logScale ? -80.0 : expected / 1000);
    for (std::size_t k = 0; k < f.max.size(); ++k) ASSERT_GE(f.max[k], f.min[k]) << k;
  }
}

TEST(RealTimeEngine, FramesPerTraceAndFirstTraceTiming) {
  // N = 65,536: a hop of 16,384 samples; the first trace needs N + (H - 1) N/4 samples.
  struct Case {
    int n;
    int framesPerTrace;
    int pairs;
  };
  const Case cases[] = {{65536, 14, 1}, {65536, 15, 1},  {65536, 16, 1},  {65536, 16, 2},
                        {65536, 1, 1},  {1024, 1000, 1}, {1024, 1165, 1}, {1024, 1166, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.n << " H " << c.framesPerTrace << " pairs " << c.pairs);
    EngineSetup setup(c.n);
    RealTimeEngine engine(setup.plan, setup.settings, c.framesPerTrace);
    Noise noise;
    for (int k = 0; k < c.pairs; ++k) engine.PushSamples(noise.Pair(k).data());
    const std::int64_t frames = FramesAfter(c.pairs * kPair, c.n);
    ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, frames));
    EXPECT_EQ(engine.FramesCombined(), frames);
    const std::int64_t traces = frames / c.framesPerTrace;
    EXPECT_EQ(engine.TracesPublished(), traces);
    EXPECT_EQ(traces > 0, c.n + std::int64_t{c.framesPerTrace - 1} * (c.n / 4) <= c.pairs * kPair);
    EXPECT_EQ(engine.Overruns(), 0);
  }
}

TEST(RealTimeEngine, WindowsAcrossTheRingEndEqualADirectFft) {
  // H divides the frames of one ring pass: trace `last` ends with the windows that start within the
  // last N samples of the ring (their tails come from the guard), the next one starts the new pass.
  struct Case {
    int n;
    int framesPerTrace;
  };
  for (const Case c : {Case{256, 256}, Case{65536, 4}}) {
    SCOPED_TRACE(c.n);
    const int n = c.n;
    const int q = n / 4;
    const int hop = n / 4;
    EngineSetup setup(n, qmMinMax, true, 0);
    RealTimeEngine engine(setup.plan, setup.settings, c.framesPerTrace);
    Noise noise;

    RealFft<float> fft(n);
    std::vector<float> window(static_cast<std::size_t>(n));
    MakeNuttallWindowF(window.data(), n);
    // Min and max in dB of the direct transforms of the trace's windows of the contiguous stream.
    auto direct = [&](std::int64_t trace, std::vector<double>& min, std::vector<double>& max) {
      min.assign(static_cast<std::size_t>(q), 1e300);
      max.assign(static_cast<std::size_t>(q), -1e300);
      for (std::int64_t f = trace * c.framesPerTrace; f < (trace + 1) * c.framesPerTrace; ++f) {
        for (int i = 0; i < n; ++i) {
          fft.Input()[i] =
              static_cast<float>(noise.At(f * hop + i)) / 32768.0f * window[static_cast<std::size_t>(i)];
        }
        fft.Execute();
        for (int k = 0; k < q; ++k) {
          const double db = 10 * std::log10(std::norm(fft.Output()[n / 8 + k]));
          min[static_cast<std::size_t>(k)] = std::min(min[static_cast<std::size_t>(k)], db);
          max[static_cast<std::size_t>(k)] = std::max(max[static_cast<std::size_t>(k)], db);
        }
      }
    };

    const std::int64_t last = RealTimeEngine::kRingSize / hop / c.framesPerTrace - 1;
    std::int64_t fetched = 0;
    int compared = 0;
    std::vector<double> min;
    std::vector<double> max;
    for (std::int64_t k = 0; fetched <= last + 1; ++k) {
      engine.PushSamples(noise.Pair(k).data());
      // Fetch every trace of this pair before the next one comes: nothing is dropped.
      ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, FramesAfter((k + 1) * kPair, n)));
      for (; fetched < engine.TracesPublished(); ++fetched) {
        const bool check = fetched == last || fetched == last + 1;
        const Fetched f = Fetch(engine, q, check ? q : 0);
        ASSERT_EQ(f.status, qmNoError);
        if (!check) continue;
        direct(fetched, min, max);
        for (int bin = 0; bin < q; ++bin) {
          const auto i = static_cast<std::size_t>(bin);
          ASSERT_NEAR(f.max[i], max[i], 1e-3) << "trace " << fetched << " bin " << bin;
          ASSERT_NEAR(f.min[i], min[i], 1e-3) << "trace " << fetched << " bin " << bin;
        }
        ++compared;
      }
    }
    EXPECT_EQ(compared, 2);
    EXPECT_EQ(engine.DroppedTraces(), 0);
  }
}

TEST(RealTimeEngine, AverageGivesEqualMinAndMaxAndSmallArraysTheCentreBins) {
  const int n = 1024;
  const int q = n / 4;
  for (const int detector : {qmAverage, qmMinMax}) {
    EngineSetup setup(n, detector);
    setup.plan.traceLength = q - 6;  // the plan's trace is itself narrower than the kept bins
    // Eleven traces from a pair: the fetches below all get the first one.
    RealTimeEngine engine(setup.plan, setup.settings, 100);
    Noise noise;
    engine.PushSamples(noise.Pair(0).data());

    const Fetched full = Fetch(engine, setup.plan.traceLength, q);
    ASSERT_EQ(full.status, qmNoError);
    // A larger array gets the trace length; the rest is untouched.
    for (int k = setup.plan.traceLength; k < q; ++k) {
      EXPECT_EQ(full.max[static_cast<std::size_t>(k)], 1234.5);
      EXPECT_EQ(full.min[static_cast<std::size_t>(k)], 1234.5);
    }
    bool differ = false;
    for (int k = 0; k < setup.plan.traceLength; ++k) {
      const auto i = static_cast<std::size_t>(k);
      if (detector == qmAverage) {
        ASSERT_EQ(full.min[i], full.max[i]) << k;
      } else {
        ASSERT_LE(full.min[i], full.max[i]) << k;
        differ |= full.min[i] < full.max[i] - 1.0;
      }
    }
    if (detector == qmMinMax) {
      EXPECT_TRUE(differ);
    }

    // The same first trace from a twin engine, as a small array: the middle bins of the kept band.
    RealTimeEngine twin(setup.plan, setup.settings, 100);
    twin.PushSamples(noise.Pair(0).data());
    const int small = 51;
    const Fetched centre = Fetch(twin, setup.plan.traceLength, small);
    ASSERT_EQ(centre.status, qmNoError);
    // `full` starts at kept bin 3, the small array at q / 2 - 25: both centred on the middle kept bin,
    // the centre's, which an odd count has in its middle.
    const int shift = (q / 2 - 25) - 3;
    for (int k = 0; k < small; ++k) {
      const auto i = static_cast<std::size_t>(k);
      EXPECT_EQ(centre.max[i], full.max[static_cast<std::size_t>(shift + k)]) << k;
      EXPECT_EQ(centre.min[i], full.min[static_cast<std::size_t>(shift + k)]) << k;
    }
  }
}

TEST(RealTimeEngine, SlowFetcherSeesNoNaNAndCountsDrops) {
  const int n = 1024;
  const int q = n / 4;
  EngineSetup setup(n, qmMinMax, true);
  RealTimeEngine engine(setup.plan, setup.settings, 16);
  Noise noise;
  // Four pairs make 292 traces while nobody fetches: far more than the queue of 32.
  for (int k = 0; k < 4; ++k) engine.PushSamples(noise.Pair(k).data());
  const std::int64_t frames = FramesAfter(4 * kPair, n);
  ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, frames));
  const Fetched first = Fetch(engine, q, q);
  ASSERT_EQ(first.status, qmNoError);
  EXPECT_EQ(engine.DroppedTraces(), frames / 16 - 1);  // jumped to the newest
  for (const double v : first.max) ASSERT_TRUE(std::isfinite(v));

  // Keep the stream coming while the fetcher races the combiner. The feeder waits for each pair to be
  // combined (no overrun can interfere) and keeps feeding until the fetcher is done, so every fetch
  // has a trace coming whichever thread is faster.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> pairs{4};
  std::thread feeder;
  struct StopFeeder {
    std::atomic<bool>& stop;
    std::thread& feeder;
    ~StopFeeder() {
      stop = true;
      if (feeder.joinable()) feeder.join();
    }
  } stopFeeder{stop, feeder};
  feeder = std::thread([&] {
    for (std::int64_t k = 4; k < 400 && !stop.load(); ++k) {
      engine.PushSamples(noise.Pair(static_cast<int>(k)).data());
      pairs.store(k + 1);
      if (!Reaches([&] { return engine.FramesCombined(); }, FramesAfter((k + 1) * kPair, n))) break;
    }
  });
  for (int fetches = 0; fetches < 40; ++fetches) {
    const Fetched f = Fetch(engine, q, q);
    ASSERT_EQ(f.status, qmNoError);
    for (std::size_t k = 0; k < f.max.size(); ++k) {
      ASSERT_TRUE(std::isfinite(f.max[k]) && std::isfinite(f.min[k])) << k;
      ASSERT_LE(f.min[k], f.max[k]);
      // Noise of this level stays within these bounds in any one bin.
      ASSERT_LT(f.max[k], 0.0);
      ASSERT_GT(f.min[k], -150.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  feeder.join();
  ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, FramesAfter(pairs.load() * kPair, n)));

  // A fetcher that stops fetching for four pairs' worth of traces has fallen more than the queue
  // behind, however fast it fetched before: the next fetch jumps to the newest and counts the rest.
  const std::int64_t droppedBefore = engine.DroppedTraces();
  const std::int64_t publishedBefore = engine.TracesPublished();
  for (std::int64_t k = pairs.load(); k < pairs.load() + 4; ++k) {
    engine.PushSamples(noise.Pair(static_cast<int>(k)).data());
  }
  ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, FramesAfter((pairs.load() + 4) * kPair, n)));
  const std::int64_t publishedAfter = engine.TracesPublished();
  ASSERT_GT(publishedAfter - publishedBefore, RealTimeEngine::kTraceCount);
  const Fetched last = Fetch(engine, q, q);
  ASSERT_EQ(last.status, qmNoError);
  EXPECT_GE(engine.DroppedTraces() - droppedBefore, publishedAfter - publishedBefore - 1);
  for (const double v : last.max) ASSERT_TRUE(std::isfinite(v));
}

// Pair k carries a single tone at kept bin 10 + 6 (k mod 32): an honest window shows the tones of
// one or two consecutive pairs, a window torn by the feed shows tones of pairs 16 apart.
class PairMarked : public Stream {
 public:
  static int Bin(std::int64_t pair) { return 10 + 6 * static_cast<int>(pair % 32); }
  std::int16_t At(std::int64_t i) const override {
    const double cycles = kN / 8 + Bin(i / kPair);
    return static_cast<std::int16_t>(
        std::lround(16000.0 * std::cos(2 * kPi * cycles * static_cast<double>(i) / kN)));
  }
  static constexpr int kN = 1024;
};

// Peaks of a max trace of PairMarked frames: the tones of one pair or of two consecutive ones.
bool Honest(const std::vector<double>& max) {
  std::vector<int> peaks;
  for (std::size_t k = 1; k + 1 < max.size(); ++k) {
    if (max[k] > -30 && max[k] >= max[k - 1] && max[k] > max[k + 1]) peaks.push_back(static_cast<int>(k));
  }
  return peaks.size() == 1 || (peaks.size() == 2 && (peaks[1] - peaks[0] == 6 || peaks[1] - peaks[0] == 186));
}

TEST(RealTimeEngine, SlowWorkersCountOverrunsAndNeverShowATornFrame) {
  const int n = PairMarked::kN;
  const int q = n / 4;
  EngineSetup setup(n, qmMinMax, true);
  const int framesPerTrace = 64;
  RealTimeEngine engine(setup.plan, setup.settings, framesPerTrace);
  PairMarked stream;
  std::vector<std::vector<std::int16_t>> pairs;
  for (int k = 0; k < 19; ++k) pairs.push_back(stream.Pair(k));

  // Both workers take a batch of the first pair and stall in the middle of their first window,
  // while the feed laps the ring: the second halves of those windows come from pair 16.
  engine.SetWorkerDelayForTest(std::chrono::milliseconds(500));
  engine.PushSamples(pairs[0].data());
  ASSERT_TRUE(Reaches([&] { return engine.FramesClaimed(); }, 2 * engine.BatchSize()));
  for (int k = 1; k < 18; ++k) engine.PushSamples(pairs[static_cast<std::size_t>(k)].data());
  engine.SetWorkerDelayForTest(std::chrono::microseconds(0));
  // Once the stalled batches are through, the stream goes on. The workers' next claim skips to the
  // newest window there is; it must see the ring as the stall left it, or, made after the pair below,
  // it would skip past all of that pair's frames and leave nothing to fetch.
  ASSERT_TRUE(Reaches([&] { return engine.FramesCombined(); }, 2 * engine.BatchSize()));
  ASSERT_TRUE(Reaches([&] { return engine.FramesClaimed(); }, 2 * engine.BatchSize() + 1));
  // One pair: 18 traces, fewer than the queue holds, so the fetches below see the first ones.
  engine.PushSamples(pairs[18].data());

  // The first trace, and all the others, hold only windows the feed left alone.
  const std::int64_t traces = FramesAfter(19 * kPair, n) / framesPerTrace;
  for (int t = 0; t < 5; ++t) {
    const Fetched f = Fetch(engine, q, q);
    ASSERT_EQ(f.status, qmNoError) << "overruns " << engine.Overruns() << " claimed "
                                   << engine.FramesClaimed() << " combined " << engine.FramesCombined()
                                   << " traces " << engine.TracesPublished() << " written "
                                   << engine.SamplesWritten() / kPair;
    EXPECT_TRUE(Honest(f.max)) << "trace " << t;
  }
  EXPECT_GT(engine.Overruns(), 0);
  EXPECT_LT(engine.TracesPublished(), traces);
}

TEST(RealTimeEngine, FetchEndsOnReleaseAndOnAStalledStream) {
  EngineSetup setup(1024);
  {
    RealTimeEngine engine(setup.plan, setup.settings, 4);
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.Release();
    });
    EXPECT_EQ(Fetch(engine, 256, 256).status, qmDeviceNotConfiguredErr);
    releaser.join();
    EXPECT_EQ(Fetch(engine, 256, 256).status, qmDeviceNotConfiguredErr);
  }
  RealTimeEngine engine(setup.plan, setup.settings, 1000000);
  engine.SetStallLimit(std::chrono::milliseconds(200));
  Noise noise;
  engine.PushSamples(noise.Pair(0).data());
  EXPECT_EQ(Fetch(engine, 256, 256).status, qmInvalidDeviceErr);
}

TEST(RealTimeEngine, RejectsPlansItCannotRun) {
  EngineSetup setup(1024);
  for (const int n : {128, 1000, 131072}) {
    setup.plan.fftSize = n;
    EXPECT_THROW(RealTimeEngine(setup.plan, setup.settings, 4), std::invalid_argument) << n;
  }
  setup.plan.fftSize = 1024;
  EXPECT_THROW(RealTimeEngine(setup.plan, setup.settings, 0), std::invalid_argument);
  setup.plan.binOffset = 400;
  EXPECT_THROW(RealTimeEngine(setup.plan, setup.settings, 4), std::invalid_argument);
}

}  // namespace
}  // namespace qm
