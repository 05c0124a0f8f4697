// The zero-span engine fed with synthetic transfer pairs: IF samples as the analyzer delivers them
// (the tuned frequency at 20 MHz of the 80 MS/s stream, a tone above it higher in the IF).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "engines/ZeroSpanEngine.h"

namespace qm {
namespace {

constexpr double kRate = 80e6;
constexpr double kIf = 20e6;

std::int64_t PowerOfTwoAtLeast(std::int64_t n) {
  std::int64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

struct Capture {
  // Full-scale signal at global sample n.
  std::function<double(std::int64_t)> signal;
  // External-trigger pulses every `triggerPeriod` samples from sample 0 (0: none).
  std::int64_t triggerPeriod = 0;
};

ZeroSpanParams Params(int decimation, int outputDecimation, int traceLength, float rbw, float vbw,
                      double waitSeconds = 0.0) {
  ZeroSpanParams p;
  p.decimation = decimation;
  p.outputDecimation = outputDecimation;
  p.traceLength = traceLength;
  p.rbw = rbw;
  p.vbw = vbw;
  const std::int64_t packets =
      std::max<std::int64_t>(32, PowerOfTwoAtLeast(ZeroSpanEngine::MinimumCapturePackets(
                                     decimation, outputDecimation, traceLength, rbw, vbw, waitSeconds)));
  p.captureSamples = packets * kPacketSamples;
  return p;
}

// Feeds one capture from global sample `first` and fetches its trace (max = min).
std::vector<double> RunCapture(ZeroSpanEngine& engine, const Capture& capture, std::int64_t first = 0,
                               const std::vector<double>* corrections = nullptr) {
  std::vector<std::int16_t> samples(kPairSamples);
  std::vector<std::int32_t> triggers(kMaxTriggers);
  const std::int64_t pairs = engine.PacketsPerCapture() / kPairPackets;
  for (std::int64_t b = 0; b < pairs; ++b) {
    const std::int64_t base = first + b * kPairSamples;
    for (std::int64_t i = 0; i < kPairSamples; ++i) {
      const double x = std::clamp(capture.signal(base + i), -1.0, 32767.0 / 32768.0);
      samples[i] = static_cast<std::int16_t>(std::lround(x * 32768.0));
    }
    std::fill(triggers.begin(), triggers.end(), kTriggerListEnd);
    int count = 0;
    if (capture.triggerPeriod > 0) {
      for (std::int64_t t =
               (base + capture.triggerPeriod - 1) / capture.triggerPeriod * capture.triggerPeriod;
           t < base + kPairSamples && count < kMaxTriggers; t += capture.triggerPeriod) {
        triggers[count++] = static_cast<std::int32_t>(t - base);
      }
    }
    PairContext pair;
    pair.samples = samples.data();
    pair.triggers = triggers.data();
    pair.triggerCount = count;
    pair.firstTrigger = count > 0 ? triggers[0] : -1;
    engine.PushTransfer(pair);
  }
  std::vector<double> min(engine.TraceLength()), max(engine.TraceLength());
  TraceRequest req;
  req.arraySize = engine.TraceLength();
  req.min = min.data();
  req.max = max.data();
  req.traceLength = engine.TraceLength();
  if (corrections) {
    req.corrections = corrections->data();
    req.correctionLength = static_cast<std::int64_t>(corrections->size());
  }
  EXPECT_EQ(engine.FetchTrace(req), qmNoError);
  EXPECT_EQ(min, max);
  return max;
}

double Tone(std::int64_t n, double amplitude, double offset) {
  return amplitude * std::cos(2 * std::numbers::pi * std::fmod((kIf + offset) * double(n) / kRate, 1.0));
}

double Mean(const std::vector<double>& v, std::size_t from = 0) {
  double s = 0;
  for (std::size_t i = from; i < v.size(); ++i) s += v[i];
  return s / double(v.size() - from);
}

TEST(ZeroSpanEngineTest, FilterGeometry) {
  EXPECT_EQ(ZeroSpanEngine::FirTaps(10000), 4401);
  EXPECT_EQ(ZeroSpanEngine::FirTaps(21999.0), 2001);
  EXPECT_EQ(ZeroSpanEngine::FirTaps(22000), 2047);
  EXPECT_EQ(ZeroSpanEngine::VideoFirTaps(10000, 16), 3001);
  EXPECT_EQ(ZeroSpanEngine::VideoFirTaps(100000, 1), 4801);
  EXPECT_FALSE(ZeroSpanEngine::HasVideoFilter(10000, 10000));
  EXPECT_TRUE(ZeroSpanEngine::HasVideoFilter(10000, 3000));
  // Settling covers at least the nominal 20,000 / vbw packets and the filters' own memory.
  struct Case {
    int decimation;
    double rbw, vbw;
  };
  for (const Case c : {Case{16, 10000, 10000}, Case{16, 1000, 1000}, Case{16, 100, 30},
                       Case{1, 300000, 100000}, Case{1, 1e6, 1e6}}) {
    const std::int64_t settle = ZeroSpanEngine::SettlePackets(c.decimation, c.rbw, c.vbw);
    EXPECT_GE(settle, std::int64_t(std::ceil(20000 / c.vbw)));
    std::int64_t memory = c.decimation > 1 ? ZeroSpanEngine::FirTaps(c.rbw) * 16 : kPacketSamples;
    if (c.vbw < c.rbw) memory += ZeroSpanEngine::VideoFirTaps(c.vbw, c.decimation) * c.decimation;
    EXPECT_GE(settle * kPacketSamples, memory) << c.rbw << " " << c.vbw;
  }

  ZeroSpanEngine fullRate(Params(1, 16, 1000, 250000, 250000));
  EXPECT_FALSE(fullRate.HasVideoFilter());
  ZeroSpanEngine narrow(Params(16, 1, 1000, 10000, 3000));
  EXPECT_TRUE(narrow.HasVideoFilter());
  EXPECT_EQ(narrow.FirTapCount(), 4401);

  ZeroSpanParams bad = Params(16, 1, 100, 10000, 10000);
  bad.captureSamples = 16 * kPacketSamples;
  EXPECT_THROW(ZeroSpanEngine{bad}, std::invalid_argument);
  bad = Params(16, 1, 100, 10000, 10000);
  bad.decimation = 4;
  EXPECT_THROW(ZeroSpanEngine{bad}, std::invalid_argument);
}

// A tone at the centre reads its level on both paths, and the correction is added to it.
TEST(ZeroSpanEngineTest, CwLevelOnBothPaths) {
  struct Case {
    int decimation, outputDecimation;
    float rbw;
  };
  const double expected = 20 * std::log10(0.25) - 6.0206;  // a real sine's complex envelope is half
  for (const Case c : {Case{16, 2, 10000}, Case{1, 16, 300000}}) {
    ZeroSpanEngine engine(Params(c.decimation, c.outputDecimation, 1000, c.rbw, c.rbw));
    engine.BuildLoTables();
    const std::vector<double> corrections(1000, 3.5);
    const auto trace =
        RunCapture(engine, {[](std::int64_t n) { return Tone(n, 0.25, 0.0); }}, 0, &corrections);
    for (double v : trace) ASSERT_NEAR(v, expected + 3.5, 0.1) << c.rbw;
  }
}

// The RBW shape: about RBW wide at -6 dB on the decimating path, -3 dB on the full-rate path; the
// oscillator follows the IF position of the wanted frequency.
TEST(ZeroSpanEngineTest, ResolutionBandwidthShape) {
  struct Case {
    int decimation, outputDecimation;
    float rbw;
    double offset, dropDb;
  };
  for (const Case c :
       {Case{16, 2, 10000, 5000, 6.0}, Case{16, 2, 10000, -5000, 6.0}, Case{16, 2, 10000, 15000, 40},
        Case{1, 16, 300000, 150000, 3.0}, Case{1, 16, 300000, -150000, 3.0}}) {
    ZeroSpanEngine engine(Params(c.decimation, c.outputDecimation, 500, c.rbw, c.rbw));
    engine.SetLoKHz(20250);
    engine.BuildLoTables();
    const auto centre = RunCapture(engine, {[](std::int64_t n) { return Tone(n, 0.25, 250000); }});
    const auto off = RunCapture(engine, {[&](std::int64_t n) { return Tone(n, 0.25, 250000 + c.offset); }});
    const double drop = Mean(centre, 100) - Mean(off, 100);
    if (c.dropDb >= 40) {
      EXPECT_GT(drop, c.dropDb) << c.offset;
    } else {
      EXPECT_NEAR(drop, c.dropDb, 1.0) << c.rbw << " " << c.offset;
    }
  }
}

// A tone above the centre reads as a positive frequency; an FM carrier gives a sine of its
// deviation on the frequency axis.
TEST(ZeroSpanEngineTest, FrequencyAxisSignAndDeviation) {
  struct Case {
    int decimation, outputDecimation;
    float rbw;
    double offset;
  };
  for (const Case c : {Case{16, 2, 10000, 3000}, Case{16, 2, 10000, -2000}, Case{1, 16, 300000, 100000}}) {
    ZeroSpanParams p = Params(c.decimation, c.outputDecimation, 500, c.rbw, c.rbw);
    p.frequencyAxis = true;
    ZeroSpanEngine engine(p);
    engine.BuildLoTables();
    const std::vector<double> corrections(500, 10.0);  // no amplitude correction on this axis
    const auto trace =
        RunCapture(engine, {[&](std::int64_t n) { return Tone(n, 0.25, c.offset); }}, 0, &corrections);
    for (double v : trace) ASSERT_NEAR(v, c.offset, std::fabs(c.offset) * 0.002) << c.offset;
  }

  ZeroSpanParams p = Params(16, 5, 1000, 50000, 50000);
  p.frequencyAxis = true;
  ZeroSpanEngine engine(p);
  engine.BuildLoTables();
  const double deviation = 5000, rate = 1000;
  const auto trace = RunCapture(engine, {[&](std::int64_t n) {
                                  const double t = double(n) / kRate;
                                  const double phase =
                                      std::fmod(kIf * t, 1.0) * 2 * std::numbers::pi +
                                      deviation / rate * std::sin(2 * std::numbers::pi * rate * t);
                                  return 0.25 * std::cos(phase);
                                }});
  const auto [lo, hi] = std::minmax_element(trace.begin(), trace.end());
  EXPECT_NEAR(*hi, deviation, 250);
  EXPECT_NEAR(*lo, -deviation, 250);
  EXPECT_NEAR(Mean(trace), 0.0, 200);
}

// An AM carrier's envelope on the linear scale.
TEST(ZeroSpanEngineTest, AmEnvelope) {
  ZeroSpanParams p = Params(16, 5, 1000, 10000, 10000);
  p.logScale = false;
  ZeroSpanEngine engine(p);
  engine.BuildLoTables();
  const double depth = 0.5;
  const auto trace = RunCapture(engine, {[&](std::int64_t n) {
                                  const double m =
                                      1 + depth * std::cos(2 * std::numbers::pi * 1000 * double(n) / kRate);
                                  return m * Tone(n, 0.2, 0);
                                }});
  const auto [lo, hi] = std::minmax_element(trace.begin(), trace.end());
  const double carrierMv = 0.2 / 2 * 223.6;
  EXPECT_NEAR(*hi, carrierMv * (1 + depth), carrierMv * 0.02);
  EXPECT_NEAR(*lo, carrierMv * (1 - depth), carrierMv * 0.02);
}

// A sparse trace filters its points one by one from the detected history; a dense one runs the video
// filter over whole blocks (after setting its delay line from the same history). Both are the same
// filter, so a sparse trace reads the dense one's values at its points, sample for sample.
TEST(ZeroSpanEngineTest, VideoPointsAgreeWithTheWholeBlockFilter) {
  // 3001 video taps at 5 MHz; 146 points per block of 18,688 samples in the sparse trace.
  constexpr float kRbw = 100000, kVbw = 10000;
  ZeroSpanEngine sparse(Params(16, 128, 292, kRbw, kVbw));
  ZeroSpanEngine dense(Params(16, 2, 18688, kRbw, kVbw));
  ASSERT_EQ(sparse.PacketsPerCapture(), dense.PacketsPerCapture());
  sparse.BuildLoTables();
  dense.BuildLoTables();
  // An 8 kHz envelope (inside the video bandwidth) and a 30 kHz beat the video filter takes out.
  const Capture capture{[](std::int64_t n) {
    const double envelope = 1 + 0.5 * std::cos(2 * std::numbers::pi * 8000 * double(n) / kRate);
    return envelope * Tone(n, 0.2, 0) + Tone(n, 0.05, 30000);
  }};
  for (int round = 0; round < 2; ++round) {
    const std::int64_t first = round * sparse.PacketsPerCapture() * kPacketSamples;
    const auto a = RunCapture(sparse, capture, first);
    const auto b = RunCapture(dense, capture, first);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[64 * i], 1e-3) << "point " << i;
    // The envelope is there: the points are not all alike.
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    EXPECT_GT(*hi - *lo, 5.0);
  }
}

// A carrier pulsed on for the first 0.3 ms of every 1 ms.
constexpr std::int64_t kPulsePeriod = 80000;
constexpr std::int64_t kPulseWidth = 24000;
double Pulsed(std::int64_t n) {
  // A little deterministic dither keeps the off level finite.
  const double dither = 1e-4 * std::sin(double(n) * 0.7);
  return (n % kPulsePeriod < kPulseWidth ? Tone(n, 0.25, 0) : 0.0) + dither;
}

// First index at which the trace crosses `level` in the given direction, -1 when none.
int Crossing(const std::vector<double>& trace, double level, bool rising) {
  for (std::size_t i = 1; i < trace.size(); ++i) {
    if (rising ? (trace[i - 1] < level && trace[i] >= level) : (trace[i - 1] >= level && trace[i] < level))
      return int(i);
  }
  return -1;
}

TEST(ZeroSpanEngineTest, VideoTriggerOnPulseEdges) {
  const double on = 20 * std::log10(0.25) - 6.02;
  struct Case {
    int edge;
    int outputDecimation;
    std::int64_t nextEdge;  // samples from the trigger to the opposite edge
  };
  for (const Case c :
       {Case{qmRisingEdge, 2, kPulseWidth}, Case{qmFallingEdge, 4, kPulsePeriod - kPulseWidth}}) {
    ZeroSpanParams p = Params(16, c.outputDecimation, 1000, 100000, 100000, 0.002);
    p.triggerType = qmVideoTrigger;
    p.triggerEdge = c.edge;
    ZeroSpanEngine engine(p);
    engine.BuildLoTables();
    engine.SetTriggerLevel(on - 10);
    // Start the capture in the middle of a pulse period, so the trigger is not at block 0.
    const auto trace = RunCapture(engine, {Pulsed}, 37000);
    const bool rising = c.edge == qmRisingEdge;
    EXPECT_EQ(rising ? trace[1] > on - 10 : trace[1] < on - 10, true) << c.edge << " " << trace[1];
    const int opposite = Crossing(trace, on - 10, !rising);
    // The edges take about 1 / RBW (10 us) to rise and fall.
    EXPECT_NEAR(opposite, double(c.nextEdge) / (16 * c.outputDecimation),
                800.0 / (16 * c.outputDecimation) + 2)
        << c.edge;
  }
}

// A video trigger waiting through blocks whose video cannot reach the level (told from the detected
// samples, without running the video filter over them) still fires at the edge when it comes.
TEST(ZeroSpanEngineTest, VideoTriggerAfterQuietBlocks) {
  const double on = 20 * std::log10(0.25) - 6.02;
  const double level = on - 30;
  struct Case {
    int decimation;
    float rbw, vbw;
    int edge;
  };
  for (const Case c : {Case{16, 10000, 3000, qmRisingEdge}, Case{16, 10000, 3000, qmFallingEdge},
                       Case{1, 300000, 100000, qmRisingEdge}, Case{1, 300000, 100000, qmFallingEdge}}) {
    const bool rising = c.edge == qmRisingEdge;
    const std::int64_t settleBlocks =
        (ZeroSpanEngine::SettlePackets(c.decimation, c.rbw, c.vbw) + kPairPackets - 1) / kPairPackets;
    // The edge comes three blocks after the settling, well inside a block.
    const std::int64_t edge = (settleBlocks + 3) * kPairSamples + 123457;
    ZeroSpanParams p = Params(c.decimation, 4, 200, c.rbw, c.vbw, double(edge + 2 * kPairSamples) / kRate);
    p.triggerType = qmVideoTrigger;
    p.triggerEdge = c.edge;
    ZeroSpanEngine engine(p);
    engine.BuildLoTables();
    engine.SetTriggerLevel(level);
    const auto trace =
        RunCapture(engine, {[&](std::int64_t n) {
                     const bool carrier = (n >= edge) == rising;
                     return (carrier ? Tone(n, 0.25, 0) : 0.0) + 1e-4 * std::sin(double(n) * 0.7);
                   }});
    // The trace starts at the first sample past the level and goes on towards the far side.
    if (rising) {
      EXPECT_GE(trace[0], level) << c.decimation;
      EXPECT_LT(trace[0], level + 3) << c.decimation;
      EXPECT_GT(trace.back(), trace[0] + 3) << c.decimation;
    } else {
      EXPECT_LE(trace[0], level) << c.decimation;
      EXPECT_GT(trace[0], level - 3) << c.decimation;
      EXPECT_LT(trace.back(), trace[0] - 3) << c.decimation;
    }
  }
}

// The trace starts at an external trigger on both paths (the pulses and the triggers coincide).
TEST(ZeroSpanEngineTest, ExternalTriggerStartsTheTrace) {
  const double on = 20 * std::log10(0.25) - 6.02;
  struct Case {
    int decimation, outputDecimation;
    float rbw;
  };
  for (const Case c : {Case{16, 2, 100000}, Case{16, 2, 10000}, Case{1, 32, 1000000}}) {
    ZeroSpanParams p = Params(c.decimation, c.outputDecimation, 1000, c.rbw, c.rbw, 0.002);
    p.triggerType = qmExternalTrigger;
    ZeroSpanEngine engine(p);
    engine.BuildLoTables();
    for (std::int64_t first : {0, 3 * kPairSamples}) {
      const auto trace = RunCapture(engine, {Pulsed, kPulsePeriod}, first);
      const double pointSamples = double(c.decimation) * c.outputDecimation;
      // The rising edge sits at the trace's start: half height within the first points.
      const int rise = Crossing(trace, on - 6, true);
      EXPECT_TRUE(rise == -1 ? trace[0] >= on - 6 : rise <= 1 + 10000.0 / c.rbw * kRate / pointSamples / 16)
          << c.rbw << " rise " << rise;
      EXPECT_GT(trace[size_t(5000 / pointSamples) + 2], on - 1) << c.rbw;
      // The half-height point of the falling edge, within a few hundredths of the edge's 1 / RBW.
      EXPECT_NEAR(Crossing(trace, on - 6, false), kPulseWidth / pointSamples,
                  2 + 0.02 * kRate / c.rbw / pointSamples)
          << c.rbw;
    }
  }
}

TEST(ZeroSpanEngineTest, ReleaseEndsAWaitingFetch) {
  ZeroSpanEngine engine(Params(16, 1, 100, 10000, 10000));
  engine.BuildLoTables();
  std::thread releaser([&] { engine.Release(); });
  std::vector<double> min(100), max(100);
  TraceRequest req;
  req.min = min.data();
  req.max = max.data();
  req.traceLength = 100;
  EXPECT_EQ(engine.FetchTrace(req), qmDeviceNotConfiguredErr);
  releaser.join();
}

TEST(ZeroSpanEngineTest, FetchReportsADeviceThatStoppedDelivering) {
  ZeroSpanEngine engine(Params(16, 1, 100, 10000, 10000));
  engine.SetStallLimit(std::chrono::milliseconds(300));
  std::vector<double> min(100), max(100);
  TraceRequest req;
  req.min = min.data();
  req.max = max.data();
  EXPECT_EQ(engine.FetchTrace(req), qmInvalidDeviceErr);
}

}  // namespace
}  // namespace qm
