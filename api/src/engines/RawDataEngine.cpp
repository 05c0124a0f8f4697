#include "engines/RawDataEngine.h"

#include <algorithm>

#include "dsp/VectorOps.h"

namespace qm {

static_assert(kPairSamples == RawEngine::kBlockFloats);

RawDataEngine::RawDataEngine() : ring_(static_cast<size_t>(kBlockCount) * kBlockFloats) {
  for (auto& list : blockTriggers_) list.fill(kTriggerListEnd);
}

RawDataEngine::~RawDataEngine() {
  Release();
}

int RawDataEngine::PushTransfer(const PairContext& pair) {
  int slot;
  {
    std::lock_guard lock(mutex_);
    if (released_) return 0;
    slot = static_cast<int>(written_ % kBlockCount);
    // The oldest block is still being copied by a fetch that fell a whole ring behind: this pair
    // is lost, and the next block says so.
    if (slot == readingSlot_) {
      pendingGap_ = true;
      return 0;
    }
  }
  // Fetches take only blocks written_ - 31 ... written_ - 1, so this slot is not read meanwhile.
  ConvertSamples(pair.samples, ring_.data() + static_cast<size_t>(slot) * kBlockFloats, kBlockFloats);

  // The caller reads up to the first 0, so a trigger at sample 0 ends the list: nothing after it is
  // handed on as if it were read.
  std::array<int32_t, kTriggersPerBlock> list;
  list.fill(kTriggerListEnd);
  const int count = pair.triggers != nullptr ? std::clamp(pair.triggerCount, 0, kTriggersPerBlock) : 0;
  for (int i = 0; i < count && pair.triggers[i] > 0; ++i)
    list[static_cast<std::size_t>(i)] = pair.triggers[i];

  std::lock_guard lock(mutex_);
  blockTriggers_[slot] = list;
  blockStamps_[slot] = {pair.stampSeconds, pair.stampNanoseconds};
  gapBefore_[slot] = pendingGap_;
  pendingGap_ = false;
  ++written_;
  blockReady_.notify_all();
  return 0;
}

qmStatus RawDataEngine::FetchRaw(float* buffer, int* triggers) {
  std::unique_lock lock(mutex_);
  blockReady_.wait(lock, [&] { return released_ || written_ > nextRead_; });
  if (released_) return qmDeviceNotConfiguredErr;

  bool gap = false;
  // The slot of block written_ - 32 is the next to be overwritten: a reader that far behind skips
  // to the oldest block that stays intact while it copies.
  if (written_ - nextRead_ > kBlockCount - 1) {
    nextRead_ = written_ - (kBlockCount - 1);
    gap = true;
  }
  const int slot = static_cast<int>(nextRead_ % kBlockCount);
  gap = gap || gapBefore_[slot];
  readingSlot_ = slot;
  const std::array<int32_t, kTriggersPerBlock> list = blockTriggers_[slot];
  const std::array<int32_t, 2> stamp = blockStamps_[slot];
  lock.unlock();

  Copy(ring_.data() + static_cast<size_t>(slot) * kBlockFloats, buffer, kBlockFloats);
  if (triggers != nullptr) std::copy(list.begin(), list.end(), triggers);

  lock.lock();
  readingSlot_ = -1;
  ++nextRead_;
  lastStamp_ = stamp;
  return gap ? qmPacketFramingErr : qmNoError;
}

qmStatus RawDataEngine::LastTimestamp(int* seconds, int* nanoseconds) {
  std::lock_guard lock(mutex_);
  *seconds = lastStamp_[0];
  *nanoseconds = lastStamp_[1];
  return qmNoError;
}

void RawDataEngine::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  blockReady_.notify_all();
}

}  // namespace qm
