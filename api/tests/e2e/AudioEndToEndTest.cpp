// Audio demodulation through the exported interface against the simulated first-model analyzer with
// a scene the test writes: AM and FM levels, the sidebands and CW, a centre moved while running,
// blocks that lost input, and fetches ended by an abort or a close.
//
// Only whole blocks are measured, streamed at a pace the engine keeps up with (test::FetchWholeAudio),
// each after its first 16 ms, where the filters may still hold a setting changed at the block's
// start.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <string>
#include <vector>

#include "qm_api.h"
#include "sim/SimDevice.h"
#include "sim/SimTransport.h"
#include "support/AudioMeasure.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using sim::SimRegistry;

constexpr double kPi = std::numbers::pi;
constexpr int kBlock = 4096;
constexpr int kSkip = 512;  // 16 ms at 32 kHz

class AudioEndToEnd : public test::SceneSimulatorTest {
 protected:
  void Configure(int modulation, double centre, float ifBandwidth = 160000.0f) {
    ASSERT_EQ(qmConfigureDemod(handle_, modulation, centre, ifBandwidth, 8000.0f, 20.0f, 75.0f), qmNoError);
  }
  // Fetches `n` blocks and returns the last, or the first whole one after it.
  std::vector<float> Blocks(int n) {
    const std::vector<float> audio = test::FetchWholeAudio(handle_, n);
    for (float v : audio) EXPECT_TRUE(std::isfinite(v));
    return audio;
  }
};

// Amplitude of the component at `hz` over samples [kSkip, 4096): 112 ms, a whole number of periods
// of every tone measured here.
double Amplitude(const std::vector<float>& a, double hz) {
  return test::Amplitude(a, hz, kSkip);
}

double PeakFrequency(const std::vector<float>& a) {
  return test::PeakFrequency(a, kSkip);
}

using test::Db;

// An AM carrier (depth 0.5 at 1 kHz) and an FM carrier (10 kHz deviation at 1 kHz) in one stream: the
// AM audio has the depth as its amplitude, the FM audio the phase step of the deviation per 640 kHz
// sample, de-emphasised at 1 kHz by 75 us.
TEST_F(AudioEndToEnd, AmDepthAndFmDeviationLevels) {
  Open("am 1000.1MHz -30dBm 1kHz 50%\nfm 1001.3MHz -30dBm 1kHz 10kHz\n");
  Configure(qmDemodAM, 1000.1e6);
  ASSERT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmNoError);
  // The carrier level starts at 0.1 and follows with a 100 ms time constant.
  std::vector<float> audio = Blocks(8);
  EXPECT_NEAR(PeakFrequency(audio), 1000.0, 2.0);
  EXPECT_NEAR(Db(Amplitude(audio, 1000.0) / 0.5), 0.0, 0.5);

  // Within the streamed band: only the oscillators move.
  Configure(qmDemodFM, 1001.3e6);
  audio = Blocks(8);
  const double expected = 2 * kPi * 10e3 / 640e3 / std::sqrt(1.0 + std::pow(2 * kPi * 1000.0 * 75e-6, 2));
  EXPECT_NEAR(PeakFrequency(audio), 1000.0, 2.0);
  EXPECT_NEAR(Db(Amplitude(audio, 1000.0) / expected), 0.0, 0.5);
}

// A tone 1 kHz above the centre: a 1 kHz tone under USB, at least 25 dB down under LSB; CW at the
// tone's own frequency gives a 520 Hz note.
TEST_F(AudioEndToEnd, SidebandsAndCw) {
  Open("cw 1000.101MHz -30dBm\n");
  Configure(qmDemodUSB, 1000.1e6);
  ASSERT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmNoError);
  std::vector<float> audio = Blocks(6);
  EXPECT_NEAR(PeakFrequency(audio), 1000.0, 2.0);
  const double upper = Amplitude(audio, 1000.0);
  EXPECT_GT(upper, 0.5);

  Configure(qmDemodLSB, 1000.1e6);
  const double lower = Amplitude(Blocks(7), 1000.0);
  EXPECT_GT(Db(upper / lower), 25.0);

  Configure(qmDemodCW, 1000.101e6);
  EXPECT_NEAR(PeakFrequency(Blocks(7)), 520.0, 2.0);
}

