#include "engines/NarrowSweepEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "dsp/VectorOps.h"
#include "engines/IqSpectrumProcessor.h"
#include "engines/SpectrumDetector.h"
#include "engines/SpectrumProcessor.h"
#include "engines/TraceCorrection.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr double kSampleScale = 1.0 / 32768.0;
// How often a waiting fetch looks at the stall limit.
constexpr std::chrono::milliseconds kStallPoll{100};
// The decimated samples of a sweep stay well below what the planner would refuse.
constexpr std::int64_t kMaxIqSamples = std::int64_t{1} << 27;

}  // namespace

// ---- Mixer ----

const std::array<double, 8> NarrowMixer::kTaps = {1.0, 3.0,           3.0,          1.0,
                                                  1.0, -2.9742242332, 2.9489610998, -0.9747324599};

double NarrowMixer::DcGain() {
  const double b = kTaps[0] + kTaps[1] + kTaps[2] + kTaps[3];
  const double a = kTaps[4] + kTaps[5] + kTaps[6] + kTaps[7];
  return b / a;
}

double NarrowMixer::ResponseDb(double hz, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
  std::complex<double> b = 0.0, a = 0.0, zk = 1.0;
  for (int k = 0; k <= kOrder; ++k, zk *= z1) {
    b += kTaps[static_cast<std::size_t>(k)] * zk;
    a += kTaps[static_cast<std::size_t>(kOrder + 1 + k)] * zk;
  }
  return 20.0 * std::log10(std::abs(b / a) / DcGain());
}

NarrowMixer::NarrowMixer(int decimation)
    : decimation_(decimation == 16 || decimation == 256
                      ? decimation
                      : throw std::invalid_argument("NarrowMixer: decimation must be 16 or 256")),
      // One over the filters' DC gain: a real tone of amplitude A becomes a complex tone of A / 2,
      // whose power A^2 / 4 is what the full-rate engine reads for the same tone. (A factor 0.7071
      // here would read every narrow span 3.01 dB low against the wider spans.)
      scale_(decimation == 16 ? 1.0 / DcGain() : 1.0 / (DcGain() * DcGain())),
      i2_(kTaps.data(), kOrder),
      q2_(kTaps.data(), kOrder),
      mixI_(kPacketSamples),
      mixQ_(kPacketSamples),
      stage2I_(decimation == 256 ? kPacketSamples / 16 : 0),
      stage2Q_(decimation == 256 ? kPacketSamples / 16 : 0) {}

int NarrowMixer::OutputsPerPacket() const {
  return kPacketSamples / decimation_;
}

void NarrowMixer::Reset() {
  stateI_ = {};
  stateQ_ = {};
  i2_.Reset();
  q2_.Reset();
}

void NarrowMixer::Process(const std::int16_t* x, const double* c, const double* s,
                          std::complex<double>* out) {
  double* mi = mixI_.data();
  double* mq = mixQ_.data();
  // Mixing and the first low-pass of both products in one pass: the two recursions are independent,
  // so running them side by side hides each one's latency (the engine must keep up with 80 MS/s on
  // one core). Same transposed direct form II and double state as the kit's IirFilter.
  const double b0 = kTaps[0], b1 = kTaps[1], b2 = kTaps[2], b3 = kTaps[3];
  const double a1 = kTaps[5], a2 = kTaps[6], a3 = kTaps[7];
  double i0 = stateI_[0], i1 = stateI_[1], i2 = stateI_[2];
  double q0 = stateQ_[0], q1 = stateQ_[1], q2 = stateQ_[2];
  for (int n = 0; n < kPacketSamples; ++n) {
    const double v = x[n] * kSampleScale;
    const double xi = v * c[n];
    const double xq = v * s[n];
    const double yi = b0 * xi + i0;
    const double yq = b0 * xq + q0;
    i0 = b1 * xi - a1 * yi + i1;
    q0 = b1 * xq - a1 * yq + q1;
    i1 = b2 * xi - a2 * yi + i2;
    q1 = b2 * xq - a2 * yq + q2;
    i2 = b3 * xi - a3 * yi;
    q2 = b3 * xq - a3 * yq;
    mi[n] = yi;
    mq[n] = yq;
  }
  stateI_ = {i0, i1, i2};
  stateQ_ = {q0, q1, q2};
  const int first = kPacketSamples / 16;
  if (decimation_ == 16) {
    for (int k = 0; k < first; ++k) out[k] = {mq[16 * k + 15] * scale_, mi[16 * k + 15] * scale_};
    return;
  }
  double* si = stage2I_.data();
  double* sq = stage2Q_.data();
  for (int k = 0; k < first; ++k) {
    si[k] = mi[16 * k + 15];
    sq[k] = mq[16 * k + 15];
  }
  i2_.Filter(si, si, first);
  q2_.Filter(sq, sq, first);
  const int second = first / 16;
  for (int k = 0; k < second; ++k) out[k] = {sq[16 * k + 15] * scale_, si[16 * k + 15] * scale_};
}

