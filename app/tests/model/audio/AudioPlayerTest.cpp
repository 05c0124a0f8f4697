// The audio player's pieces without a thread: 16-bit conversion, the tuning buttons' repeat rule, the
// window that decides when the device is tuned anew, the mode limit, the field texts, and the queue of
// output buffers.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FakeDeviceApi.h"
#include "model/audio/AudioOutput.h"
#include "model/audio/AudioPlayer.h"

namespace {

TEST(AudioPcm, ScalesTruncatesAndSaturates) {
  struct Case {
    float sample;
    int16_t pcm;
  };
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 10000},
      {-1.0f, -10000},
      {0.00019f, 1},  // 1.9 truncates towards zero
      {-0.00019f, -1},
      {3.3f, 32767},  // 33,000 would wrap to -32,536 in the low 16 bits
      {-3.3f, -32768},
      {1e10f, 32767},
      {-1e10f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PcmFromSample(c.sample), c.pcm) << c.sample;
}

// Polls of one "+ 1 kHz" button: {held now, presses since the last poll} and the centre afterwards.
TEST(AudioRepeatButton, PressHoldAndClicksBetweenPolls) {
  struct Poll {
    bool down;
    int presses;
    double centre;
  };
  const std::vector<Poll> polls = {
      {false, 0, 100000},                                         // idle
      {true, 1, 101000},                                          // a press moves one step at once
      {true, 0, 101000},                                          // the next poll does nothing
      {true, 0, 101200},                                          // then 0.2, 0.3, 0.4 steps per poll
      {true, 0, 101500},  {true, 0, 101900}, {false, 0, 101900},  // released
      {false, 1, 102900},  // pressed and released between two polls: one step
      {false, 0, 102900},  // and only once
      {false, 2, 104900},  // two quick clicks: two steps
      {true, 1, 105900},   // released and pressed again between polls: a new press, not a hold
      {true, 0, 105900},
  };
  RepeatButton button;
  button.step = 1000;
  double centre = 100000;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    const bool changed = button.Poll(polls[i].down, polls[i].presses, centre);
    EXPECT_DOUBLE_EQ(centre, polls[i].centre) << "poll " << i;
    EXPECT_EQ(changed, i > 0 && polls[i].centre != polls[i - 1].centre) << "poll " << i;
  }
}

TEST(AudioModes, OutsideTheListTakeTheNearestRow) {
  EXPECT_EQ(ClampAudioMode(-3), qmDemodAM);
  EXPECT_EQ(ClampAudioMode(qmDemodUSB), qmDemodUSB);
  EXPECT_EQ(ClampAudioMode(9), qmDemodCW);
}

// Successive ApplyDemod calls on one window: each configures; only a centre outside the window of the
// last successful initiate initiates again.
TEST(AudioWindow, InitiatesOnlyBeyondEightMegahertzOfTheLastSuccess) {
  struct Step {
    double centre;
    qmStatus initiateAnswer;
    bool initiates;
  };
  const Step steps[] = {
      {100e6, qmNoError, true},              // the first apply
      {108e6, qmNoError, false},             // exactly +8 MHz
      {92e6, qmNoError, false},              // exactly -8 MHz
      {108.000001e6, qmNoError, true},       // beyond
      {200e6, qmInvalidParameterErr, true},  // refused: the window stays where it was
      {195e6, qmNoError, true},              // within 8 MHz of the refused centre: initiates
      {200e6, qmNoError, false},
  };
  FakeDeviceApi api;
  DemodWindow window;
  int initiates = 0;
  for (const Step& s : steps) {
    api.status["Initiate"] = s.initiateAnswer;
    AudioRequest request;
    request.centre = s.centre;
    request.settings = {qmDemodUSB, 160000, 3000, 100, 50};
    ApplyDemod(api, 3, request, window);
    initiates += s.initiates;
    EXPECT_EQ(api.Count("Initiate"), initiates) << s.centre;
    EXPECT_EQ(api.Calls().back(),
              s.initiates ? "Initiate(3,7,0)"
                          : "ConfigureDemod(3,2," + FakeDeviceApi::Str(s.centre) + ",160000,3000,100,50)")
        << s.centre;
  }
  // A centre of 0 lies in the window a new dialog starts with.
  FakeDeviceApi fresh;
  DemodWindow first;
  ApplyDemod(fresh, 0, AudioRequest{}, first);
  EXPECT_EQ(fresh.Count("Initiate"), 0);
}

// The texts keep a decimal point in a decimal-comma locale, and read back in it.
TEST(AudioTexts, UseTheCLocaleWhateverTheUsersLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  AudioRequest r;
  r.centre = 1000123456.5;
  r.settings = {qmDemodFM, 120000, 8000, 20, 75};
  const AudioTexts t = FormatAudioTexts(r);
  EXPECT_EQ(t.centre, "1000123.456500");
  EXPECT_EQ(t.deemphasis, "75.00");
  EXPECT_EQ(t.ifBandwidth, "120.000000");
  EXPECT_EQ(t.lowPass, "8.000000");
  EXPECT_EQ(t.highPass, "20.000000");

  AudioTexts typed{" 98500.25", "50,5", "x", "+12kHz", "-1e2"};
  const AudioRequest read = ReadAudioTexts(typed, r);
  EXPECT_DOUBLE_EQ(read.centre, 98500250.0);
  EXPECT_DOUBLE_EQ(read.settings.deemphasis, 50.0);  // the comma ends the number
  EXPECT_DOUBLE_EQ(read.settings.ifBandwidth, 0.0);  // no number
  EXPECT_DOUBLE_EQ(read.settings.lowPass, 12000.0);
  EXPECT_DOUBLE_EQ(read.settings.highPass, -100.0);
  EXPECT_EQ(read.settings.mode, qmDemodFM);
  std::setlocale(LC_ALL, before.c_str());
}

// 20 buffers: a 21st block finds no room and is refused, never written over a queued one; reading a
// whole buffer frees it, in order.
TEST(AudioBufferQueue, NeverOverwritesAQueuedBuffer) {
  AudioBufferQueue queue;
  std::vector<int16_t> block(kAudioBlockSamples);
  for (int i = 0; i < AudioBufferQueue::kBuffers; ++i) {
    std::fill(block.begin(), block.end(), static_cast<int16_t>(i));
    ASSERT_TRUE(queue.Push(block.data(), std::chrono::milliseconds(0)));
  }
  std::fill(block.begin(), block.end(), int16_t{99});
  EXPECT_FALSE(queue.Push(block.data(), std::chrono::milliseconds(5)));
  EXPECT_EQ(queue.FreeBuffers(), 0);

  std::vector<int16_t> out(kAudioBlockSamples + 2);
  ASSERT_EQ(queue.Read(reinterpret_cast<char*>(out.data()), 6), 6);  // part of the first buffer
  EXPECT_EQ(queue.FreeBuffers(), 0);
  ASSERT_EQ(queue.Read(reinterpret_cast<char*>(out.data()), AudioBufferQueue::kBufferBytes),
            AudioBufferQueue::kBufferBytes);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[kAudioBlockSamples - 4], 0);
  EXPECT_EQ(out[kAudioBlockSamples - 3], 1);  // the rest came from the second buffer
  EXPECT_EQ(queue.FreeBuffers(), 1);
  EXPECT_TRUE(queue.Push(block.data(), std::chrono::milliseconds(0)));
  EXPECT_EQ(queue.QueuedBytes(), AudioBufferQueue::kBuffers * AudioBufferQueue::kBufferBytes - 6);
}

}  // namespace
