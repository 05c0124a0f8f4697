/*
 * Builds a gated spectrum from each acquisition of T transfer pairs. PushTransfer, on the USB
 * thread, copies each pair into the store and notes the trigger; when the store is full it sets
 * storeFull_. The worker then places the gate, converts those samples and runs the processor into
 * the min and max spectra, and sets spectrumReady_. FetchTrace waits for that event, copies the
 * centre bins, corrects them and returns the gate's status. progress_ counts both transfers and
 * spectra, so the stall-limited wait sees activity from either thread.
 */
#include "engines/TimeGateEngine.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/VectorOps.h"
#include "engines/SpectrumDetector.h"
#include "engines/SpectrumProcessor.h"
#include "engines/TraceCorrection.h"
#include "plan/SweepPlan.h"
#include "thread/StallLimitedWait.h"

namespace qm {

GatePlacement PlaceGate(std::int64_t trigger, std::int64_t delaySamples, std::int64_t lengthSamples,
                        std::int64_t storeSamples) {
  GatePlacement placement;
  // A missing trigger (-1) counts from sample 0, and a negative delay cannot move the start before
  // 0.
  placement.start = std::max<std::int64_t>(std::max<std::int64_t>(trigger, 0) + delaySamples, 0);
  if (placement.start + lengthSamples > storeSamples) {
    // With T = 2 (store 598,016), length 100,000 and a trigger at 550,000 with no delay, the end
    // 650,000 overruns, so the start becomes 498,016 and the warning is set.
    placement.start = std::max<std::int64_t>(storeSamples - lengthSamples, 0);
    placement.status = qmNoTriggerFoundWarn;
  }
  return placement;
}

TimeGateEngine::TimeGateEngine(const TimeGateParams& params)
    : params_(params),
      storeSamples_(std::int64_t{params.transfers} * kPairSamples),
      binsKept_(params.fftSize / 4) {
  if (params.transfers < 1) throw std::invalid_argument("TimeGateEngine: no transfers");
  if (!IsProcessorFftSize(params.fftSize)) throw std::invalid_argument("TimeGateEngine: FFT size");
  if (params.lengthSamples < params.fftSize || params.lengthSamples > storeSamples_)
    throw std::invalid_argument("TimeGateEngine: the gate must hold one FFT and fit the store");
  store_.Reset(static_cast<std::size_t>(storeSamples_));
  gateSamples_.Reset(static_cast<std::size_t>(params.lengthSamples));
  minSpectrum_.Reset(static_cast<std::size_t>(binsKept_));
  maxSpectrum_.Reset(static_cast<std::size_t>(binsKept_));
  // Made here rather than in the worker, so that a processor that cannot be had fails the initiate.
  auto processor = std::make_unique<SpectrumProcessor>(static_cast<int>(params.lengthSamples), params.fftSize,
                                                       params.rbwType, params.window, params.vbw,
                                                       params.effectiveBandwidth);
  // The processor moves into the worker, which owns it from then on and drops it when its loop
  // ends.
  workers_.Start([this, p = std::move(processor)]() mutable {
    processor_ = std::move(p);
    Worker();
  });
}

TimeGateEngine::~TimeGateEngine() {
  Release();
}

void TimeGateEngine::Release() {
  // The wake callback sets both events, so a worker blocked on storeFull_ and a fetch blocked on
  // spectrumReady_ both return.
  if (!workers_.Stop([this] {
        storeFull_.Set();
        spectrumReady_.Set();
      })) {
    return;
  }
  spectrumReady_.Set();
}

int TimeGateEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples == nullptr) return 0;
  const std::int64_t base = std::int64_t{storedTransfers_} * kPairSamples;
  if (pair.triggers != nullptr) {
    for (int i = 0; i < pair.triggerCount; ++i) {
      if (pair.triggers[i] < 0 || pair.triggers[i] >= kPairSamples) continue;
      // The position starts at -1, so the first trigger is always stored. Later triggers replace
      // it only while it lies before kTriggerSettleSamples, which means the first settled trigger
      // stays.
      if (triggerPosition_.load(std::memory_order_relaxed) < kTriggerSettleSamples)
        triggerPosition_.store(base + pair.triggers[i], std::memory_order_relaxed);
    }
  }
  std::copy(pair.samples, pair.samples + kPairSamples, store_.data() + base);
  progress_.fetch_add(1, std::memory_order_relaxed);
  // At T transfers the count wraps to 0, so the next acquisition writes from the start of the
  // store.
  if (++storedTransfers_ == params_.transfers) {
    storedTransfers_ = 0;
    storeFull_.Set();
  }
  return 0;
}

void TimeGateEngine::Worker() {
  const int outputForm = params_.logScale ? kOutputDecibels : kOutputMillivolts;
  while (workers_.Running()) {
    storeFull_.Wait();
    if (!workers_.Running()) break;
    // The exchange resets the position to -1 for the next acquisition, so a stale trigger is never
    // reused.
    const std::int64_t trigger = triggerPosition_.exchange(-1, std::memory_order_relaxed);
    const GatePlacement gate = PlaceGate(trigger, params_.delaySamples, params_.lengthSamples, storeSamples_);
    gateStatus_.store(gate.status, std::memory_order_relaxed);
    ConvertSamples(store_.data() + gate.start, gateSamples_.data(), params_.lengthSamples);
    processor_->Process(gateSamples_.data(), maxSpectrum_.data(), params_.binOffset, params_.procUnits,
                        params_.detector, outputForm, minSpectrum_.data(), &workers_.RunningFlag());
    progress_.fetch_add(1, std::memory_order_relaxed);
    spectrumReady_.Set();
  }
  processor_.reset();
}

qmStatus TimeGateEngine::FetchTrace(const TraceRequest& req) {
  if (const qmStatus waited =
          WaitWhileDelivering(spectrumReady_, workers_.RunningFlag(), progress_, stallLimit_);
      waited != qmNoError) {
    return waited;
  }
  // The trace is the centre of the gate's spectrum, as the plan's start says.
  std::int64_t length = std::clamp<std::int64_t>(req.traceLength, 0, binsKept_);
  if (req.arraySize > 0) length = std::min<std::int64_t>(length, req.arraySize);
  // The centre comes from the clamped trace length and not from the arraySize limit, so a short
  // array still gets the same first bin.
  const std::int64_t o = CentredFirstBin(binsKept_, std::clamp<std::int64_t>(req.traceLength, 0, binsKept_));
  for (std::int64_t i = 0; i < length; ++i) {
    if (req.min != nullptr) req.min[i] = minSpectrum_[static_cast<std::size_t>(o + i)];
    if (req.max != nullptr) req.max[i] = maxSpectrum_[static_cast<std::size_t>(o + i)];
  }
  // The table covers the whole gate spectrum; a short one corrects the points it reaches.
  const std::int64_t corrected = std::clamp<std::int64_t>(req.correctionLength - o, 0, length);
  if (req.corrections != nullptr && corrected > 0) {
    ApplyTraceCorrection(params_.logScale, req.corrections + o, req.min, req.max, corrected);
  }
  return static_cast<qmStatus>(gateStatus_.load(std::memory_order_relaxed));
}

}  // namespace qm
