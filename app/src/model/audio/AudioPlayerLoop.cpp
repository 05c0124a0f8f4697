/*
 * Runs the audio thread. Start spawns it, and Run first applies the pending request. Each pass
 * then copies the shared state under mutex_, polls the tuning buttons and re-applies the
 * demodulation when the centre or the request changed. It then fetches one block and queues its
 * PCM. The GUI thread writes only pending_, down_ and presses_, always under the mutex. Stop
 * clears running_ and keeps aborting the device until the thread sets ended_, then joins it.
 */
#include "model/audio/AudioPlayerLoop.h"

#include <algorithm>
#include <chrono>

#include "model/base/DeviceApi.h"

namespace {
// How often Stop repeats its abort while the thread has not left.
constexpr int kStopAbortMs = 250;
}  // namespace

AudioPlayerLoop::AudioPlayerLoop(DeviceApi& api, int device, AudioOutput& output, const AudioRequest& initial,
                                 double minCentre, double maxCentre)
    : api_(api),
      device_(device),
      output_(output),
      minCentre_(minCentre),
      maxCentre_(maxCentre),
      pending_(initial),
      current_(initial) {
  for (int i = 0; i < kButtons; ++i) buttons_[i].step = kSteps[i];
}

AudioPlayerLoop::~AudioPlayerLoop() {
  Stop();
}

void AudioPlayerLoop::Start(std::function<void(double)> showCentre) {
  if (thread_.joinable()) return;
  showCentre_ = std::move(showCentre);
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    ended_ = false;
  }
  thread_ = std::thread([this] {
    Run();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
  });
}

void AudioPlayerLoop::Submit(const AudioRequest& request) {
  std::lock_guard lock(mutex_);
  pending_ = request;
  reconfigure_ = true;
}

void AudioPlayerLoop::SetButton(int button, bool down) {
  if (button < 0 || button >= kButtons) return;
  std::lock_guard lock(mutex_);
  // Only a change from up to down counts as a press, so repeated down reports while the button is
  // held add nothing.
  if (down && !down_[button]) ++presses_[button];
  down_[button] = down;
}

void AudioPlayerLoop::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  api_.Abort(device_);
  {
    std::unique_lock lock(mutex_);
    // The mutex is released around Abort, so the thread can take it meanwhile to set ended_.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(kStopAbortMs), [this] { return ended_; })) {
      lock.unlock();
      api_.Abort(device_);
      lock.lock();
    }
  }
  thread_.join();
}

bool AudioPlayerLoop::PauseUnlessStopped(int milliseconds) {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for answers true as soon as running_ turns false, so the negation is
  // true only after a full, unstopped pause.
  return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_; });
}

void AudioPlayerLoop::Run() {
  {
    std::lock_guard lock(mutex_);
    current_ = pending_;
    reconfigure_ = false;
  }
  ApplyDemod(api_, device_, current_, window_);
  ++applied;
  for (;;) {
    bool reconfigure = false;
    std::array<bool, kButtons> down{};
    std::array<int, kButtons> presses{};
    {
      std::lock_guard lock(mutex_);
      if (!running_) break;
      if (reconfigure_) {
        current_ = pending_;
        reconfigure_ = false;
        reconfigure = true;
      }
      down = down_;
      presses = presses_;
    }
    // The buttons are polled in order up to the first that moves the centre; the presses of the rest
    // wait for the next poll.
    int moved = -1;
    for (int i = 0; i < kButtons && moved < 0; ++i) {
      if (buttons_[i].Poll(down[i], presses[i], current_.centre)) moved = i;
    }
    {
      std::lock_guard lock(mutex_);
      const int polled = moved < 0 ? kButtons : moved + 1;
      // Only the presses this pass saw are subtracted, so presses that SetButton added meanwhile
      // stay for the next pass. For example, presses_ at 3 after a snapshot of 2 leaves 1.
      for (int i = 0; i < polled; ++i) presses_[i] -= presses[i];
    }
    if (moved >= 0) {
      // The centre is clamped after the move, so a press at the limit leaves it at the limit but
      // still reports it and re-applies the demodulation.
      current_.centre = std::clamp(current_.centre, minCentre_, maxCentre_);
      if (showCentre_) showCentre_(current_.centre);
    }
    if (moved >= 0 || reconfigure) {
      ApplyDemod(api_, device_, current_, window_);
      ++applied;
    }

    const qmStatus s = api_.FetchAudio(device_, block_.data());
    if (s != qmNoError && s != qmPacketFramingErr) {
      // Not streaming (refused centre, aborted, no device): nothing new to play. Try again a block
      // later rather than spin.
      ++failedFetches;
      if (!PauseUnlessStopped(kAudioBlockMs)) break;
      continue;
    }
    ++fetched;
    if (s == qmPacketFramingErr) ++lossy;
    ConvertBlock(block_.data(), pcm_.data(), kAudioBlockSamples);
    // Waiting at most one block's length (128 ms) keeps the loop near the fetch rate; when the
    // output stays full, this block is dropped rather than stalling the loop.
    if (output_.Queue(pcm_.data(), std::chrono::milliseconds(kAudioBlockMs))) {
      ++queued;
    } else {
      ++dropped;
    }
  }
  // Whatever mode follows, the device must not keep streaming audio.
  api_.Abort(device_);
}
