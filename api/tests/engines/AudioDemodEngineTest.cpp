// The audio engine fed directly with IF streams whose content is known: the demodulated levels and
// frequencies, settings updates, overruns and lost input, and fetches that end on release or on a
// stream that stops.
// Its channel filters are tested in tests/dsp (ChannelLowPassTest, DecimatingFirTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <future>
#include <numbers>
#include <optional>
#include <vector>

#include "device/Device.h"
#include "dsp/FirDesign.h"
#include "engines/AudioDemodEngine.h"
#include "qm_api.h"
#include "support/AudioMeasure.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr double kPi = std::numbers::pi;
constexpr double kTuned = 1.0e9;
constexpr int kPeriod = AudioDemodEngine::kCoarsePeriod;
constexpr int kAudio = AudioDemodEngine::kAudioSamples;

TEST(AudioDemodEngineOffsets, SplitIntoKilohertzAndTwentyHertzSteps) {
  struct Case {
    double offset;
    std::int64_t kHz;
    int steps;
  };
  const Case cases[] = {{0, 0, 0},      {3980, 4, -1},    {-1010, -1, 0},   {7520, 8, -24},
                        {499.9, 0, 25}, {-8e6, -8000, 0}, {1e300, 80000, 0}};
  for (const Case& c : cases) {
    const auto o = AudioDemodEngine::OffsetsFor(kTuned + c.offset, kTuned);
    EXPECT_EQ(o.kHz, c.kHz) << c.offset;
    EXPECT_EQ(o.steps, c.steps) << c.offset;
  }
  const auto nan = AudioDemodEngine::OffsetsFor(std::nan(""), kTuned);
  EXPECT_EQ(nan.kHz, 0);
  EXPECT_EQ(nan.steps, 0);
}

// One period (1 ms) of a real IF signal: the complex envelope `envelope`(t) on a carrier `offset` Hz
// above the tuned centre, which the device puts at 20 MHz + offset. With the offset and every
// modulation frequency in whole kilohertz the stream is this period repeated.
std::vector<int16_t> IfPeriod(double offset, const std::function<std::complex<double>(double)>& envelope,
                              double amplitude = 8000.0) {
  std::vector<int16_t> x(kPeriod);
  for (int i = 0; i < kPeriod; ++i) {
    const double t = i / 80e6;
    const std::complex<double> v = envelope(t) * std::polar(1.0, 2 * kPi * (20e6 + offset) * t);
    x[i] = int16_t(std::lround(amplitude * v.real()));
  }
  return x;
}

// Feeds pairs cut from a repeating period, the way the USB thread would, and fetches every block.
class Feeder {
 public:
  explicit Feeder(AudioDemodEngine& engine) : engine_(engine), pair_(kPairSamples) {}
  void Use(std::vector<int16_t> period) { period_ = std::move(period); }

  // The next pair of the stream; gapBefore: the dispatch found packets lost before it.
  void Push(bool gapBefore = false) {
    for (int done = 0; done < kPairSamples;) {
      const int take = std::min<int>(kPairSamples - done, kPeriod - int(position_));
      std::copy_n(period_.begin() + position_, take, pair_.begin() + done);
      done += take;
      position_ = (position_ + take) % kPeriod;
    }
    PairContext context;
    context.samples = pair_.data();
    context.gapBefore = gapBefore;
    engine_.PushTransfer(context);
  }
  // A pair lost on the way: the stream moves on without it.
  void Skip() { position_ = (position_ + kPairSamples) % kPeriod; }
  // Pushes pairs until one more half is issued, then fetches its block, which must answer `expected`
  // (anything when none is given).
  std::vector<float> NextBlock(std::optional<qmStatus> expected = qmNoError) {
    const std::int64_t target = engine_.GetStatus().halvesIssued + 1;
    while (engine_.GetStatus().halvesIssued < target) Push();
    std::vector<float> audio(kAudio, NAN);
    const qmStatus status = engine_.FetchAudio(audio.data());
    if (expected) {
      EXPECT_EQ(status, *expected);
    }
    return audio;
  }
  std::vector<float> Blocks(int n) {
    std::vector<float> a;
    for (int i = 0; i < n; ++i) a = NextBlock();
    return a;
  }

 private:
  AudioDemodEngine& engine_;
  std::vector<int16_t> period_ = std::vector<int16_t>(kPeriod, 0);
  std::vector<int16_t> pair_;
  std::int64_t position_ = 0;
};

using test::Amplitude;
using test::Db;
using test::PeakFrequency;

