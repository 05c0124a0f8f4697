#include "engines/SweepEngine.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/VectorOps.h"
#include "engines/SpectrumDetector.h"
#include "engines/SpectrumProcessor.h"
#include "engines/TraceCorrection.h"
#include "settings/Settings.h"

namespace qm {

namespace {

// A sample store above this many samples is no plan the planner would make (it refuses 2^30 bytes
// of doubles).
constexpr std::int64_t kMaxStoredSamples = std::int64_t{1} << 28;
// How often a waiting fetch looks at the stall limit.
constexpr std::chrono::milliseconds kStallPoll{100};

}  // namespace

SweepEngine::SweepEngine(const Settings& settings, const SweepPlan& plan, int maxWorkers)
    : procUnits_(settings.procUnits),
      detector_(settings.detector),
      logScale_(settings.logScale),
      fftSize_(plan.fftSize),
      binsKept_(plan.fftSize / 4),
      firstBin_(plan.fftSize / 8),
      samplesPerStep_(0),
      packetsPerStep_(std::max(1, plan.samplesPerStep / kPacketSamples)),
      binOffset_(plan.binOffset),
      stepCount_(plan.stepCount),
      stepStride_(0) {
  if (!IsProcessorFftSize(fftSize_)) throw std::invalid_argument("SweepEngine: FFT size");
  if (stepCount_ < 1) throw std::invalid_argument("SweepEngine: step count");
  samplesPerStep_ = packetsPerStep_ * kPacketSamples;
  stepStride_ = std::max<std::int64_t>(samplesPerStep_, fftSize_);
  if (stepStride_ * stepCount_ > kMaxStoredSamples) {
    throw std::invalid_argument("SweepEngine: sweep too large");
  }

  samples_.Reset(static_cast<std::size_t>(stepStride_ * stepCount_));
  const auto spectra = static_cast<std::size_t>(std::int64_t{binsKept_} * stepCount_);
  maxSpectra_.Reset(spectra);
  minSpectra_.Reset(spectra);
  heldMax_.Reset(static_cast<std::size_t>(fftSize_ / 8));
  heldMin_.Reset(static_cast<std::size_t>(fftSize_ / 8));
  for (int s = 0; s < stepCount_; ++s) {
    dataReady_.emplace_back();
    stepDone_.emplace_back();
  }

  const std::int64_t footprint = SpectrumProcessor::FootprintBytes(fftSize_);
  const auto byMemory =
      static_cast<int>(std::clamp<std::int64_t>(kProcessorMemoryBudget / footprint, 1, kMaxWorkers));
  const int workers = std::max(1, std::min({stepCount_, std::clamp(maxWorkers, 1, kMaxWorkers), byMemory}));

  // The processors are made here, on the caller's thread, so that a failure reaches the initiate.
  std::vector<std::unique_ptr<SpectrumProcessor>> processors;
  for (int w = 0; w < workers; ++w) {
    processors.push_back(std::make_unique<SpectrumProcessor>(samplesPerStep_, fftSize_, settings.rbwType,
                                                             settings.window, settings.vbw,
                                                             settings.effectiveBandwidth));
  }
  try {
    for (auto& processor : processors)
      workers_.Start([this, p = std::move(processor)]() mutable { Worker(std::move(p)); });
  } catch (...) {
    Release();
    throw;
  }
}

SweepEngine::~SweepEngine() {
  Release();
}

void SweepEngine::Release() {
  workers_.Stop([this] {
    for (auto& event : dataReady_) event.Set();
    for (auto& event : stepDone_) event.Set();
  });
}

void SweepEngine::Worker(std::unique_ptr<SpectrumProcessor> processor) {
  const int outputForm = logScale_ ? kOutputDecibels : kOutputMillivolts;
  while (workers_.Running()) {
    int step;
    {
      std::lock_guard guard(lock_);
      step = nextStep_;
      nextStep_ = (nextStep_ + 1) % stepCount_;
    }
    dataReady_[static_cast<std::size_t>(step)].Wait();
    if (!workers_.Running()) break;
    processor->Process(samples_.data() + std::int64_t{step} * stepStride_, MaxSpectrum(step), binOffset_,
                       procUnits_, detector_, outputForm, MinSpectrum(step), &workers_.RunningFlag());
    stepDone_[static_cast<std::size_t>(step)].Set();
  }
}

// ---- USB thread ----

int SweepEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples == nullptr) return packetInStep_;
  return PushSamples(pair.samples);
}

