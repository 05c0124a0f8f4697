#pragma once
// The audio player's test kit: a sound output that keeps what it was given, and a recording device
// whose audio fetches wait until the test hands out blocks (or an abort ends them), so tests count
// loop passes instead of timing them.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "FakeDeviceApi.h"
#include "model/audio/AudioOutput.h"

class CapturingAudioOutput : public AudioOutput {
 public:
  bool openResult = true;
  // When set, Queue finds no free buffer.
  bool full = false;

  bool Open() override {
    std::lock_guard lock(mutex_);
    ++opens;
    return openResult;
  }
  bool Queue(const int16_t* pcm, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    if (full) return false;
    blocks_.emplace_back(pcm, pcm + kAudioBlockSamples);
    return true;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    ++closes;
  }
  std::vector<std::vector<int16_t>> Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  int opens = 0;
  int closes = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<int16_t>> blocks_;
};

// qmFetchAudio waits for a block the test delivers (filled with `sample`) or for qmAbort; a waiting
// fetch ended by the abort answers qmDeviceNotConfiguredErr, as the library does.
class AudioDevice : public FakeDeviceApi {
 public:
  float sample = 0.25f;

  void Deliver(int blocks) {
    {
      std::lock_guard lock(audioMutex_);
      available_ += blocks;
    }
    audioWake_.notify_all();
  }
  // Waits until `n` fetches have begun (generous bound; false when they did not).
  bool WaitForFetches(int n) {
    std::unique_lock lock(audioMutex_);
    return audioWake_.wait_for(lock, std::chrono::seconds(30), [&] { return fetchesBegun_ >= n; });
  }
  int FetchesBegun() {
    std::lock_guard lock(audioMutex_);
    return fetchesBegun_;
  }

  qmStatus Abort(int device) override {
    {
      std::lock_guard lock(audioMutex_);
      ++aborts_;
    }
    audioWake_.notify_all();
    return FakeDeviceApi::Abort(device);
  }
  qmStatus FetchAudio(int device, float* audio) override {
    const qmStatus status = FakeDeviceApi::FetchAudio(device, audio);
    std::unique_lock lock(audioMutex_);
    ++fetchesBegun_;
    audioWake_.notify_all();
    if (status != qmNoError) return status;
    const int abortsBefore = aborts_;
    audioWake_.wait(lock, [&] { return available_ > 0 || aborts_ != abortsBefore; });
    if (available_ == 0) return qmDeviceNotConfiguredErr;
    --available_;
    std::fill(audio, audio + kAudioBlockSamples, sample);
    return qmNoError;
  }

 private:
  std::mutex audioMutex_;
  std::condition_variable audioWake_;
  int available_ = 0;
  int aborts_ = 0;
  int fetchesBegun_ = 0;
};