DemodSettings Settings(int modulation, double centreOffset, float ifBandwidth = 160000.0f) {
  DemodSettings s;
  s.modulation = modulation;
  s.centerFreq = kTuned + centreOffset;
  s.ifBandwidth = ifBandwidth;
  s.lowPassFreq = 8000.0f;
  s.highPassFreq = 20.0f;
  s.fmDeemphasis = 75.0f;
  return s;
}

std::complex<double> Am(double t) {
  return 1.0 + 0.5 * std::cos(2 * kPi * 1000.0 * t);
}
std::complex<double> Fm(double t) {
  // 10 kHz deviation at 1 kHz: phase 10 sin(2 pi 1 kHz t).
  return std::polar(1.0, 10.0 * std::sin(2 * kPi * 1000.0 * t));
}
std::complex<double> Cw(double) {
  return 1.0;
}

// The modulations against known signals, including centres off the kilohertz grid (fine oscillator).
TEST(AudioDemodEngine, DemodulatesKnownSignals) {
  // FM: the phase step per 640 kHz sample at the peak deviation, times the 75 us de-emphasis at 1 kHz.
  const double fmExpected = 2 * kPi * 10e3 / 640e3 / std::sqrt(1.0 + std::pow(1000.0 * 2 * kPi * 75e-6, 2));
  struct Case {
    const char* name;
    int modulation;
    double carrier;  // Hz above the tuned centre
    std::complex<double> (*envelope)(double);
    double centre;     // demodulation centre, Hz above the tuned centre
    double toneHz;     // audio frequency expected
    double amplitude;  // expected amplitude at toneHz; 0: only the frequency is checked
  };
  const Case cases[] = {
      {"AM", qmDemodAM, 2000, Am, 2000, 1000, 0.5},
      {"FM", qmDemodFM, -3000, Fm, -3000, 1000, fmExpected},
      {"USB", qmDemodUSB, 5000, Cw, 3980, 1020, 0},
      {"CW", qmDemodCW, 7000, Cw, 7000, 520, 0},
  };
  for (const Case& c : cases) {
    AudioDemodEngine engine(Settings(c.modulation, c.centre), kTuned);
    Feeder feed(engine);
    feed.Use(IfPeriod(c.carrier, c.envelope));
    // The AM carrier level starts at 0.1 (the carrier is 0.12 here) with a 100 ms time constant.
    const std::vector<float> audio = feed.Blocks(4);
    EXPECT_NEAR(PeakFrequency(audio), c.toneHz, 2.0) << c.name;
    if (c.amplitude > 0) {
      EXPECT_NEAR(Db(Amplitude(audio, c.toneHz) / c.amplitude), 0.0, 0.5) << c.name;
    }
    EXPECT_EQ(engine.GetStatus().lostPairs, 0) << c.name;
  }
}

// The same tone 1.02 kHz above the centre: heard under USB, at least 25 dB down under LSB.
TEST(AudioDemodEngine, SidebandRejection) {
  double level[2] = {};
  for (const int modulation : {qmDemodUSB, qmDemodLSB}) {
    AudioDemodEngine engine(Settings(modulation, 3980), kTuned);
    Feeder feed(engine);
    feed.Use(IfPeriod(5000, Cw));
    level[modulation == qmDemodLSB] = Amplitude(feed.Blocks(4), 1020.0);
  }
  EXPECT_GT(level[0], 0.1);
  EXPECT_GT(Db(level[0] / level[1]), 25.0);
}

