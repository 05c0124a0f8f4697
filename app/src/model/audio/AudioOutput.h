#pragma once
// The sound output of the audio player: 16-bit mono PCM at 32,000 samples per second, fed one block of
// 4,096 samples at a time, and the queue of 20 block buffers between the audio thread and the sound
// system.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "model/audio/AudioPlayer.h"

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the default output; false when there is none or it refuses the format.
  virtual bool Open() = 0;
  // Queues one block of kAudioBlockSamples samples. A queued block is never overwritten: when no buffer
  // is free within `wait`, the block is dropped and the answer is false.
  virtual bool Queue(const int16_t* pcm, std::chrono::milliseconds wait) = 0;
  virtual void Close() = 0;
};

// 20 buffers of one block each, filled by the audio thread and read by the sound system in pieces of
// any size. Thread-safe.
class AudioBufferQueue {
 public:
  static constexpr int kBuffers = 20;
  static constexpr int kBufferBytes = kAudioBlockSamples * 2;

  // Copies one block into the next free buffer, waiting at most `wait` for one; false when none freed.
  bool Push(const int16_t* pcm, std::chrono::milliseconds wait);
  // Up to `maxBytes` of the queued samples, oldest first; a buffer is free again once fully read.
  // Answers the bytes copied (0 when nothing is queued).
  int Read(char* out, int maxBytes);
  int QueuedBytes() const;
  // The buffers that have left the queue, read in full or cleared: the n-th block pushed is out once
  // this reaches n.
  long BuffersOut() const;
  int FreeBuffers() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::array<std::array<int16_t, kAudioBlockSamples>, kBuffers> buffers_{};
  int first_ = 0;        // the oldest queued buffer
  int count_ = 0;        // queued buffers
  int firstOffset_ = 0;  // bytes of the oldest buffer already read
  long out_ = 0;
};
