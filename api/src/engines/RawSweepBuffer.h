#pragma once
// Raw sweeps: the unprocessed samples of a stepped sweep go straight into the caller's memory, one
// sweep per fetch (qmRawSweep) or without end into a ring the caller reads behind the device
// (qmRawSweepLoop).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "engines/Engine.h"
#include "thread/Event.h"

namespace qm {

class RawSweepBuffer : public Engine {
 public:
  // packetsTimesSteps: packets per step × steps of the configured sweep; a single capture then takes
  // packetsTimesSteps / 16 TransferPairs.
  RawSweepBuffer(bool loop, int64_t packetsTimesSteps);
  ~RawSweepBuffer() override;

  // How long a waiting capture may see no pair arrive before it gives up on the device.
  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  int PushTransfer(const PairContext& pair) override;
  // One sweep into `buffer` (transfersWanted × 299,008 samples). qmDeviceNotConfiguredErr when the
  // capture was released while waiting (the buffer may hold part of a sweep), qmInvalidDeviceErr
  // when the device stopped delivering (no pair for the stall limit, or the link gave the read up). The
  // buffer is never written after this returns.
  qmStatus FetchRawSweep(int16_t* buffer, const CommandPoster& post) override;
  // ringSamples: a whole number of pairs, at least one (the caller checked).
  qmStatus StartRawSweepLoop(int16_t* ring, int ringSamples, int* position, int* passes,
                             const CommandPoster& post) override;
  // After it returns no pair reaches the caller's buffer or ring again.
  void Release() override;

  // The looping command was sent: only then has the device anything to stop.
  bool Looping() const { return looping_.load(std::memory_order_acquire); }
  int64_t TransfersWanted() const { return transfersWanted_; }

 private:
  const bool loop_;
  const int64_t transfersWanted_;
  std::chrono::milliseconds stallLimit_{10000};

  // Guards everything below that both threads touch: the caller's memory is registered and
  // unregistered under it, so a pair is never copied into memory the caller has taken back.
  std::mutex mutex_;
  bool active_ = true;
  int16_t* buffer_ = nullptr;
  // Single captures: the read the registered buffer waits for (reads are numbered from 1 in the
  // order their commands were posted), and the pairs of it already stored.
  int wantedRead_ = 0;
  int64_t transfersDone_ = 0;
  bool captureLost_ = false;  // part of the capture never arrived
  // Loop: the ring and where its state is published.
  int64_t ringSamples_ = 0;
  int64_t writePosition_ = 0;
  int32_t passes_ = 0;
  int* positionOut_ = nullptr;
  int* passesOut_ = nullptr;

  int postedReads_ = 0;   // caller thread, under mutex_
  int startedReads_ = 0;  // USB thread, under mutex_

  std::atomic<bool> looping_{false};
  std::atomic<bool> running_{true};   // clear once released
  std::atomic<int64_t> progress_{0};  // pairs taken, for the stall limit
  AutoResetEvent done_;
};

}  // namespace qm