// Updates take effect with the first half issued after they are prepared: a centre move shifts the
// tone, filter changes keep it, and of several overlapping updates the last one wins.
TEST(AudioDemodEngine, UpdatesTakeEffectAtTheNextHalf) {
  AudioDemodEngine engine(Settings(qmDemodUSB, 4000), kTuned);
  Feeder feed(engine);
  feed.Use(IfPeriod(5000, Cw));
  EXPECT_NEAR(PeakFrequency(feed.Blocks(3)), 1000.0, 2.0);

  // A centre 1 kHz lower: the tone moves to 2 kHz in the very next block.
  ASSERT_EQ(engine.UpdateDemod(Settings(qmDemodUSB, 3000)), qmNoError);
  ASSERT_TRUE(engine.WaitForSettingsPrepared(10s));
  std::vector<float> audio = feed.NextBlock();
  EXPECT_EQ(engine.GetStatus().inForce.centerFreq, kTuned + 3000);
  // The oscillators switch at the block's start; the IF filter's memory still holds 1.6 ms of the old
  // centre, so the tone is measured after it.
  EXPECT_NEAR(PeakFrequency(audio, 256), 2000.0, 2.0);
  const double open = Amplitude(feed.NextBlock(), 2000.0);

  // Three updates in a row: only the last reaches the audio, filter changes included. Its 1.5 kHz
  // audio low-pass takes the 2.5 kHz tone down by about 10 dB.
  DemodSettings last = Settings(qmDemodUSB, 2500);
  last.lowPassFreq = 1500.0f;
  last.ifBandwidth = 50000.0f;
  for (double centre : {6000.0, 1000.0})
    ASSERT_EQ(engine.UpdateDemod(Settings(qmDemodLSB, centre)), qmNoError);
  ASSERT_EQ(engine.UpdateDemod(last), qmNoError);
  ASSERT_TRUE(engine.WaitForSettingsPrepared(10s));
  feed.NextBlock();
  const DemodSettings inForce = engine.GetStatus().inForce;
  EXPECT_EQ(inForce.centerFreq, last.centerFreq);
  EXPECT_EQ(inForce.modulation, qmDemodUSB);
  EXPECT_EQ(inForce.lowPassFreq, 1500.0f);
  EXPECT_EQ(inForce.ifBandwidth, 50000.0f);
  audio = feed.NextBlock();
  EXPECT_NEAR(PeakFrequency(audio), 2500.0, 2.0);
  EXPECT_LT(Amplitude(audio, 2500.0), 0.5 * open);
  EXPECT_GT(Amplitude(audio, 2500.0), 0.1 * open);

  // Clamped on the way in: CW becomes LSB 520 Hz higher, an IF bandwidth of 1 MHz acts as 500 kHz.
  DemodSettings cw = Settings(qmDemodCW, 2500, 1e6f);
  ASSERT_EQ(engine.UpdateDemod(cw), qmNoError);
  ASSERT_TRUE(engine.WaitForSettingsPrepared(10s));
  feed.NextBlock();
  EXPECT_EQ(engine.GetStatus().inForce.modulation, qmDemodLSB);
  EXPECT_EQ(engine.GetStatus().inForce.centerFreq, kTuned + 3020);
  EXPECT_EQ(engine.GetStatus().inForce.ifBandwidth, 500000.0f);
  EXPECT_EQ(engine.GetStatus().lostPairs, 0);
}

// A modulation the engine does not know leaves the audio as it was.
TEST(AudioDemodEngine, UnknownModulationRepeatsTheLastBlock) {
  AudioDemodEngine engine(Settings(qmDemodAM, 2000), kTuned);
  Feeder feed(engine);
  feed.Use(IfPeriod(2000, Am));
  const std::vector<float> before = feed.Blocks(2);
  DemodSettings odd = Settings(qmDemodAM, 2000);
  odd.modulation = 9;
  ASSERT_EQ(engine.UpdateDemod(odd), qmNoError);
  ASSERT_TRUE(engine.WaitForSettingsPrepared(10s));
  EXPECT_EQ(feed.Blocks(2), before);
}

// Pairs keep coming while the threads are busy, and updates with them: pairs are dropped and
// counted, never written into a half being read; the blocks stay whole, and the last update is the
// one in force at the end.
TEST(AudioDemodEngine, OverrunDropsPairsAndKeepsUpdatesInOrder) {
  AudioDemodEngine engine(Settings(qmDemodAM, 2000), kTuned);
  Feeder feed(engine);
  feed.Use(IfPeriod(2000, Am));
  // Far more than two halves without waiting: the channel threads cannot keep pace with copying.
  // The AM tone does not depend on where in the IF filter the carrier sits, so the centre and the
  // IF bandwidth may change under it.
  for (int p = 0; p < 400; ++p) {
    if (p % 25 == 0) {
      const int step = p / 25;
      ASSERT_EQ(engine.UpdateDemod(
                    Settings(qmDemodAM, 2000 + 500 * (step % 3 - 1), step % 2 ? 100000.0f : 160000.0f)),
                qmNoError);
    }
    feed.Push();
  }
  const DemodSettings last = Settings(qmDemodAM, 2000, 120000.0f);
  ASSERT_EQ(engine.UpdateDemod(last), qmNoError);
  const auto status = engine.GetStatus();
  EXPECT_GT(status.lostPairs, 0);
  ASSERT_TRUE(engine.WaitForBlocks(status.halvesIssued, 30s));
  ASSERT_TRUE(engine.WaitForSettingsPrepared(30s));
  // A fetch that comes late gets the newest block at once: that one is from before the update, and
  // like the half still being filled it may have begun after dropped pairs. The one after is whole.
  std::vector<float> audio(kAudio);
  const qmStatus late = engine.FetchAudio(audio.data());
  EXPECT_TRUE(late == qmNoError || late == qmPacketFramingErr) << late;
  feed.NextBlock(std::nullopt);
  audio = feed.NextBlock();
  EXPECT_EQ(engine.GetStatus().inForce.centerFreq, last.centerFreq);
  EXPECT_EQ(engine.GetStatus().inForce.ifBandwidth, last.ifBandwidth);
  for (float v : audio) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(PeakFrequency(audio, 512), 1000.0, 2.0);
}

