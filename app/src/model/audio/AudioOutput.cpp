/*
 * A fixed ring of kBuffers whole-block buffers under one mutex. Push writes after the count_
 * queued buffers and waits on freed_ while all are full. Read drains bytes from the oldest buffer
 * and may stop partway, at firstOffset_. A buffer is released, and out_ advanced, only once it is
 * read through or cleared; Read and Clear then wake any waiting pusher.
 */
#include "model/audio/AudioOutput.h"

#include <algorithm>
#include <cstring>

bool AudioBufferQueue::Push(const int16_t* pcm, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [this] { return count_ < kBuffers; })) return false;
  std::copy(pcm, pcm + kAudioBlockSamples, buffers_[(first_ + count_) % kBuffers].begin());
  ++count_;
  return true;
}

int AudioBufferQueue::Read(char* out, int maxBytes) {
  int copied = 0;
  {
    std::lock_guard lock(mutex_);
    while (copied < maxBytes && count_ > 0) {
      const auto* bytes = reinterpret_cast<const char*>(buffers_[first_].data());
      // Copies the smaller of the room left in `out` and the unread rest of the oldest buffer. For
      // example, with 8,192-byte buffers, firstOffset_ 8,000 and maxBytes 500, it copies 192 bytes
      // and moves on to the next buffer.
      const int n = std::min(maxBytes - copied, kBufferBytes - firstOffset_);
      std::memcpy(out + copied, bytes + firstOffset_, static_cast<std::size_t>(n));
      copied += n;
      firstOffset_ += n;
      if (firstOffset_ == kBufferBytes) {
        firstOffset_ = 0;
        first_ = (first_ + 1) % kBuffers;
        --count_;
        ++out_;
      }
    }
  }
  if (copied > 0) freed_.notify_all();
  return copied;
}

int AudioBufferQueue::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return count_ * kBufferBytes - firstOffset_;
}

long AudioBufferQueue::BuffersOut() const {
  std::lock_guard lock(mutex_);
  return out_;
}

int AudioBufferQueue::FreeBuffers() const {
  std::lock_guard lock(mutex_);
  return kBuffers - count_;
}

void AudioBufferQueue::Clear() {
  {
    std::lock_guard lock(mutex_);
    out_ += count_;
    first_ = count_ = firstOffset_ = 0;
  }
  freed_.notify_all();
}
