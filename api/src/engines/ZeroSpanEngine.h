#pragma once

// The engine of mode qmZeroSpan: one capture of the 80 MHz IF stream becomes a trace versus time at
// one frequency. Each block of 16 packets (one TransferPair) is mixed to complex baseband with a
// table oscillator, low-pass filtered to the resolution bandwidth (a second-order IIR at 80 MHz, a
// decimation by 16 and a long windowed-sinc FIR at 5 MHz for RBWs below 250 kHz; a zero-phase
// forward-backward IIR pair at the full rate above), detected as amplitude or instantaneous
// frequency, smoothed to the video bandwidth and sampled into the trace from a trigger point (free
// run, a video-level crossing or the external trigger input).
//
// Threads: the USB thread feeds pairs (PushTransfer), one worker processes them block by block,
// and the caller of FetchTrace collects the trace of one capture. Everything is allocated in the
// constructor; nothing per block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "dsp/DspFilter.h"
#include "dsp/FirFilter.h"
#include "dsp/OscillatorTable.h"
#include "dsp/ParallelIqBiquad.h"
#include "engines/Engine.h"
#include "thread/Event.h"
#include "thread/WorkerThreads.h"

namespace qm {

struct ZeroSpanParams {
  std::int64_t captureSamples = 0;  // packets per capture x 18,688; a multiple of 16 packets, >= 32
  int decimation = 16;              // 16 (RBW below 250 kHz) or 1
  int outputDecimation = 1;         // processing-rate samples per trace point
  int traceLength = 0;
  bool frequencyAxis = false;  // instantaneous frequency instead of amplitude
  int triggerType = qmNoTrigger;
  int triggerEdge = qmRisingEdge;
  float rbw = 10000.0f;  // Hz
  float vbw = 10000.0f;  // Hz
  bool logScale = true;
};

class ZeroSpanEngine : public Engine {
 public:
  static constexpr int kOscillatorPeriod = 80000;  // 1 ms: any whole kHz repeats in it
  static constexpr int kOscillatorLength = kPairSamples + kOscillatorPeriod;
  static constexpr int kBlockPackets = kPairPackets;
  static constexpr int kExternalSettleSamples = 317990;

  // Filter geometry, also used by the initiate to size the capture.
  static std::int64_t FirTaps(double rbw);
  static std::int64_t VideoFirTaps(double vbw, int decimation);
  static bool HasVideoFilter(double rbw, double vbw) { return vbw < rbw; }
  // Packets at the start of a capture that only settle the filters: ceil(20,000 / vbw), and at
  // least what the filters' own lengths need so that no trace point sees their zero history.
  static std::int64_t SettlePackets(int decimation, double rbw, double vbw);
  // Delay of the linear-phase FIRs in processing-rate samples (the IIRs' is negligible).
  static std::int64_t GroupDelay(int decimation, double rbw, double vbw);
  // The smallest capture (packets, before rounding to a power of two) that holds the settling, the
  // longest wait for a trigger and the whole trace after it.
  static std::int64_t MinimumCapturePackets(int decimation, int outputDecimation, int traceLength, double rbw,
                                            double vbw, double waitSeconds);
  // Memory the engine takes for a capture of `packets` packets, for the initiate's size limit.
  static std::int64_t FootprintBytes(std::int64_t packets, int decimation, double rbw, double vbw);

  // Throws std::invalid_argument for parameters it cannot work with, std::bad_alloc or
  // std::runtime_error when memory or an FFT plan cannot be had (nothing is left running then).
  explicit ZeroSpanEngine(const ZeroSpanParams& params);
  ~ZeroSpanEngine() override;

  // The oscillator's frequency in kHz of the IF (20,000 kHz is the tuned frequency), and the tables.
  // Before the first pair arrives.
  void SetLoKHz(int loKHz) { loKHz_ = loKHz; }
  int LoKHz() const { return loKHz_; }
  void BuildLoTables();
  // The video trigger's level in the units of the detected signal before corrections.
  void SetTriggerLevel(double level) {
    triggerLevel_.store(static_cast<float>(level), std::memory_order_relaxed);
  }
  double TriggerLevel() const { return triggerLevel_.load(std::memory_order_relaxed); }
  // How long a fetch may see neither a new pair nor a processed block before it reports the device
  // lost (qmInvalidDeviceErr).
  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  int PushTransfer(const PairContext& pair) override;
  qmStatus FetchTrace(const TraceRequest& req) override;
  void Release() override;

  int TraceLength() const { return traceLength_; }
  std::int64_t PacketsPerCapture() const { return packetsPerCapture_; }
  std::int64_t FirTapCount() const { return firTaps_; }
  bool HasVideoFilter() const { return videoFir_ != nullptr; }