// ---- Engine ----

NarrowSweepEngine::NarrowSweepEngine(const Settings& settings, const SweepPlan& plan)
    : procUnits_(settings.procUnits),
      detector_(settings.detector),
      logScale_(settings.logScale),
      fftSize_(0),
      binsKept_(0),
      decimation_(plan.decimation),
      packetsPerStep_(plan.samplesPerStep / kPacketSamples),
      stepCount_(plan.stepCount),
      perPacket_(0),
      processorSamples_(0) {
  if (decimation_ != 16 && decimation_ != 256) throw std::invalid_argument("NarrowSweepEngine: decimation");
  if (stepCount_ < 1 || stepCount_ > 2) throw std::invalid_argument("NarrowSweepEngine: step count");
  if (packetsPerStep_ <= kSettlePackets) throw std::invalid_argument("NarrowSweepEngine: packets per step");
  fftSize_ = plan.fftSize / decimation_;
  if (!IsProcessorFftSize(fftSize_)) throw std::invalid_argument("NarrowSweepEngine: FFT size");
  binsKept_ = fftSize_ / 4;
  perPacket_ = kPacketSamples / decimation_;
  const std::int64_t stepIq = std::int64_t{packetsPerStep_} * perPacket_;
  if (stepIq * stepCount_ > kMaxIqSamples) throw std::invalid_argument("NarrowSweepEngine: sweep too large");
  processorSamples_ = static_cast<int>(std::int64_t{packetsPerStep_ - kSettlePackets} * perPacket_);

  for (int s = 0; s < 2; ++s) {
    loCos_[static_cast<std::size_t>(s)].Reset(kLoTableLength);
    loSin_[static_cast<std::size_t>(s)].Reset(kLoTableLength);
  }
  ring_.Reset(static_cast<std::size_t>(kRingSlots) * kPacketSamples);
  iq_.Reset(static_cast<std::size_t>(stepIq * stepCount_));
  maxSpectra_.Reset(static_cast<std::size_t>(binsKept_) * stepCount_);
  minSpectra_.Reset(static_cast<std::size_t>(binsKept_) * stepCount_);
  passband_.Reset(static_cast<std::size_t>(binsKept_));
  {
    // Bin j lies (j - N'/8) bins from the LO. The filters are fixed, so their response is too: it is
    // taken out once per fetch, like the calibration (a tone 240 kHz off a 490 kHz span's centre
    // would otherwise read 1.8 dB low, where a 500 kHz span reads it right).
    const double rate = kSampleRate / decimation_;
    for (int j = 0; j < binsKept_; ++j) {
      const double hz = double(j - fftSize_ / 8) * rate / fftSize_;
      double db = -NarrowMixer::ResponseDb(hz, kSampleRate);
      if (decimation_ == 256) db -= NarrowMixer::ResponseDb(hz, kSampleRate / 16.0);
      passband_[static_cast<std::size_t>(j)] = logScale_ ? db : std::pow(10.0, db / 20.0);
    }
  }
  mixer_ = std::make_unique<NarrowMixer>(decimation_);
  // VBW x D: the video filter then smooths as many frames as at the full rate.
  processor_ =
      std::make_unique<IqSpectrumProcessor>(processorSamples_, fftSize_, settings.rbwType, settings.window,
                                            settings.vbw * decimation_, settings.effectiveBandwidth);
  if (processor_->InputLength() > stepIq - std::int64_t{kSettlePackets} * perPacket_) {
    throw std::invalid_argument("NarrowSweepEngine: a step holds less than one FFT");
  }
  workers_.Start([this] { Worker(); });
}

