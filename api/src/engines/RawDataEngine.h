#pragma once
// The 20 MHz raw stream: each TransferPair's samples become one block of floats in a ring of 32.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "engines/RawEngine.h"

namespace qm {

class RawDataEngine : public RawEngine {
 public:
  static constexpr int kBlockCount = 32;
  static constexpr int kTriggersPerBlock = 17;

  RawDataEngine();
  ~RawDataEngine() override;

  int PushTransfer(const PairContext& pair) override;
  // Copies the next block (299,008 floats) and, when triggers is not null, its 17 trigger positions
  // (-1 after the last). qmPacketFramingErr when blocks were lost since the previous fetch (the
  // reader was skipped ahead); qmDeviceNotConfiguredErr once released.
  qmStatus FetchRaw(float* buffer, int* triggers) override;
  qmStatus LastTimestamp(int* seconds, int* nanoseconds) override;
  int BandwidthMHz() const override { return 20; }
  void Release() override;

 private:
  AlignedBuffer<float> ring_;
  std::array<std::array<int32_t, kTriggersPerBlock>, kBlockCount> blockTriggers_{};
  std::array<std::array<int32_t, 2>, kBlockCount> blockStamps_{};
  std::array<bool, kBlockCount> gapBefore_{};  // pairs were dropped just before this block

  std::mutex mutex_;
  std::condition_variable blockReady_;
  int64_t written_ = 0;   // blocks completely written so far (block n lives in slot n mod 32)
  int64_t nextRead_ = 0;  // the next block a fetch returns
  int readingSlot_ = -1;  // slot a fetch is copying from, never overwritten meanwhile
  bool pendingGap_ = false;
  bool released_ = false;
  std::array<int32_t, 2> lastStamp_{};
};

}  // namespace qm
