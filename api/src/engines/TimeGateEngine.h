#pragma once

// The engine of mode qmTimeGate: the spectrum of a window of samples (the gate) that starts a set
// delay after a trigger. Each acquisition fills a store of T transfer pairs while the packet
// dispatch reports where the trigger fell; a worker then cuts the gate out of the store, runs a
// SpectrumProcessor over it, and the fetch returns the centre of that spectrum, corrected.
//
// Threads: the USB thread fills the store (PushTransfer), the worker processes a full store, the
// caller's fetch takes the spectrum. Each fetch posts one acquisition, so the store is never
// written while the worker reads it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "engines/Engine.h"
#include "thread/Event.h"
#include "thread/WorkerThreads.h"

namespace qm {

class SpectrumProcessor;

struct TimeGateParams {
  int transfers = 0;               // T: pairs per acquisition
  int fftSize = 0;                 // N
  std::int64_t lengthSamples = 0;  // the gate and the processor's input, <= T x 299,008
  std::int64_t delaySamples = 0;   // gate start after the trigger (may be negative)
  double rbw = 0.0;
  double vbw = 0.0;
  double effectiveBandwidth = 0.0;
  int binOffset = 0;
  int procUnits = qmLogUnits;
  int detector = qmMinMax;
  bool logScale = true;
  int window = 0;
  int rbwType = qmNativeRbw;
};

// Where the gate lies in a store of `storeSamples` samples for a trigger at `trigger` (-1: none):
// delay samples after the trigger (or after sample 0), raised to 0 when negative; a gate that would
// run past the store is moved to its end and reported with qmNoTriggerFoundWarn.
struct GatePlacement {
  std::int64_t start = 0;
  qmStatus status = qmNoError;
};
GatePlacement PlaceGate(std::int64_t trigger, std::int64_t delaySamples, std::int64_t lengthSamples,
                        std::int64_t storeSamples);

class TimeGateEngine : public Engine {
 public:
  // A trigger in the first samples of the store gives way to a later one; the first at or after
  // this many samples stays.
  static constexpr std::int64_t kTriggerSettleSamples = 317990;

  // Throws std::invalid_argument when the gate does not fit the store or is shorter than one FFT
  // frame, std::bad_alloc or std::runtime_error when memory or an FFT plan cannot be had.
  explicit TimeGateEngine(const TimeGateParams& params);
  ~TimeGateEngine() override;

  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  int PushTransfer(const PairContext& pair) override;
  qmStatus FetchTrace(const TraceRequest& req) override;
  void Release() override;

 private:
  void Worker();

  const TimeGateParams params_;
  const std::int64_t storeSamples_;
  const int binsKept_;
  AlignedBuffer<std::int16_t> store_;
  AlignedBuffer<double> gateSamples_;
  AlignedBuffer<double> minSpectrum_, maxSpectrum_;
  int storedTransfers_ = 0;  // USB thread only
  std::atomic<std::int64_t> triggerPosition_{-1};
  std::atomic<int> gateStatus_{qmNoError};
  std::atomic<std::int64_t> progress_{0};

  AutoResetEvent storeFull_;
  AutoResetEvent spectrumReady_;
  std::chrono::milliseconds stallLimit_{10000};
  std::unique_ptr<SpectrumProcessor> processor_;  // worker only
  WorkerThreads workers_;
};

}  // namespace qm