 private:
  void Worker();
  // Waits until block `slot` has arrived; false when the engine is being released.
  bool WaitBlock(std::int64_t slot);
  void MixFilterBlock(const std::int16_t* block);
  // Detects the filtered block into detectedBlock_ (no video filtering).
  void Detect();
  // The video filter over the whole block into video_.
  void FilterVideoBlock();
  // m trace points from block index t on, every outputDecimation_ samples, filtered one by one.
  void VideoPoints(std::int64_t t, std::int64_t m, float* out) const;
  // True when the video of the whole block is bound to stay on the starting side of the trigger
  // edge (below the level for a rising edge), judged from the detected samples alone.
  bool VideoStaysBeforeTheEdge() const;
  // Rolls the history on; `filtered`: the video filter ran over this block.
  void EndVideoBlock(bool filtered);
  // Searches `video` for this capture's trigger; true and t when found.
  bool FindTrigger(std::int64_t k, std::int64_t& t, std::int64_t& below);

  const std::int64_t packetsPerCapture_;
  const std::int64_t blocksPerCapture_;
  const int outputDecimation_;
  const int decimation_;
  const int traceLength_;
  const float rbw_;
  const float vbw_;
  const bool logScale_;
  const bool frequencyAxis_;
  const int triggerType_;
  const int triggerEdge_;
  const std::int64_t blockLength_;  // L: samples of one block at the processing rate
  std::int64_t firTaps_ = 0;
  std::int64_t videoFirTaps_ = 0;
  std::int64_t settlePackets_ = 0;
  std::int64_t groupDelay_ = 0;
  std::int64_t deadline_ = 0;

  int loKHz_ = 20000;
  OscillatorTable lo_;
  std::int64_t loOffset_ = 0;         // worker only
  float mixScale_ = 1.0f / 32768.0f;  // sample to full scale, over the IIRs' gain at DC

  // Capture ring: one slot of 16 packets per block, raw samples; converted while mixing.
  AlignedBuffer<std::int16_t> capture_;
  std::unique_ptr<std::atomic<bool>[]> blockReady_;
  std::int64_t writeBlock_ = 0;  // USB thread only
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;

  AlignedBuffer<float> mixI_, mixQ_;  // history packet + block
  AlignedBuffer<float> carryI_, carryQ_;
  AlignedBuffer<float> decimatedI_, decimatedQ_;
  AlignedBuffer<float> filteredI_, filteredQ_;  // decimating path
  const float* detectI_ = nullptr;              // the block's filtered baseband
  const float* detectQ_ = nullptr;
  // The detected signal: with a video filter, its taps - 1 samples of history and then the block.
  AlignedBuffer<float> detected_;
  float* detectedBlock_ = nullptr;
  AlignedBuffer<float> videoBuffer_;
  float* video_ = nullptr;
  AlignedBuffer<float> reversedVideoTaps_;
  double videoTapsPositive_ = 0.0, videoTapsNegative_ = 0.0;  // sums of the taps above and below 0
  bool videoFilterCurrent_ = true;  // the video filter's delay line holds the history
  DspFilter iirI_, iirQ_, iirBackI_, iirBackQ_;
  // The second-order IIRs run on I and Q together, packed in one two-lane vector, in direct form I
  // with the feedback of the previous output added last: the recursion then waits on one multiply
  // and one subtraction per sample instead of three operations. Each carries the coefficients of
  // one I/Q pair of the DspFilters above and its own state.
  struct IqBiquad {
    typedef double Lanes __attribute__((vector_size(16)));
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    Lanes x1{}, x2{}, y1{}, y2{};
    void Load(const DspFilter& filter);
    // Mixes n samples x (a multiple of 16) with the oscillator into x c and -x s, filters both,
    // and keeps every 16th output (the last of each group) in outI, outQ.
    void MixRun(const std::int16_t* x, const float* c, const float* s, float scale, std::int64_t n,
                float* outI, float* outQ);
  };
  IqBiquad forward_;  // decimating path
  // Full-rate path: the forward and the backward pass, several stretches of a block side by side.
  ParallelIqBiquad fullForward_, fullBackward_;
  std::unique_ptr<DspFilter> firI_, firQ_;
  std::unique_ptr<FirFilter> videoFir_;
  float lastPhase_ = 0.0f;

  AlignedBuffer<float> output_;     // worker: the trace being built
  AlignedBuffer<float> published_;  // the last complete trace, under traceMutex_
  std::mutex traceMutex_;

  std::atomic<float> triggerLevel_{0.0f};
  // External trigger of the capture being received: capture position in 80 MHz samples, -1 none.
  std::atomic<std::int64_t> externalTrigger_{-1};
  std::atomic<std::int64_t> transferCount_{0};
  // Raised by every pair fed and every block processed: a fetch that sees it move keeps waiting.
  std::atomic<std::int64_t> progress_{0};

  AutoResetEvent sweepDone_;
  std::chrono::milliseconds stallLimit_{10000};
  WorkerThreads workers_;
};

}  // namespace qm