int SweepEngine::PushSamples(const std::int16_t* samples) {
  if (!workers_.Running() || failed_.load(std::memory_order_relaxed)) return 0;
  pairsPushed_.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t sweepPackets = std::int64_t{packetsPerStep_} * stepCount_;
  for (int k = 0; k < kPairPackets; ++k) {
    if (sweepPackets_ == sweepPackets) {
      // The sweep is complete: what follows belongs to the next one, once a fetch asked for it.
      if (!armed_.load(std::memory_order_acquire)) break;
      sweepPackets_ = 0;
      writeStep_ = 0;
      packetInStep_ = 0;
    }
    if (sweepPackets_ == 0) armed_.store(false, std::memory_order_release);
    std::int16_t* destination = samples_.data() + std::int64_t{writeStep_} * stepStride_ +
                                std::int64_t{packetInStep_} * kPacketSamples;
    Copy(samples + std::int64_t{k} * kPacketSamples, destination, kPacketSamples);
    ++sweepPackets_;
    if (++packetInStep_ == packetsPerStep_) {
      packetInStep_ = 0;
      stepsPushed_.fetch_add(1, std::memory_order_release);
      dataReady_[static_cast<std::size_t>(writeStep_)].Set();
      writeStep_ = (writeStep_ + 1) % stepCount_;
    }
  }
  return packetInStep_;
}

void SweepEngine::PrepareAcquisition() {
  armed_.store(true, std::memory_order_release);
}

// ---- Fetch side ----

SweepEngine::WaitResult SweepEngine::WaitStep(int step, int later) {
  Event& done = stepDone_[static_cast<std::size_t>(step)];
  std::int64_t lastPairs = pairsPushed_.load(std::memory_order_relaxed);
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    // The fetch is quicker than the workers: rather than being woken for every step, it sleeps until
    // the furthest step of this fetch whose samples are in is done. The workers take the steps in
    // order, so the ones before it are done by then, or nearly. Only `done` decides.
    const std::int64_t pushedAhead = stepsPushed_.load(std::memory_order_acquire) - stepsConsumed_ - 1;
    const auto ahead =
        static_cast<int>(std::clamp<std::int64_t>(pushedAhead, 0, std::min(later, stepCount_ - 1)));
    Event* target = &done;
    if (ahead > 0 && !done.IsSet()) {
      Event& further = stepDone_[static_cast<std::size_t>((step + ahead) % stepCount_)];
      if (!further.IsSet()) target = &further;
    }
    const bool set = target->WaitFor(kStallPoll);
    if (!workers_.Running()) return WaitResult::Released;
    if (set) {
      if (target == &done) return WaitResult::Ready;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t pairs = pairsPushed_.load(std::memory_order_relaxed);
    // Once the step's samples are all in, only the workers are left to finish it: no limit then.
    if (pairs != lastPairs || stepsPushed_.load(std::memory_order_acquire) > stepsConsumed_) {
      lastPairs = pairs;
      lastProgress = now;
      continue;
    }
    if (now - lastProgress >= stallLimit_) return WaitResult::Stalled;
  }
}

qmStatus SweepEngine::Failure(WaitResult result) {
  if (result == WaitResult::Released) return qmDeviceNotConfiguredErr;
  // The sweep is broken off in the middle: later samples would land in the wrong steps.
  failed_.store(true);
  return qmInvalidDeviceErr;
}

void SweepEngine::FinishStep(int slot) {
  stepDone_[static_cast<std::size_t>(slot)].Reset();
  fetchStep_ = (slot + 1) % stepCount_;
  ++stepsConsumed_;
}

void SweepEngine::Correct(int slot, int index, const TraceRequest& req) {
  const std::int64_t first = std::int64_t{index} * binsKept_;
  if (req.corrections == nullptr || first + binsKept_ > req.correctionLength) return;
  ApplyTraceCorrection(logScale_, req.corrections + first, MinSpectrum(slot), MaxSpectrum(slot), binsKept_);
}

