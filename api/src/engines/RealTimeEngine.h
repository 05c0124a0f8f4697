#pragma once
// The engine of real-time analysis. While the device streams one 20 MHz IF band without gaps, the
// USB thread writes every TransferPair into a float ring of 16 pairs, two FFT workers turn windows
// that overlap by 75 % into power spectra of the N/4 kept bins, a combiner folds each run of
// `framesPerTrace` consecutive spectra into one output trace (min/max or mean), and a fetch copies
// the next finished trace out, converts it and applies the corrections.
//
// Every trace is made of consecutive frames of one unbroken stretch of samples:
// - Readers that fall so far behind that the next pair would overwrite a window not yet taken skip
//   ahead to the newest samples (an overrun); a window overwritten while a worker read it is thrown
//   away (also an overrun). The trace being built at an overrun is started again.
// - Frame slots are never reused before the combiner took them; output traces are published with
//   sequence numbers, copied out and checked, so a fetch that fell more than the queue behind jumps
//   to the newest trace and counts the ones it missed, and never reads a trace being rebuilt.
// - Both optimistic reads (a worker's window from the ring, a fetch's copy of a trace) may overlap
//   a write of the same floats; they are checked afterwards and thrown away when they did. The
//   published traces are written and read only as relaxed atomics (the combiner builds each trace
//   privately and writes it into its slot once complete); the ring is, under ThreadSanitizer (the
//   .cpp says why not elsewhere).
//
// Workers claim frames in batches (one lock and one wake-up per batch). All waits block; none spins.
//
// Threads: the USB thread (PushTransfer), two workers, the combiner, and one fetching caller at a
// time; Release may come from any thread and wakes a waiting fetch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/RealFft.h"
#include "engines/Engine.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "thread/WorkerThreads.h"

namespace qm {

class Settings;

class RealTimeEngine : public Engine {
 public:
  static constexpr int kWorkers = 2;
  static constexpr std::int64_t kPairLength = kPairSamples;
  static constexpr std::int64_t kRingSize = 16 * kPairLength;  // 4,784,128 samples, 59.8 ms
  static constexpr std::int64_t kGuardSize = 74752;            // above any window's reach past the end
  static constexpr int kTraceCount = 32;
  static constexpr int kMinFftSize = 256;
  static constexpr int kMaxFftSize = 65536;

  // Reads the FFT size, trace length and bin offset of the plan and the detector and log-scale flag
  // of the settings, and starts the threads. framesPerTrace >= 1. Throws std::invalid_argument for a
  // plan the engine cannot run, std::bad_alloc or std::runtime_error when buffers or FFTs cannot be
  // had (nothing keeps running then).
  RealTimeEngine(const SweepPlan& plan, const Settings& settings, int framesPerTrace);
  ~RealTimeEngine() override;
  RealTimeEngine(const RealTimeEngine&) = delete;
  RealTimeEngine& operator=(const RealTimeEngine&) = delete;

  // USB thread: one TransferPair into the ring.
  int PushTransfer(const PairContext& pair) override;
  // The same for a bare pair of kPairLength samples (benchmarks, tests).
  void PushSamples(const std::int16_t* samples);

  // Waits for the next trace (or the newest, when the caller fell behind the queue) and fills
  // min(traceLength, arraySize) values of req.min and req.max with the kept bins centred on the
  // middle one, the centre's (CentredFirstBin). qmNoError, qmDeviceNotConfiguredErr when released,
  // qmInvalidDeviceErr when no pair arrived for the stall limit while no trace was ready.
  qmStatus FetchTrace(const TraceRequest& req) override;

  void Release() override;

  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  // Counters for callers that watch the engine (tests, benchmarks, diagnostics).
  std::int64_t Overruns() const { return overruns_.load(); }
  std::int64_t DroppedTraces() const { return droppedTraces_.load(); }
  std::int64_t TracesPublished() const { return published_.load(); }
  std::int64_t FramesCombined() const { return consumed_.load(); }
  std::int64_t FramesClaimed() const { return claimed_.load(); }
  std::int64_t SamplesWritten() const { return written_.load(); }
  int BatchSize() const { return batch_; }

