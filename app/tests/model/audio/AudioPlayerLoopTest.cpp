// The audio player's thread against a recording device whose fetches wait for blocks the test hands
// out, and an output that keeps what it was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "AudioTestSupport.h"
#include "model/audio/AudioPlayerLoop.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMin = 9000.0;
constexpr double kMax = 6.5e9;

AudioRequest Request(double centre) {
  AudioRequest r;
  r.centre = centre;
  r.settings = {qmDemodUSB, 120000, 8000, 20, 75};
  return r;
}

std::string Demod(double centre) {
  return "ConfigureDemod(0,2," + FakeDeviceApi::Str(centre) + ",120000,8000,20,75)";
}

class AudioPlayerLoopTest : public ::testing::Test {
 protected:
  // Hands out one block and waits until the loop has come round to its next fetch, so that whatever
  // the block's pass did is recorded.
  void OneBlock() {
    const int begun = device.FetchesBegun();
    device.Deliver(1);
    ASSERT_TRUE(device.WaitForFetches(begun + 1));
  }
  std::vector<std::string> CallsNamed(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : device.Calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  AudioDevice device;
  CapturingAudioOutput output;
};

TEST_F(AudioPlayerLoopTest, ConfiguresInitiatesFetchesQueuesAndAbortsAtTheEnd) {
  device.sample = 0.5f;
  AudioPlayerLoop loop(device, 0, output, Request(100e6), kMin, kMax);
  loop.Start(nullptr);
  ASSERT_TRUE(device.WaitForFetches(1));
  OneBlock();
  OneBlock();
  loop.Stop();
  const std::vector<std::string> calls = device.Calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], Demod(100e6));
  EXPECT_EQ(calls[1], "Initiate(0,7,0)");
  EXPECT_EQ(calls[2], "FetchAudio(0)");
  EXPECT_EQ(calls.back(), "Abort(0)");
  const auto blocks = output.Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(std::all_of(blocks[0].begin(), blocks[0].end(), [](int16_t s) { return s == 5000; }));
  EXPECT_EQ(loop.queued, 2);
  EXPECT_EQ(loop.dropped, 0);
}

// Submitted values are applied before the next fetch; the device is tuned anew only beyond 8 MHz.
TEST_F(AudioPlayerLoopTest, SubmittedCentresReinitiateOnlyBeyondTheWindow) {
  AudioPlayerLoop loop(device, 0, output, Request(100e6), kMin, kMax);
  loop.Start(nullptr);
  ASSERT_TRUE(device.WaitForFetches(1));
  loop.Submit(Request(107e6));
  OneBlock();
  loop.Submit(Request(109e6));
  OneBlock();
  loop.Stop();
  EXPECT_EQ(CallsNamed("ConfigureDemod"),
            (std::vector<std::string>{Demod(100e6), Demod(107e6), Demod(109e6)}));
  EXPECT_EQ(device.Count("Initiate"), 2);
}

// A click shorter than a block still moves the centre by one step; the buttons keep the centre in the
// analyzer's range; each moved centre is reported.
TEST_F(AudioPlayerLoopTest, ButtonsLatchClicksAndStayInTheAnalyzersRange) {
  AudioPlayerLoop loop(device, 0, output, Request(kMax - 500), kMin, kMax);
  std::vector<double> shown;
  std::mutex shownMutex;
  loop.Start([&](double centre) {
    std::lock_guard lock(shownMutex);
    shown.push_back(centre);
  });
  ASSERT_TRUE(device.WaitForFetches(1));
  loop.SetButton(AudioPlayerLoop::Plus1kHz, true);
  loop.SetButton(AudioPlayerLoop::Plus1kHz, false);
  OneBlock();
  loop.Submit(Request(kMin + 10));
  loop.SetButton(AudioPlayerLoop::Minus1kHz, true);
  loop.SetButton(AudioPlayerLoop::Minus1kHz, false);
  OneBlock();
  OneBlock();
  loop.Stop();
  EXPECT_EQ(CallsNamed("ConfigureDemod"),
            (std::vector<std::string>{Demod(kMax - 500), Demod(kMax), Demod(kMin)}));
  std::lock_guard lock(shownMutex);
  EXPECT_EQ(shown, (std::vector<double>{kMax, kMin}));
}

// A fetch that fails (the device not streaming) queues nothing and is retried a block later, not at
// once: over half a second at most a handful of fetches, however fast the machine.
TEST_F(AudioPlayerLoopTest, FailingFetchesQueueNothingAndBackOff) {
  device.status["FetchAudio"] = qmDeviceNotConfiguredErr;
  AudioPlayerLoop loop(device, 0, output, Request(100e6), kMin, kMax);
  loop.Start(nullptr);
  std::this_thread::sleep_for(500ms);
  loop.Stop();
  EXPECT_GE(device.Count("FetchAudio"), 1);
  EXPECT_LE(device.Count("FetchAudio"), 500 / kAudioBlockMs + 2);
  EXPECT_TRUE(output.Blocks().empty());
  EXPECT_EQ(loop.queued, 0);
}

// The output keeps no room: the block is dropped and counted.
TEST_F(AudioPlayerLoopTest, BlocksWithoutRoomAreDroppedAndCounted) {
  output.full = true;
  AudioPlayerLoop loop(device, 0, output, Request(100e6), kMin, kMax);
  loop.Start(nullptr);
  ASSERT_TRUE(device.WaitForFetches(1));
  OneBlock();
  OneBlock();
  loop.Stop();
  EXPECT_EQ(loop.dropped, 2);
  EXPECT_EQ(loop.queued, 0);
}

// Stop ends a fetch that waits for the device (no block ever comes) with qmAbort, and returns.
TEST_F(AudioPlayerLoopTest, StopEndsAWaitingFetchWithAnAbort) {
  AudioPlayerLoop loop(device, 0, output, Request(100e6), kMin, kMax);
  loop.Start(nullptr);
  ASSERT_TRUE(device.WaitForFetches(1));
  loop.Stop();
  EXPECT_GE(device.Count("Abort"), 1);
  EXPECT_TRUE(output.Blocks().empty());
}

}  // namespace
