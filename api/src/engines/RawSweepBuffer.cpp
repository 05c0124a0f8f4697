#include "engines/RawSweepBuffer.h"

#include <climits>
#include <cstring>

#include "thread/StallLimitedWait.h"

namespace qm {

namespace {

constexpr std::size_t kPairBytes = sizeof(int16_t) * kPairSamples;

// Reads are numbered from 1; 0 is the dispatch's "new read" cursor.
int NextRead(int read) {
  return read == INT_MAX ? 1 : read + 1;
}

// The caller polls its two variables while the USB thread writes them.
void Publish(int* out, int value) {
  std::atomic_ref<int>(*out).store(value, std::memory_order_release);
}

}  // namespace

RawSweepBuffer::RawSweepBuffer(bool loop, int64_t packetsTimesSteps)
    : loop_(loop), transfersWanted_(packetsTimesSteps / kPairPackets) {}

RawSweepBuffer::~RawSweepBuffer() {
  Release();
}

int RawSweepBuffer::PushTransfer(const PairContext& pair) {
  progress_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  if (loop_) {
    if (!active_ || buffer_ == nullptr) return 0;
    // The ring is a whole number of pairs; should it not be, the pair starts the next pass rather
    // than run past the end.
    if (writePosition_ + kPairSamples > ringSamples_) writePosition_ = 0;
    std::memcpy(buffer_ + writePosition_, pair.samples, kPairBytes);
    writePosition_ += kPairSamples;
    if (writePosition_ >= ringSamples_) {
      ++passes_;
      writePosition_ = 0;
    }
    // The pass first: a reader that sees the position back at 0 sees the pass that put it there.
    Publish(passesOut_, passes_);
    Publish(positionOut_, static_cast<int>(writePosition_));
    return 0;
  }

  // Single captures. Each read brings exactly its sweep's pairs (the link stands in broken ones for
  // any it could not read), so numbering reads in order pairs every read with the fetch that posted
  // it, and a late tail of an abandoned read never lands in the next caller's buffer.
  int read = pair.cursor;
  if (read == 0) {
    startedReads_ = NextRead(startedReads_);
    read = startedReads_;
  }
  if (!active_ || buffer_ == nullptr || read != wantedRead_) return read;
  if (transfersDone_ >= transfersWanted_) return read;
  // The device stopped answering and the link gave the read up: the capture is not a sweep.
  if (pair.missing) captureLost_ = true;
  std::memcpy(buffer_ + transfersDone_ * kPairSamples, pair.samples, kPairBytes);
  if (++transfersDone_ == transfersWanted_) done_.Set();
  return read;
}

qmStatus RawSweepBuffer::FetchRawSweep(int16_t* buffer, const CommandPoster& post) {
  if (loop_) return qmDeviceNotConfiguredErr;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return qmDeviceNotConfiguredErr;
    buffer_ = buffer;
    transfersDone_ = 0;
    captureLost_ = false;
    wantedRead_ = NextRead(postedReads_);
    // A capture that completed just after an earlier fetch gave up on it must not end this one.
    done_.Reset();
  }
  const qmStatus posted = post();
  {
    std::lock_guard lock(mutex_);
    if (posted != qmNoError) {
      // Nothing was sent, so no read of this fetch will come.
      buffer_ = nullptr;
      wantedRead_ = 0;
      return posted;
    }
    postedReads_ = wantedRead_;
  }
  const qmStatus waited = WaitWhileDelivering(done_, running_, progress_, stallLimit_);
  std::lock_guard lock(mutex_);
  buffer_ = nullptr;
  wantedRead_ = 0;
  if (waited == qmNoError && captureLost_) return qmInvalidDeviceErr;
  return waited;
}

qmStatus RawSweepBuffer::StartRawSweepLoop(int16_t* ring, int ringSamples, int* position, int* passes,
                                           const CommandPoster& post) {
  if (!loop_) return qmDeviceNotConfiguredErr;
  if (looping_.exchange(true, std::memory_order_acq_rel)) return qmAlreadyStreamingErr;
  {
    std::lock_guard lock(mutex_);
    if (!active_) {
      looping_.store(false, std::memory_order_release);
      return qmDeviceNotConfiguredErr;
    }
    buffer_ = ring;
    ringSamples_ = ringSamples;
    writePosition_ = 0;
    passes_ = 0;
    positionOut_ = position;
    passesOut_ = passes;
    Publish(passesOut_, 0);
    Publish(positionOut_, 0);
  }
  const qmStatus posted = post();
  if (posted != qmNoError) {
    // The device never started: there is nothing to stop, and a new start may try again.
    std::lock_guard lock(mutex_);
    buffer_ = nullptr;
    positionOut_ = nullptr;
    passesOut_ = nullptr;
    looping_.store(false, std::memory_order_release);
  }
  return posted;
}

void RawSweepBuffer::Release() {
  running_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    buffer_ = nullptr;
    positionOut_ = nullptr;
    passesOut_ = nullptr;
  }
  done_.Set();
}

}  // namespace qm
