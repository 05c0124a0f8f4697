#include "engines/RealTimeEngine.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "dsp/SpectralWindow.h"
#include "dsp/VectorLog.h"
#include "dsp/VectorOps.h"
#include "engines/TraceCorrection.h"
#include "settings/Settings.h"
#include "thread/ThreadChecker.h"

namespace qm {

namespace {

// Frame slots of all sizes together stay within this many floats (4 MiB): at N = 256 that is 13 ms
// of frames in flight, at N = 65,536 64 frames.
constexpr std::int64_t kFrameSlotFloats = std::int64_t{1} << 20;
// A claim takes about this many samples' worth of frames, so that at small N one lock and one
// wake-up serve dozens of FFTs.
constexpr std::int64_t kClaimSamples = 16384;
constexpr int kMaxBatch = 64;
constexpr float kDbPerNeper = 4.3429446f;     // 10 / ln 10: dB of a power
constexpr float kMillivoltsPerRoot = 223.6f;  // sqrt(1000 x 50): mV across 50 ohm of mW
// How often a waiting fetch looks at the stall limit.
constexpr std::chrono::milliseconds kStallPoll{100};

bool IsPowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

// The ring is written by the USB thread while the workers read windows of it; a worker checks
// afterwards whether its window was overwritten meanwhile and throws the frame away if so. Under
// ThreadSanitizer both sides move the floats as relaxed atomics, so the checker sees the protocol
// rather than a race. The other builds keep the plain vector loops: per-element atomics cannot be
// vectorised and cost the engine a third more processor time at small FFT sizes (bench_realtime);
// on this processor family a relaxed float access is the same plain move either way.
void ConvertIntoRing(const std::int16_t* src, float* dst, std::int64_t n) {
#if defined(QM_THREAD_CHECKED)
  for (std::int64_t i = 0; i < n; ++i) {
    std::atomic_ref<float>(dst[i]).store(static_cast<float>(src[i]) * (1.0f / 32768.0f),
                                         std::memory_order_relaxed);
  }
#else
  ConvertSamples(src, dst, n);
#endif
}

void WindowFromRing(const float* ring, const float* window, float* out, std::int64_t n) {
#if defined(QM_THREAD_CHECKED)
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = std::atomic_ref<float>(const_cast<float&>(ring[i])).load(std::memory_order_relaxed) * window[i];
  }
#else
  Mul(ring, window, out, n);
#endif
}

// The published traces: written by the combiner once a trace is complete, copied by the fetch,
// which checks the trace's version afterwards; both as relaxed atomics (once per trace: cheap).
void StoreRelaxed(const float* src, float* dst, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    std::atomic_ref<float>(dst[i]).store(src[i], std::memory_order_relaxed);
}

void LoadRelaxed(const float* src, float* dst, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    dst[i] = std::atomic_ref<float>(const_cast<float&>(src[i])).load(std::memory_order_relaxed);
  }
}

}  // namespace

