#pragma once
// The 7 MHz raw stream: the 20 MHz band is mixed down to 0 Hz by a quarter-rate oscillator (plus the
// residual tuning offset), low-pass filtered and decimated by 8 into complex samples at 10 MHz.
// Blocks of four TransferPairs are filtered by two channel threads, one per quadrature channel; the
// filters run on from block to block, so the output is continuous.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "dsp/FirFilter.h"
#include "dsp/IirFilter.h"
#include "engines/RawEngine.h"
#include "thread/WorkerThreads.h"

namespace qm {

class RawSeven : public RawEngine {
 public:
  static constexpr int kBlockCount = 8;
  static constexpr int kPairsPerBlock = 4;
  static constexpr int kInputSamples = kPairsPerBlock * kBlockFloats;  // 1,196,032 at 80 MHz
  static constexpr int kOutputSamples = kBlockFloats / 2;              // 149,504 complex at 10 MHz
  static constexpr int kTriggersPerBlock = 68;
  static constexpr int kTableLength = 80'000;
  static constexpr int kFilterDelay = 267;  // input samples the IIR and FIR delay a trigger's edge

  // frequencyOffset: requested minus tuned centre, Hz; the oscillator follows it in whole kHz.
  explicit RawSeven(float frequencyOffset);
  ~RawSeven() override;
  RawSeven(const RawSeven&) = delete;
  RawSeven& operator=(const RawSeven&) = delete;

  int PushTransfer(const PairContext& pair) override;
  // Copies the next block: 149,504 complex samples as 299,008 floats (re, im, re, ...) and, when
  // triggers is not null, 68 trigger positions in complex samples (-1 after the last).
  // qmPacketFramingErr when samples were lost before this block; qmDeviceNotConfiguredErr once
  // released.
  qmStatus FetchRaw(float* buffer, int* triggers) override;
  qmStatus LastTimestamp(int* seconds, int* nanoseconds) override;
  int BandwidthMHz() const override { return 7; }
  void Release() override;

  // Oscillator step in cycles per 80 MHz sample.
  double OscillatorStep() const { return step_; }
  // Waits until both channels have finished `blocks` blocks; false on time-out or release.
  bool WaitForProcessed(int64_t blocks, std::chrono::milliseconds timeout);

 private:
  struct BlockInfo {
    std::array<int32_t, kTriggersPerBlock> triggers;
    std::array<int32_t, 2> stamp{};
    bool gapBefore = false;
  };
  struct Channel {
    const float* table = nullptr;
    int loPhase = 0;
    int downPhase4 = 3;
    int downPhase2 = 1;
    AlignedBuffer<float> mixed;
    AlignedBuffer<float> decimated;
    AlignedBuffer<float> out;  // kBlockCount x kOutputSamples
    std::unique_ptr<IirFilter<float>> iir;
    std::unique_ptr<FirFilter> fir;
  };

  void ChannelThread(int c);

  double step_ = 0.25;
  AlignedBuffer<float> loCos_;
  AlignedBuffer<float> loSin_;
  AlignedBuffer<float> inputRing_;  // kBlockCount x kInputSamples
  std::array<Channel, 2> channels_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Input side (USB thread).
  int64_t inputWritten_ = 0;  // complete input blocks; block n lives in slot n mod 8
  int transferInBlock_ = 0;
  bool pendingGap_ = false;
  BlockInfo filling_;
  int triggerFill_ = 0;
  std::array<BlockInfo, kBlockCount> inputInfo_;
  // Channel and output side.
  std::array<int64_t, 2> done_{};  // blocks each channel has finished
  std::array<BlockInfo, kBlockCount> outputInfo_;
  int64_t nextRead_ = 0;
  int readingSlot_ = -1;
  std::array<int32_t, 2> lastStamp_{};

  WorkerThreads workers_;
};

}  // namespace qm