// Input lost before or inside a half is reported with the block made from it, which is delivered all
// the same; the next whole block answers qmNoError and reads the signal as before. Lost either way:
// the channel threads fell behind the stream (the pairs that came meanwhile found no room), or pairs
// were lost on the way from the device.
TEST(AudioDemodEngine, LostInputMarksItsBlockAndTheNextWholeBlockIsClean) {
  for (const bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "channel threads behind" : "pairs lost on the way");
    AudioDemodEngine engine(Settings(qmDemodAM, 2000), kTuned);
    Feeder feed(engine);
    feed.Use(IfPeriod(2000, Am));
    feed.Blocks(3);
    if (behind) {
      // The held threads start no half: the half being filled and one more are issued, then the
      // pairs find both halves taken.
      engine.HoldChannelsForTest(true);
      const std::int64_t issued = engine.GetStatus().halvesIssued + 2;
      while (engine.GetStatus().halvesIssued < issued) feed.Push();
      for (int i = 0; i < 3; ++i) feed.Push();
      EXPECT_GE(engine.GetStatus().lostPairs, 3);
      engine.HoldChannelsForTest(false);
      ASSERT_TRUE(engine.WaitForBlocks(issued, 30s));
      std::vector<float> audio(kAudio);
      EXPECT_EQ(engine.FetchAudio(audio.data()), qmNoError) << "the two halves issued before were whole";
    } else {
      for (int i = 0; i < 10; ++i) feed.Push();
      feed.Skip();
      feed.Skip();
      feed.Push(true);
      EXPECT_EQ(engine.GetStatus().lostPairs, 0);
    }
    const std::vector<float> lost = feed.NextBlock(qmPacketFramingErr);
    for (float v : lost) ASSERT_TRUE(std::isfinite(v));
    const std::vector<float> audio = feed.NextBlock(qmNoError);
    EXPECT_NEAR(PeakFrequency(audio), 1000.0, 2.0);
    EXPECT_NEAR(Db(Amplitude(audio, 1000.0) / 0.5), 0.0, 0.5);
  }
}

// A fetch waiting for a block ends at once when the engine is released, and by itself when the
// stream stops delivering; neither copies anything.
TEST(AudioDemodEngine, BlockedFetchEndsOnReleaseAndOnStall) {
  {
    // With the stall limit out of reach only the release can end the fetch, however busy the machine.
    AudioDemodEngine engine(Settings(qmDemodFM, 0), kTuned);
    engine.SetStallLimit(std::chrono::hours(1));
    std::vector<float> audio(kAudio, 7.0f);
    auto fetch = std::async(std::launch::async, [&] { return engine.FetchAudio(audio.data()); });
    EXPECT_EQ(fetch.wait_for(200ms), std::future_status::timeout);
    engine.Release();
    ASSERT_EQ(fetch.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), qmDeviceNotConfiguredErr);
    EXPECT_EQ(audio[0], 7.0f);
    EXPECT_EQ(engine.FetchAudio(audio.data()), qmDeviceNotConfiguredErr);
    EXPECT_EQ(engine.UpdateDemod(Settings(qmDemodFM, 0)), qmDeviceNotStreamingErr);
  }
  {
    AudioDemodEngine engine(Settings(qmDemodFM, 0), kTuned);
    engine.SetStallLimit(300ms);
    std::vector<float> audio(kAudio, 7.0f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.FetchAudio(audio.data()), qmDeviceNotConfiguredErr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(audio[0], 7.0f);
    // The engine still works when pairs come again.
    Feeder feed(engine);
    feed.Use(IfPeriod(0, Fm));
    EXPECT_NEAR(PeakFrequency(feed.Blocks(2)), 1000.0, 2.0);
  }
}

}  // namespace
}  // namespace qm
