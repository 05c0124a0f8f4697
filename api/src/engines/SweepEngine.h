#pragma once
// The engine of swept analysis at the full sample rate. The USB thread stores the samples of every
// step of a sweep (PushTransfer), up to four workers turn each complete step into a min and a max
// spectrum of N/4 bins, and a fetch takes the steps in order, corrects them and stitches them into
// the caller's trace. Every fetch consumes exactly the plan's steps, one whole sweep, so the next
// fetch starts at the next sweep's first step. The same engine serves the IF self-calibration
// (CollectPeaks).
//
// Threads: the USB thread (PushTransfer), the workers, and one caller thread at a time for the
// fetches (FetchTrace, CollectPeaks); Release may come from any thread and wakes a waiting fetch.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "engines/Engine.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "thread/Event.h"
#include "thread/WorkerThreads.h"

namespace qm {

class Settings;
class SpectrumProcessor;

class SweepEngine : public Engine {
 public:
  static constexpr int kMaxWorkers = 4;
  static constexpr int kSelfCalPoints = 288;
  // Trace value of output points that no step covered (a shortfall of the plan): far below any
  // signal in dB, nothing on a linear scale.
  static constexpr double kUncoveredDb = -200.0;
  static constexpr double kUncoveredLinear = 0.0;
  // Processors of all workers together stay within this; very large FFTs get fewer workers.
  static constexpr std::int64_t kProcessorMemoryBudget = std::int64_t{768} << 20;

  // Takes what it needs from the device's settings copy and plan (both copied: the engine never
  // reads the device afterwards) and starts min(stepCount, maxWorkers, memory budget) workers.
  // Throws std::invalid_argument for a plan the engine cannot run (FFT size, counts), std::bad_alloc
  // or std::runtime_error when the buffers or FFTs cannot be had.
  SweepEngine(const Settings& settings, const SweepPlan& plan, int maxWorkers = kMaxWorkers);
  ~SweepEngine() override;
  SweepEngine(const SweepEngine&) = delete;
  SweepEngine& operator=(const SweepEngine&) = delete;

  // Set by the initiate: the sweep's adjusted start lies below 10.5 MHz (rejection sweeps then take
  // the second step's lower half without the minimum).
  void SetLowStart(bool lowStart) { lowStartFlag_ = lowStart; }

  // USB thread. Converts the pair's samples into the current step; returns the packet index within
  // the step. Packets beyond the end of a sweep wait for the next PrepareAcquisition and are dropped.
  int PushTransfer(const PairContext& pair) override;
  // The same for a bare pair of kPairSamples samples (benchmarks, tests).
  int PushSamples(const std::int16_t* samples);

  // Caller thread, before the command of one more sweep goes out.
  void PrepareAcquisition() override;

  // Waits for the sweep's steps in order, applies the correction table and stitches the trace;
  // qmNoError, qmDeviceNotConfiguredErr when released, qmInvalidDeviceErr when the device stopped
  // delivering for the stall limit (the engine then refuses further fetches).
  qmStatus FetchTrace(const TraceRequest& req) override;

  // Self-calibration: the peak of each of 288 step max spectra (no corrections); the same statuses.
  qmStatus CollectPeaks(double* peaks);

  void Release() override;

  // How long a fetch waits for missing samples without any pair arriving before it gives up.
  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  int ThreadCount() const { return workers_.Count(); }

 private:
  enum class WaitResult { Ready, Released, Stalled };

  void Worker(std::unique_ptr<SpectrumProcessor> processor);
  // `later`: how many more steps the fetch consumes after this one.
  WaitResult WaitStep(int step, int later);
  qmStatus Failure(WaitResult result);
  // Corrects step slot `slot`, the `index`-th step of the sweep, in place.
  void Correct(int slot, int index, const TraceRequest& req);
  // Consumes step slot `slot` and moves to the next one.
  void FinishStep(int slot);
  // Waits for each step of the sweep in order and corrects it. The first `spurCount` steps are the
  // spur steps: their slots go to `spurSlot` and their spectra stay there until the next sweep. Every
  // other step goes to `regular(slot, index)` (`index` within the sweep) before it is consumed.
  template <typename RegularStep>
  qmStatus EachStep(const TraceRequest& req, int spurCount, std::array<int, kMaxSpurSteps>& spurSlot,
                    RegularStep&& regular);
  qmStatus Stitch(const TraceRequest& req, int length);
  qmStatus StitchWithRejection(const TraceRequest& req, int length);
  double Uncovered() const { return logScale_ ? kUncoveredDb : kUncoveredLinear; }
  double* MaxSpectrum(int slot) { return maxSpectra_.data() + std::int64_t{slot} * binsKept_; }
  double* MinSpectrum(int slot) { return minSpectra_.data() + std::int64_t{slot} * binsKept_; }

  // From the settings copy.
  int procUnits_;
  int detector_;
  bool logScale_;
  // From the plan.
  int fftSize_;
  int binsKept_;
  int firstBin_;
  int samplesPerStep_;
  int packetsPerStep_;
  int binOffset_;
  int stepCount_;
  std::int64_t stepStride_;  // samples stored per step: at least one FFT

  // The device's samples as they came: the workers convert them while windowing each frame.
  AlignedBuffer<std::int16_t> samples_;
  AlignedBuffer<double> maxSpectra_;
  AlignedBuffer<double> minSpectra_;
  // The rejection fetch's held halves, made once.
  AlignedBuffer<double> heldMax_;
  AlignedBuffer<double> heldMin_;

  std::deque<AutoResetEvent> dataReady_;
  std::deque<ManualResetEvent> stepDone_;

  // USB thread only, except where atomic.
  int writeStep_ = 0;
  int packetInStep_ = 0;
  std::int64_t sweepPackets_ = 0;   // packets of the current sweep stored so far
  std::atomic<bool> armed_{false};  // a fetch is about to post one more sweep
  std::atomic<std::int64_t> pairsPushed_{0};
  std::atomic<std::int64_t> stepsPushed_{0};

  // Fetch side (one caller at a time).
  int fetchStep_ = 0;
  std::int64_t stepsConsumed_ = 0;
  std::chrono::milliseconds stallLimit_{10000};

  std::atomic<bool> failed_{false};
  bool lowStartFlag_ = false;

  std::mutex lock_;  // guards nextStep_
  int nextStep_ = 0;
  WorkerThreads workers_;
};

}  // namespace qm