qmStatus SweepEngine::FetchTrace(const TraceRequest& req) {
  if (!workers_.Running()) return qmDeviceNotConfiguredErr;
  if (failed_.load()) return qmInvalidDeviceErr;
  const int length = std::max(0, std::min(req.traceLength, req.arraySize));
  if (length > 0 && (req.min == nullptr || req.max == nullptr)) return qmNullPtrErr;
  return req.spurReject ? StitchWithRejection(req, length) : Stitch(req, length);
}

namespace {

// Where the fetch writes, and the emission bookkeeping that both stitchings share: output point j
// lies at bin startBin + j of the grid that starts with the first emitting piece.
struct TraceWriter {
  double* min;
  double* max;
  int length;
  int startBin;
  int position = 0;

  // The bin of a piece starting at grid bin `pieceStart` where the next output point lies. Before
  // the first piece the grid may start outside any (a negative start bin): those points are
  // uncovered.
  std::int64_t SkipInto(std::int64_t pieceStart, double uncovered) {
    const std::int64_t skip = std::int64_t{startBin} + position - pieceStart;
    if (skip >= 0) return skip;
    Fill(uncovered, static_cast<int>(-skip));
    return 0;
  }

  void Fill(double value, int count) {
    count = std::min(count, length - position);
    if (count <= 0) return;
    Set(value, min + position, count);
    Set(value, max + position, count);
    position += count;
  }
};

bool SpurShifted(const TraceRequest& req, int k) {
  if (req.spurShifted != nullptr) return req.spurShifted[k];
  return (req.spurRows != nullptr ? req.spurRows[k] : 0) == 0;
}

int ClampSpurCount(int spurStepCount, int stepCount) {
  return std::clamp(spurStepCount, 0, std::min(kMaxSpurSteps, stepCount));
}

}  // namespace

template <typename RegularStep>
qmStatus SweepEngine::EachStep(const TraceRequest& req, int spurCount,
                               std::array<int, kMaxSpurSteps>& spurSlot, RegularStep&& regular) {
  for (int i = 0; i < stepCount_; ++i) {
    const int slot = fetchStep_;
    const WaitResult waited = WaitStep(slot, stepCount_ - 1 - i);
    if (waited != WaitResult::Ready) return Failure(waited);
    Correct(slot, i, req);
    if (i < spurCount) {
      spurSlot[static_cast<std::size_t>(i)] = slot;
    } else {
      regular(slot, i);
    }
    FinishStep(slot);
  }
  return qmNoError;
}

qmStatus SweepEngine::Stitch(const TraceRequest& req, int length) {
  const int q = binsKept_;
  const int spurCount = ClampSpurCount(req.spurStepCount, stepCount_);
  std::array<int, kMaxSpurSteps> spurSlot{};
  int spurCursor = 0;
  TraceWriter out{req.min, req.max, length, req.startBin};

  const qmStatus status = EachStep(req, spurCount, spurSlot, [&](int slot, int i) {
    const std::int64_t regular = i - spurCount;
    const std::int64_t skip = out.SkipInto(regular * q, Uncovered());
    const int c = static_cast<int>(std::min<std::int64_t>(q - skip, length - out.position));
    if (c > 0) {
      // The spur step that serves this step, if any (positions ascend; a stale one is passed over).
      while (spurCursor < spurCount && req.spurStepPositions != nullptr &&
             req.spurStepPositions[spurCursor] < i) {
        ++spurCursor;
      }
      const bool spur = spurCursor < spurCount && req.spurStepPositions != nullptr &&
                        req.spurStepPositions[spurCursor] == i;
      const bool shifted = spur && SpurShifted(req, spurCursor);
      const int source = spur && !shifted ? spurSlot[static_cast<std::size_t>(spurCursor)] : slot;
      Copy(MaxSpectrum(source) + skip, out.max + out.position, c);
      Copy(MinSpectrum(source) + skip, out.min + out.position, c);
      if (shifted) {
        // The row-0 spur step is tuned 5 MHz higher: its bins N/32 ... 3N/32 - 1 show this step's
        // centre bins 3N/32 ... 5N/32 - 1. Only what this step emits is patched.
        const int from = spurSlot[static_cast<std::size_t>(spurCursor)];
        const std::int64_t lo = std::max<std::int64_t>(3 * fftSize_ / 32, skip);
        const std::int64_t hi = std::min<std::int64_t>(5 * fftSize_ / 32, skip + c);
        const std::int64_t shift = 3 * fftSize_ / 32 - fftSize_ / 32;
        if (hi > lo) {
          Copy(MaxSpectrum(from) + lo - shift, out.max + out.position + (lo - skip), hi - lo);
          Copy(MinSpectrum(from) + lo - shift, out.min + out.position + (lo - skip), hi - lo);
        }
      }
      if (spur) ++spurCursor;
      out.position += c;
    }
  });
  if (status != qmNoError) return status;
  // A plan whose steps do not reach the end of the trace: the rest is uncovered, never waited for.
  out.Fill(Uncovered(), length - out.position);
  return qmNoError;
}