  // Stand-in for a slow worker in tests: each worker sleeps this long after it read a window and
  // before it checks that the window was not overwritten meanwhile.
  void SetWorkerDelayForTest(std::chrono::microseconds delay) { workerDelay_.store(delay.count()); }

 private:
  struct Claim {
    std::int64_t firstFrame = 0;
    std::int64_t firstSample = 0;
    std::int64_t count = 0;
    std::int64_t epoch = 0;
  };

  void Worker(RealFft<float>* fft);
  bool ClaimFrames(Claim& claim);
  void ReportTear(std::int64_t epoch);
  void Combiner();
  bool WaitFrame(std::int64_t frame);
  void PublishTrace();
  float* Frame(std::int64_t slot) { return frames_.data() + slot * binsKept_; }
  float* TraceMax(int slot) { return traceMax_.data() + std::int64_t{slot} * binsKept_; }
  float* TraceMin(int slot) { return traceMin_.data() + std::int64_t{slot} * binsKept_; }

  // Geometry.
  int fftSize_;
  int binsKept_;
  int firstBin_;
  int binOffset_;
  int hop_;
  int traceLength_;
  int framesPerTrace_;
  bool average_;
  bool logScale_;
  int frameSlots_;
  int batch_;

  AlignedBuffer<float> ring_;
  AlignedBuffer<float> window_;
  AlignedBuffer<float> frames_;
  AlignedBuffer<float> traceMax_;
  AlignedBuffer<float> traceMin_;  // min/max detector only; the mean lives in traceMax_
  AlignedBuffer<float> buildMax_;  // the combiner's trace in progress
  AlignedBuffer<float> buildMin_;
  AlignedBuffer<float> fetchMax_;  // the fetch's copy of one trace
  AlignedBuffer<float> fetchMin_;
  std::vector<std::unique_ptr<RealFft<float>>> ffts_;

  // Per frame slot: the frame number it holds once complete, the overrun epoch of its claim, and
  // whether its window was intact.
  std::unique_ptr<std::atomic<std::int64_t>[]> frameSeq_;
  std::vector<std::int64_t> frameEpoch_;
  std::vector<std::uint8_t> frameValid_;
  // Per output trace slot: 2k + 1 while trace k is written there, 2k + 2 once it is complete.
  std::unique_ptr<std::atomic<std::int64_t>[]> traceVersion_;

  // Feed (USB thread) and the samples it made available, as absolute sample counts.
  std::atomic<std::int64_t> written_{0};
  // Samples below this absolute position may already be overwritten by the pair being written.
  std::atomic<std::int64_t> destroyedBelow_{-kRingSize};
  std::atomic<std::int64_t> pairsPushed_{0};

  // Claims (guarded by claimMutex_).
  std::mutex claimMutex_;
  std::condition_variable claimCv_;
  std::int64_t nextFrame_ = 0;
  std::int64_t nextSample_ = 0;
  std::int64_t epoch_ = 0;
  std::atomic<int> spaceWaiters_{0};
  std::atomic<std::int64_t> claimed_{0};

  // Combiner.
  std::mutex frameMutex_;
  std::condition_variable frameCv_;
  std::atomic<bool> combinerWaiting_{false};
  std::atomic<std::int64_t> consumed_{0};  // frames the combiner has taken
  int framesCombined_ = 0;
  std::int64_t traceEpoch_ = -1;
  std::int64_t discardThrough_ = -1;
  std::int64_t building_ = 0;  // number of the trace being built

  // Output.
  std::mutex traceMutex_;
  std::condition_variable traceCv_;
  std::atomic<int> fetchWaiters_{0};
  std::atomic<std::int64_t> published_{0};  // traces complete
  std::int64_t fetchNext_ = 0;              // fetch side only

  std::atomic<std::int64_t> overruns_{0};
  std::atomic<std::int64_t> droppedTraces_{0};
  std::atomic<std::int64_t> workerDelay_{0};
  std::chrono::milliseconds stallLimit_{10000};

  WorkerThreads workers_;
};

}  // namespace qm