NarrowSweepEngine::~NarrowSweepEngine() {
  Release();
}

void NarrowSweepEngine::Release() {
  // The worker leaves between FFT frames.
  workers_.Stop([this] {
    { std::lock_guard guard(lock_); }
    dataChanged_.notify_all();
    sweepChanged_.notify_all();
    slotFreed_.notify_all();
  });
}

void NarrowSweepEngine::SetLoKHz(int step, int kHz) {
  if (step < 0 || step > 1) return;
  loKHz_[static_cast<std::size_t>(step)] = kHz;
}

void NarrowSweepEngine::BuildLoTables() {
  for (std::size_t s = 0; s < 2; ++s) {
    if (loKHz_[s] == loKHzBuilt_[s]) continue;
    loKHzBuilt_[s] = loKHz_[s];
    // The LO is a whole number of kHz, so its phase repeats every 80,000 samples; the phase is
    // reduced modulo that period in integers to keep the table exact to the end.
    const std::int64_t k = loKHz_[s];
    double* c = loCos_[s].data();
    double* sn = loSin_[s].data();
    for (std::int64_t n = 0; n < kLoTableLength; ++n) {
      const double phase = 2.0 * std::numbers::pi * static_cast<double>((k * n) % kLoPeriod) / kLoPeriod;
      c[n] = std::cos(phase);
      sn[n] = std::sin(phase);
    }
    ++tableBuilds_;
  }
}

// ---- USB thread ----

int NarrowSweepEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples == nullptr) return 0;
  PushSamples(pair.samples);
  return 0;
}