qmStatus SweepEngine::StitchWithRejection(const TraceRequest& req, int length) {
  const int half = fftSize_ / 8;
  const int spurCount = ClampSpurCount(req.spurStepCount, stepCount_);
  std::array<int, kMaxSpurSteps> spurSlot{};
  TraceWriter out{req.min, req.max, length, req.startBin};
  double* heldMax = heldMax_.data();
  double* heldMin = heldMin_.data();
  bool held = false;
  bool firstPair = lowStartFlag_;

  const qmStatus status = EachStep(req, spurCount, spurSlot, [&](int slot, int i) {
    // Steps are 10 MHz apart and cover 20 MHz: the held upper half of the previous step and the
    // lower half of this one show the same frequencies through different conversions.
    const std::int64_t regular = i - spurCount;
    if (held) {
      if (firstPair) {
        Copy(MaxSpectrum(slot), heldMax, half);
        Copy(MinSpectrum(slot), heldMin, half);
        firstPair = false;
      } else {
        MinEvery(heldMax, MaxSpectrum(slot), heldMax, half);
        MinEvery(heldMin, MinSpectrum(slot), heldMin, half);
      }
      const std::int64_t skip = out.SkipInto((regular - 1) * half, Uncovered());
      const int c = static_cast<int>(std::min<std::int64_t>(half - skip, length - out.position));
      if (c > 0) {
        Copy(heldMax + skip, out.max + out.position, c);
        Copy(heldMin + skip, out.min + out.position, c);
        out.position += c;
      }
    }
    Copy(MaxSpectrum(slot) + half, heldMax, half);
    Copy(MinSpectrum(slot) + half, heldMin, half);
    held = true;
  });
  if (status != qmNoError) return status;
  out.Fill(Uncovered(), length - out.position);

  // Spur regions: N/16 points around the centre of the step each spur step serves.
  const std::int64_t n32 = fftSize_ / 32;
  for (int k = 0; k < spurCount && req.spurStepPositions != nullptr; ++k) {
    const std::int64_t pos = std::int64_t{req.spurStepPositions[k] - spurCount} * half - req.startBin;
    if (pos < n32 || pos + n32 > length) continue;
    const std::int64_t from = SpurShifted(req, k) ? n32 : 3 * n32;
    const int slot = spurSlot[static_cast<std::size_t>(k)];
    double* maxAt = out.max + (pos - n32);
    double* minAt = out.min + (pos - n32);
    MinEvery(maxAt, MaxSpectrum(slot) + from, maxAt, 2 * n32);
    MinEvery(minAt, MinSpectrum(slot) + from, minAt, 2 * n32);
  }
  return qmNoError;
}

qmStatus SweepEngine::CollectPeaks(double* peaks) {
  if (!workers_.Running()) return qmDeviceNotConfiguredErr;
  if (failed_.load()) return qmInvalidDeviceErr;
  for (int s = 0; s < kSelfCalPoints; ++s) {
    const int slot = fetchStep_;
    const WaitResult waited = WaitStep(slot, kSelfCalPoints - 1 - s);
    if (waited != WaitResult::Ready) return Failure(waited);
    const double* spectrum = MaxSpectrum(slot);
    double peak = spectrum[0];
    for (int k = 1; k < binsKept_; ++k) {
      if (spectrum[k] > peak) peak = spectrum[k];
    }
    peaks[s] = peak;
    FinishStep(slot);
  }
  return qmNoError;
}

}  // namespace qm