// A centre moved while running shifts the tone once the blocks already under way have passed: two
// in the threads, one waiting for the fetch and one being filled when the update was prepared (and
// one more if preparing it took longer than a block on a loaded machine). At the device's own pace
// the threads are idle between halves and the next half takes it.
TEST_F(AudioEndToEnd, CentreChangeMovesTheToneWithinTheBlocksUnderWay) {
  Open("cw 1000.101MHz -30dBm\n");
  Configure(qmDemodUSB, 1000.1e6);
  ASSERT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmNoError);
  EXPECT_NEAR(PeakFrequency(Blocks(3)), 1000.0, 2.0);
  Configure(qmDemodUSB, 1000.099e6);
  int blocks = 0;
  double hz = 0.0;
  while (blocks < 10 && std::fabs(hz - 2000.0) > 2.0) {
    hz = PeakFrequency(Blocks(1));
    ++blocks;
  }
  EXPECT_NEAR(hz, 2000.0, 2.0);
  EXPECT_LE(blocks, 6);
}

// Pairs lost on the way from the analyzer: the block they fell in answers qmPacketFramingErr (it is
// delivered all the same), and the next whole block qmNoError with the tone at its level.
TEST_F(AudioEndToEnd, ABlockThatLostPairsSaysSoAndTheNextWholeOneIsClean) {
  Open("am 1000.1MHz -30dBm 1kHz 50%\n");
  Configure(qmDemodAM, 1000.1e6);
  ASSERT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmNoError);
  Blocks(4);
  // At a pace the engine keeps up with, the blocks are whole; then two pairs go missing on the way,
  // from the half being filled or the next one: at most three blocks on.
  SimRegistry::Instance().Device(0)->SetPace(test::kAudioPace);
  std::vector<float> audio(kBlock, NAN);
  qmStatus status = qmPacketFramingErr;
  for (int i = 0; i < 6 && status != qmNoError; ++i) status = qmFetchAudio(handle_, audio.data());
  ASSERT_EQ(status, qmNoError);
  sim::SimFaults drop;
  drop.dropPairs = 2;
  SimRegistry::Instance().Device(0)->InjectFaults(drop);
  for (int i = 0; i < 4 && status == qmNoError; ++i) status = qmFetchAudio(handle_, audio.data());
  EXPECT_EQ(status, qmPacketFramingErr);
  for (float v : audio) ASSERT_TRUE(std::isfinite(v));
  audio = Blocks(1);
  EXPECT_NEAR(PeakFrequency(audio), 1000.0, 2.0);
  EXPECT_NEAR(Db(Amplitude(audio, 1000.0) / 0.5), 0.0, 0.5);
}

// A fetch that waits (the device delivering a pair every 0.37 s, so the first block would take 13 s)
// ends when another thread aborts or closes the device, with qmDeviceNotConfiguredErr.
TEST_F(AudioEndToEnd, AbortAndCloseEndAWaitingFetch) {
  Open("cw 1000.101MHz -30dBm\n");
  SimRegistry::Instance().Device(0)->SetPace(100.0);
  for (const bool close : {false, true}) {
    // The caller's own copy of the handle: once closed, that handle is refused.
    const int device = handle_;
    Configure(qmDemodUSB, 1000.1e6);
    ASSERT_EQ(qmInitiate(device, qmAudioDemod, 0), qmNoError);
    std::vector<float> audio(kBlock, 7.0f);
    auto fetch = std::async(std::launch::async, [&] { return qmFetchAudio(device, audio.data()); });
    ASSERT_EQ(fetch.wait_for(300ms), std::future_status::timeout);
    if (close) {
      EXPECT_EQ(qmCloseDevice(device), qmNoError);
      handle_ = -1;
    } else {
      EXPECT_EQ(qmAbort(device), qmNoError);
    }
    // The abort first waits for the link to take its stop (about a pair's time here, far longer on a
    // busy machine under the checkers). That the release itself wakes the fetch, rather than the
    // engine's stall limit once the pairs stopped, is shown where that limit can be put out of reach
    // (AudioDemodEngine.BlockedFetchEndsOnReleaseAndOnStall); the bound here only guards a hang.
    ASSERT_EQ(fetch.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), qmDeviceNotConfiguredErr);
    EXPECT_EQ(audio[0], 7.0f);
    EXPECT_EQ(qmFetchAudio(device, audio.data()), close ? qmDeviceNotOpenErr : qmDeviceNotConfiguredErr);
  }
}

// A centre the analyzer cannot tune to is refused, and nothing runs.
TEST_F(AudioEndToEnd, UntunableCentreIsRefused) {
  Open("cw 1000.101MHz -30dBm\n");
  std::vector<float> audio(kBlock);
  for (const double centre : {double(NAN), double(INFINITY), -1e6, 6.6e9}) {
    Configure(qmDemodAM, centre);
    EXPECT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmInvalidParameterErr) << centre;
    EXPECT_EQ(qmFetchAudio(handle_, audio.data()), qmDeviceNotConfiguredErr) << centre;
  }
}

}  // namespace
}  // namespace qm