int NarrowSweepEngine::PushSamples(const std::int16_t* samples) {
  if (!workers_.Running()) return 0;
  pairsPushed_.fetch_add(1, std::memory_order_relaxed);
  const int sweepPackets = packetsPerStep_ * stepCount_;
  std::int64_t written = written_.load(std::memory_order_relaxed);
  bool published = false;
  bool waitedInVain = false;
  for (int k = 0; k < kPairPackets; ++k) {
    if (!writerActive_) {
      // Packets after a complete sweep belong to the next one, once a fetch asked for it.
      if (!armed_.exchange(false, std::memory_order_acq_rel)) break;
      writerActive_ = true;
      writerIndex_ = 0;
      writerSweep_ = sweepsStarted_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    const int index = writerIndex_++;
    if (writerIndex_ == sweepPackets) writerActive_ = false;
    if (written - read_.load(std::memory_order_acquire) >= kRingSlots &&
        (waitedInVain || !WaitForFreeSlot(written))) {
      // The worker stayed a whole ring behind: this packet is lost; the gap in the indices tells it.
      waitedInVain = true;
      lostPackets_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const auto slot = static_cast<std::size_t>(written % kRingSlots);
    Copy(samples + std::int64_t{k} * kPacketSamples, ring_.data() + slot * kPacketSamples, kPacketSamples);
    tags_[slot] = {writerSweep_, index};
    ++written;
    published = true;
  }
  // A sweep whose last packets were lost still ends: the worker closes it once it has read the rest.
  const std::int64_t ended = writerActive_ ? writerSweep_ - 1 : writerSweep_;
  if (published || ended != sweepsEnded_.load(std::memory_order_relaxed)) {
    {
      std::lock_guard guard(lock_);
      written_.store(written, std::memory_order_release);
      sweepsEnded_.store(ended, std::memory_order_release);
    }
    dataChanged_.notify_one();
  }
  return 0;
}

bool NarrowSweepEngine::WaitForFreeSlot(std::int64_t written) {
  std::unique_lock guard(lock_);
  // The worker must see every slot this pair filled so far, or it could never free one.
  written_.store(written, std::memory_order_release);
  dataChanged_.notify_one();
  // Sequentially consistent with the worker's store of read_ and its look at this flag: either it
  // sees the flag and wakes this wait, or this wait sees its progress.
  writerWaiting_.store(true);
  const bool freed = slotFreed_.wait_for(
      guard, kWriterWait, [&] { return !workers_.Running() || written - read_.load() < kRingSlots; });
  writerWaiting_.store(false);
  return freed && workers_.Running();
}

void NarrowSweepEngine::SlotFreed(std::int64_t read) {
  read_.store(read);
  if (writerWaiting_.load()) {
    std::lock_guard guard(lock_);
    slotFreed_.notify_one();
  }
}

void NarrowSweepEngine::PrepareAcquisition() {
  // The fetch wants the sweep this arm starts, never one that ran before.
  wantedSweep_ = sweepsStarted_.load(std::memory_order_acquire) + 1;
  armed_.store(true, std::memory_order_release);
}

// ---- Worker ----

NarrowSweepEngine::Wake NarrowSweepEngine::WaitSlot(std::int64_t seq, std::int64_t openSweep) {
  std::unique_lock guard(lock_);
  for (;;) {
    if (!workers_.Running()) return Wake::Released;
    if (written_.load(std::memory_order_acquire) > seq) return Wake::Slot;
    if (openSweep != 0 && sweepsEnded_.load(std::memory_order_acquire) >= openSweep) return Wake::TailLost;
    // A time-out only looks again: a slot is processed only when the writer published it.
    dataChanged_.wait_for(guard, kWorkerPoll);
  }
}

void NarrowSweepEngine::FinishSweep(std::int64_t sweep, bool damaged) {
  if (damaged) damagedSweeps_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard guard(lock_);
    sweepDone_ = sweep;
    sweepDoneDamaged_ = damaged;
  }
  sweepChanged_.notify_all();
}

std::int64_t NarrowSweepEngine::SweepsDone() const {
  std::lock_guard guard(lock_);
  return sweepDone_;
}

void NarrowSweepEngine::Worker() {
  const int outputForm = logScale_ ? kOutputDecibels : kOutputMillivolts;
  const int sweepPackets = packetsPerStep_ * stepCount_;
  std::int64_t seq = 0;
  int phase = 0;  // LO phase offset in samples, kept across sweeps
  std::int64_t sweep = 0;
  int expected = 0;  // next packet index of `sweep`
  bool damaged = false;

  // The packet's samples are in iq (mixed or, for a lost packet, zero): step spectra and the sweep's
  // end follow from its index.
  auto complete = [&](int index) {
    phase += kPacketSamples;
    if (phase >= kLoPeriod) phase -= kLoPeriod;
    expected = index + 1;
    if (expected % packetsPerStep_ == 0) {
      const int step = index / packetsPerStep_;
      const std::int64_t from = (std::int64_t{step} * packetsPerStep_ + kSettlePackets) * perPacket_;
      processor_->Process(iq_.data() + from, procUnits_, detector_, outputForm, MinSpectrum(step),
                          MaxSpectrum(step), &workers_.RunningFlag());
    }
    if (expected == sweepPackets) {
      FinishSweep(sweep, damaged);
      sweep = 0;
    }
  };
  auto fillGap = [&](int upTo) {
    for (int j = expected; j < upTo; ++j) {
      damaged = true;
      Zero(iq_.data() + std::int64_t{j} * perPacket_, perPacket_);
      complete(j);
    }
  };

  for (;;) {
    const Wake wake = WaitSlot(seq, sweep);
    if (wake == Wake::Released) break;
    if (wake == Wake::TailLost) {
      fillGap(sweepPackets);
      continue;
    }
    while (holdWorker_.load(std::memory_order_relaxed) && workers_.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto slot = static_cast<std::size_t>(seq % kRingSlots);
    const SlotTag tag = tags_[slot];
    if (tag.sweep != sweep) {
      // A new sweep starts: the rest of an unfinished one was lost.
      if (sweep != 0) fillGap(sweepPackets);
      sweep = tag.sweep;
      expected = 0;
      damaged = false;
    }
    if (tag.index >= expected) {
      fillGap(tag.index);
      const int step = tag.index / packetsPerStep_;
      mixer_->Process(ring_.data() + slot * kPacketSamples,
                      loCos_[static_cast<std::size_t>(step)].data() + phase,
                      loSin_[static_cast<std::size_t>(step)].data() + phase,
                      iq_.data() + std::int64_t{tag.index} * perPacket_);
      SlotFreed(seq + 1);
      complete(tag.index);
    } else {
      SlotFreed(seq + 1);
    }
    ++seq;
    if (!workers_.Running()) break;
  }
}

// ---- Fetch ----

void NarrowSweepEngine::ApplyPerBin(int step, const double* table) {
  ApplyTraceCorrection(logScale_, table, MinSpectrum(step), MaxSpectrum(step), binsKept_);
}

void NarrowSweepEngine::Correct(const TraceRequest& req) {
  const std::int64_t entries = std::int64_t{binsKept_} * stepCount_;
  if (req.corrections == nullptr || req.correctionLength < binsKept_) return;
  for (int step = 0; step < stepCount_; ++step) {
    // A table of one step's entries serves both steps (they cover the same span).
    const double* table =
        req.corrections + (req.correctionLength >= entries ? std::int64_t{step} * binsKept_ : 0);
    ApplyPerBin(step, table);
  }
}

void NarrowSweepEngine::FlattenPassband() {
  for (int step = 0; step < stepCount_; ++step) ApplyPerBin(step, passband_.data());
}

qmStatus NarrowSweepEngine::FetchTrace(const TraceRequest& req) {
  if (!workers_.Running()) return qmDeviceNotConfiguredErr;
  const int length = std::max(0, std::min(req.traceLength, req.arraySize));
  if (length > 0 && (req.min == nullptr || req.max == nullptr)) return qmNullPtrErr;

  std::int64_t lastPairs = pairsPushed_.load(std::memory_order_relaxed);
  auto lastProgress = std::chrono::steady_clock::now();
  bool damaged = false;
  {
    std::unique_lock guard(lock_);
    for (;;) {
      if (!workers_.Running()) return qmDeviceNotConfiguredErr;
      if (sweepDone_ >= wantedSweep_) {
        wantedSweep_ = sweepDone_ + 1;  // a fetch without its own arm takes the following sweep
        damaged = sweepDoneDamaged_;
        break;
      }
      sweepChanged_.wait_for(guard, kStallPoll);
      const auto now = std::chrono::steady_clock::now();
      const std::int64_t pairs = pairsPushed_.load(std::memory_order_relaxed);
      // Samples that are in but not yet analysed are the worker's business: no limit then.
      if (pairs != lastPairs ||
          read_.load(std::memory_order_acquire) < written_.load(std::memory_order_acquire)) {
        lastPairs = pairs;
        lastProgress = now;
      } else if (now - lastProgress >= stallLimit_) {
        return qmInvalidDeviceErr;
      }
    }
  }
  FlattenPassband();
  Correct(req);

  // Points outside the kept bins are no plan the planner makes; they read as nothing.
  const double uncovered = logScale_ ? -200.0 : 0.0;
  const bool rejection = req.spurReject && stepCount_ == 2;
  for (int j = 0; j < length; ++j) {
    const std::int64_t bin = std::int64_t{req.startBin} + j;
    if (bin < 0 || bin >= binsKept_) {
      req.min[j] = uncovered;
      req.max[j] = uncovered;
      continue;
    }
    if (rejection) {
      req.min[j] = std::min(MinSpectrum(0)[bin], MinSpectrum(1)[bin]);
      req.max[j] = std::min(MaxSpectrum(0)[bin], MaxSpectrum(1)[bin]);
    } else {
      req.min[j] = MinSpectrum(0)[bin];
      req.max[j] = MaxSpectrum(0)[bin];
    }
  }
  // The trace is delivered all the same (lost packets read as silence), but never as a whole one:
  // the wide engines report lost pairs the same way.
  return damaged ? qmPacketFramingErr : qmNoError;
}

}  // namespace qm
