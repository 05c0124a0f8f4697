#pragma once
// The audio player's thread: it pushes the dialog's values to the library, polls the tuning buttons
// once per block, fetches the 4,096-sample blocks and queues them to the sound output. It touches no
// widget: the dialog hands it snapshots of its values and the button states, and learns a centre the
// buttons moved through a callback that it forwards to the GUI thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "model/audio/AudioOutput.h"
#include "model/audio/AudioPlayer.h"

class DeviceApi;

class AudioPlayerLoop {
 public:
  // The tuning buttons in the order they are polled.
  enum Button : int { Minus20Hz = 0, Plus20Hz = 1, Minus1kHz = 2, Plus1kHz = 3 };
  static constexpr int kButtons = 4;
  static constexpr std::array<double, kButtons> kSteps = {-20.0, 20.0, -1000.0, 1000.0};

  // The buttons keep the centre within [minCentre, maxCentre], the analyzer's range.
  AudioPlayerLoop(DeviceApi& api, int device, AudioOutput& output, const AudioRequest& initial,
                  double minCentre, double maxCentre);
  ~AudioPlayerLoop();
  AudioPlayerLoop(const AudioPlayerLoop&) = delete;
  AudioPlayerLoop& operator=(const AudioPlayerLoop&) = delete;

  // GUI thread. Start runs the thread; `showCentre` is called on it with each centre the buttons set.
  void Start(std::function<void(double centre)> showCentre);
  // The values to apply before the next fetch.
  void Submit(const AudioRequest& request);
  // A button went down or up. Every press counts, even one released before the next poll.
  void SetButton(int button, bool down);
  // Ends the thread: a waiting fetch is ended by qmAbort (repeated until the thread has left, since it
  // may have begun another device call after the first), then joined.
  void Stop();

  // Counters for the caller's report and the tests. `applied` counts the settings handed to the
  // library (the first ones included); every block queued after it rose was made with them. `lossy`
  // counts the fetched blocks the library made from input with a loss (played all the same).
  std::atomic<long> applied{0};
  std::atomic<long> fetched{0};
  std::atomic<long> lossy{0};
  std::atomic<long> failedFetches{0};
  std::atomic<long> queued{0};
  std::atomic<long> dropped{0};

 private:
  void Run();
  // Sleeps for `milliseconds` or until stopped; false when stopped.
  bool PauseUnlessStopped(int milliseconds);

  DeviceApi& api_;
  const int device_;
  AudioOutput& output_;
  const double minCentre_;
  const double maxCentre_;
  std::function<void(double)> showCentre_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool ended_ = false;
  bool reconfigure_ = false;
  AudioRequest pending_;
  std::array<bool, kButtons> down_{};
  std::array<int, kButtons> presses_{};
  std::thread thread_;

  // Audio thread only.
  AudioRequest current_;
  DemodWindow window_;
  std::array<RepeatButton, kButtons> buttons_{};
  std::array<float, kAudioBlockSamples> block_{};
  std::array<int16_t, kAudioBlockSamples> pcm_{};
};