RealTimeEngine::RealTimeEngine(const SweepPlan& plan, const Settings& settings, int framesPerTrace)
    : fftSize_(plan.fftSize),
      binsKept_(plan.fftSize / 4),
      firstBin_(plan.fftSize / 8),
      binOffset_(plan.binOffset),
      hop_(plan.fftSize / 4),
      traceLength_(plan.traceLength),
      framesPerTrace_(framesPerTrace),
      average_(settings.detector == qmAverage),
      logScale_(settings.logScale),
      frameSlots_(0),
      batch_(1) {
  if (!IsPowerOfTwo(fftSize_) || fftSize_ < kMinFftSize || fftSize_ > kMaxFftSize) {
    throw std::invalid_argument("RealTimeEngine: FFT size");
  }
  if (framesPerTrace_ < 1) throw std::invalid_argument("RealTimeEngine: frames per trace");
  // The kept bins must lie within the transform's N/2 + 1 bins.
  if (firstBin_ + binOffset_ < 0 || firstBin_ + binOffset_ + binsKept_ > fftSize_ / 2 + 1) {
    throw std::invalid_argument("RealTimeEngine: bin offset");
  }

  batch_ = static_cast<int>(std::clamp<std::int64_t>(kClaimSamples / hop_, 1, kMaxBatch));
  frameSlots_ = static_cast<int>(
      std::max<std::int64_t>(kFrameSlotFloats / binsKept_, std::int64_t{4} * kWorkers * batch_));

  ring_.Reset(static_cast<std::size_t>(kRingSize + kGuardSize));
  window_.Reset(static_cast<std::size_t>(fftSize_));
  MakeNuttallWindowF(window_.data(), fftSize_);
  // The transform's 1/N scale rides on the window (a power of two: exact).
  MulC(window_.data(), 1.0f / static_cast<float>(fftSize_), window_.data(), fftSize_);
  frames_.Reset(static_cast<std::size_t>(std::int64_t{frameSlots_} * binsKept_));
  traceMax_.Reset(static_cast<std::size_t>(std::int64_t{kTraceCount} * binsKept_));
  if (!average_) traceMin_.Reset(static_cast<std::size_t>(std::int64_t{kTraceCount} * binsKept_));
  buildMax_.Reset(static_cast<std::size_t>(binsKept_));
  buildMin_.Reset(static_cast<std::size_t>(binsKept_));
  fetchMax_.Reset(static_cast<std::size_t>(binsKept_));
  fetchMin_.Reset(static_cast<std::size_t>(binsKept_));
  frameSeq_ = std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(frameSlots_));
  for (int s = 0; s < frameSlots_; ++s) frameSeq_[s].store(-1, std::memory_order_relaxed);
  frameEpoch_.assign(static_cast<std::size_t>(frameSlots_), 0);
  frameValid_.assign(static_cast<std::size_t>(frameSlots_), 0);
  traceVersion_ = std::make_unique<std::atomic<std::int64_t>[]>(kTraceCount);
  for (int t = 0; t < kTraceCount; ++t) traceVersion_[t].store(0, std::memory_order_relaxed);
  // The FFTs are planned here, on the caller's thread, so that a failure reaches the initiate.
  for (int w = 0; w < kWorkers; ++w) ffts_.push_back(std::make_unique<RealFft<float>>(fftSize_));

  try {
    workers_.Start([this] { Combiner(); });
    for (int w = 0; w < kWorkers; ++w) workers_.Start([this, fft = ffts_[w].get()] { Worker(fft); });
  } catch (...) {
    Release();
    throw;
  }
}

RealTimeEngine::~RealTimeEngine() {
  Release();
}

void RealTimeEngine::Release() {
  // Workers and the combiner leave between frames.
  workers_.Stop([this] {
    { std::lock_guard lock(claimMutex_); }
    claimCv_.notify_all();
    { std::lock_guard lock(frameMutex_); }
    frameCv_.notify_all();
    { std::lock_guard lock(traceMutex_); }
    traceCv_.notify_all();
  });
}

// ---- Feed (USB thread) ----

int RealTimeEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples != nullptr) PushSamples(pair.samples);
  return 0;
}

void RealTimeEngine::PushSamples(const std::int16_t* samples) {
  if (!workers_.Running()) return;
  const std::int64_t start = written_.load(std::memory_order_relaxed);
  const std::int64_t position = start % kRingSize;
  // Announce the samples this pair destroys before touching them: a worker that read a window in the
  // meantime sees it and throws the frame away.
  destroyedBelow_.store(start + kPairLength - kRingSize, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The guard repeats the start of the ring, so that windows across the ring's end are contiguous.
  if (position == 0) ConvertIntoRing(samples, ring_.data() + kRingSize, kGuardSize);
  ConvertIntoRing(samples, ring_.data() + position, kPairLength);
  written_.store(start + kPairLength, std::memory_order_release);
  pairsPushed_.fetch_add(1, std::memory_order_relaxed);
  { std::lock_guard lock(claimMutex_); }
  claimCv_.notify_all();
}

// ---- FFT workers ----

bool RealTimeEngine::ClaimFrames(Claim& claim) {
  std::unique_lock lock(claimMutex_);
  for (;;) {
    if (!workers_.Running()) return false;
    const std::int64_t written = written_.load(std::memory_order_acquire);
    // Once more than the ring less one pair waits, the next pair overwrites the oldest window not
    // yet taken: skip to the newest samples and start the trace in progress again.
    if (nextSample_ < written + kPairLength - kRingSize) {
      nextSample_ = (written - fftSize_) / hop_ * hop_;
      ++epoch_;
      overruns_.fetch_add(1, std::memory_order_relaxed);
    }
    const std::int64_t ready =
        written >= nextSample_ + fftSize_ ? (written - nextSample_ - fftSize_) / hop_ + 1 : 0;
    // A slot may be filled again only once the combiner took the frame it held.
    std::int64_t room = frameSlots_ - (nextFrame_ - consumed_.load(std::memory_order_acquire));
    if (ready > 0 && room <= 0) {
      spaceWaiters_.fetch_add(1);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      room = frameSlots_ - (nextFrame_ - consumed_.load());
      if (room <= 0) claimCv_.wait(lock);
      spaceWaiters_.fetch_sub(1);
      continue;
    }
    if (ready > 0) {
      claim.firstFrame = nextFrame_;
      claim.firstSample = nextSample_;
      claim.count = std::min<std::int64_t>({ready, room, batch_});
      claim.epoch = epoch_;
      nextFrame_ += claim.count;
      nextSample_ += claim.count * hop_;
      claimed_.store(nextFrame_, std::memory_order_relaxed);
      return true;
    }
    claimCv_.wait(lock);
  }
}

void RealTimeEngine::ReportTear(std::int64_t epoch) {
  std::lock_guard lock(claimMutex_);
  // One overrun per broken stretch, however many frames of it were torn.
  if (epoch != epoch_) return;
  ++epoch_;
  overruns_.fetch_add(1, std::memory_order_relaxed);
}

void RealTimeEngine::Worker(RealFft<float>* fft) {
  const int n = fftSize_;
  const int half = n / 2;
  const std::complex<float>* kept = fft->Output() + firstBin_ + binOffset_;
  Claim claim;
  while (ClaimFrames(claim)) {
    for (std::int64_t i = 0; i < claim.count; ++i) {
      const std::int64_t frame = claim.firstFrame + i;
      const std::int64_t slot = frame % frameSlots_;
      const std::int64_t sample = claim.firstSample + i * hop_;
      const float* window = ring_.data() + sample % kRingSize;
      WindowFromRing(window, window_.data(), fft->Input(), half);
      if (const std::int64_t delay = workerDelay_.load(std::memory_order_relaxed); delay > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
      }
      WindowFromRing(window + half, window_.data() + half, fft->Input() + half, n - half);
      // Read the window first, then look whether the feed has overwritten it meanwhile.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const bool intact = sample >= destroyedBelow_.load(std::memory_order_relaxed);
      if (intact) {
        fft->ExecuteUnscaled();
        PowerSpectrum(kept, Frame(slot), binsKept_);
      }
      frameEpoch_[static_cast<std::size_t>(slot)] = claim.epoch;
      frameValid_[static_cast<std::size_t>(slot)] = intact ? 1 : 0;
      frameSeq_[slot].store(frame, std::memory_order_release);
      if (!intact) ReportTear(claim.epoch);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (combinerWaiting_.load()) {
      { std::lock_guard lock(frameMutex_); }
      frameCv_.notify_one();
    }
  }
}

// ---- Combiner ----

bool RealTimeEngine::WaitFrame(std::int64_t frame) {
  std::atomic<std::int64_t>& seq = frameSeq_[frame % frameSlots_];
  if (seq.load(std::memory_order_acquire) == frame) return true;
  std::unique_lock lock(frameMutex_);
  combinerWaiting_.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  frameCv_.wait(lock, [&] { return seq.load(std::memory_order_acquire) == frame || !workers_.Running(); });
  combinerWaiting_.store(false);
  return workers_.Running();
}

void RealTimeEngine::Combiner() {
  const float weight = 1.0f / static_cast<float>(framesPerTrace_);
  const int q = binsKept_;
  for (std::int64_t frame = 0;; ++frame) {
    if (!WaitFrame(frame)) return;
    const std::int64_t slot = frame % frameSlots_;
    const std::int64_t epoch = frameEpoch_[static_cast<std::size_t>(slot)];
    if (frameValid_[static_cast<std::size_t>(slot)] == 0) {
      // A torn window: every frame of its stretch is dropped, and the trace begun with them.
      discardThrough_ = std::max(discardThrough_, epoch);
      framesCombined_ = 0;
    } else if (epoch > discardThrough_) {
      // Frames after a skip do not continue the trace begun before it.
      if (framesCombined_ > 0 && epoch != traceEpoch_) framesCombined_ = 0;
      const float* spectrum = Frame(slot);
      float* max = buildMax_.data();
      float* min = buildMin_.data();
      if (framesCombined_ == 0) {
        traceEpoch_ = epoch;
        if (average_) {
          for (int k = 0; k < q; ++k) max[k] = spectrum[k] * weight;
        } else {
          Copy(spectrum, max, q);
          Copy(spectrum, min, q);
        }
      } else if (average_) {
        for (int k = 0; k < q; ++k) max[k] += spectrum[k] * weight;
      } else {
        MaxEvery(max, spectrum, max, q);
        MinEvery(min, spectrum, min, q);
      }
      if (++framesCombined_ == framesPerTrace_) {
        framesCombined_ = 0;
        PublishTrace();
      }
    }
    consumed_.store(frame + 1);
    if (spaceWaiters_.load() > 0) {
      { std::lock_guard lock(claimMutex_); }
      claimCv_.notify_all();
    }
  }
}

void RealTimeEngine::PublishTrace() {
  const int out = static_cast<int>(building_ % kTraceCount);
  // Odd while being written: a fetch copying the trace that lived here before sees the change.
  traceVersion_[out].store(2 * building_ + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  StoreRelaxed(buildMax_.data(), TraceMax(out), binsKept_);
  if (!average_) StoreRelaxed(buildMin_.data(), TraceMin(out), binsKept_);
  traceVersion_[out].store(2 * building_ + 2, std::memory_order_release);
  ++building_;
  published_.store(building_);
  if (fetchWaiters_.load() > 0) {
    { std::lock_guard lock(traceMutex_); }
    traceCv_.notify_all();
  }
}

// ---- Fetch (caller thread) ----

qmStatus RealTimeEngine::FetchTrace(const TraceRequest& req) {
  if (!workers_.Running()) return qmDeviceNotConfiguredErr;
  const int n = std::max(0, std::min({req.traceLength, req.arraySize, binsKept_}));
  if (n > 0 && (req.min == nullptr || req.max == nullptr)) return qmNullPtrErr;
  const int offset = static_cast<int>(CentredFirstBin(binsKept_, n));

  for (;;) {
    // Wait for the trace after the last one fetched.
    if (published_.load() <= fetchNext_) {
      std::unique_lock lock(traceMutex_);
      fetchWaiters_.fetch_add(1);
      std::int64_t lastPairs = pairsPushed_.load(std::memory_order_relaxed);
      auto lastProgress = std::chrono::steady_clock::now();
      bool stalled = false;
      while (published_.load() <= fetchNext_ && workers_.Running()) {
        traceCv_.wait_for(lock, kStallPoll);
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t pairs = pairsPushed_.load(std::memory_order_relaxed);
        if (pairs != lastPairs) {
          lastPairs = pairs;
          lastProgress = now;
        } else if (now - lastProgress >= stallLimit_ && published_.load() <= fetchNext_) {
          stalled = true;
          break;
        }
      }
      fetchWaiters_.fetch_sub(1);
      if (!workers_.Running()) return qmDeviceNotConfiguredErr;
      if (stalled) return qmInvalidDeviceErr;
    }

    const std::int64_t newest = published_.load() - 1;
    // The combiner starts rebuilding trace k's slot once trace k + kTraceCount - 1 is out: a caller
    // that far behind jumps to the newest trace.
    if (newest - fetchNext_ >= kTraceCount - 1) {
      droppedTraces_.fetch_add(newest - fetchNext_);
      fetchNext_ = newest;
    }
    const int slot = static_cast<int>(fetchNext_ % kTraceCount);
    const std::int64_t version = 2 * fetchNext_ + 2;
    if (traceVersion_[slot].load(std::memory_order_acquire) != version) continue;
    if (n > 0) {
      LoadRelaxed(TraceMax(slot) + offset, fetchMax_.data(), n);
      LoadRelaxed((average_ ? TraceMax(slot) : TraceMin(slot)) + offset, fetchMin_.data(), n);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Overtaken while copying: the copy may mix two traces; take the newest instead.
    if (traceVersion_[slot].load(std::memory_order_relaxed) != version) continue;
    ++fetchNext_;
    break;
  }

  if (n == 0) return qmNoError;
  float* max = fetchMax_.data();
  float* min = fetchMin_.data();
  if (logScale_) {
    Ln(max, max, n);
    MulC(max, kDbPerNeper, max, n);
    Ln(min, min, n);
    MulC(min, kDbPerNeper, min, n);
  } else {
    Sqrt(max, max, n);
    MulC(max, kMillivoltsPerRoot, max, n);
    Sqrt(min, min, n);
    MulC(min, kMillivoltsPerRoot, min, n);
  }
  Convert(max, req.max, n);
  Convert(min, req.min, n);
  if (req.corrections != nullptr && offset + n <= req.correctionLength) {
    ApplyTraceCorrection(logScale_, req.corrections + offset, req.min, req.max, n);
  }
  return qmNoError;
}

}  // namespace qm
