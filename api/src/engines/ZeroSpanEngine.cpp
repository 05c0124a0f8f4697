#include "engines/ZeroSpanEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/FirDesign.h"
#include "dsp/VectorKernels.h"
#include "dsp/VectorLog.h"
#include "dsp/VectorOps.h"
#include "engines/TraceCorrection.h"
#include "thread/StallLimitedWait.h"

namespace qm {

namespace {

constexpr std::int64_t kHistory = kPacketSamples;  // the full-rate path's packet of history
constexpr std::int64_t kMixLength = kHistory + kPairSamples;
constexpr float kDbPerNeper = 4.3429446f;  // 10 / ln 10: ln of a power to dB
constexpr float kMillivoltScale = 223.6f;  // sqrt of milliwatts into 50 ohm, in millivolts
constexpr std::int64_t kMinCapturePackets = 32;
// Trace points are filtered one by one while that costs fewer multiplications than this many per
// block sample; the fast convolution of the whole block costs about that much.
constexpr std::int64_t kVideoPointBudget = 32;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

// Detection runs in pieces of this many samples, so that its intermediate arrays stay in the cache.
constexpr std::int64_t kDetectPiece = 4096;

// The mixer: x c and -x s. The oscillator turns e^{-jwn}, so a tone above the tuned frequency comes
// out at a positive baseband frequency, as the swept traces show it.
void Mix(const std::int16_t* __restrict x, const float* __restrict c, const float* __restrict s, float scale,
         std::int64_t n, float* __restrict outI, float* __restrict outQ) {
  for (std::int64_t k = 0; k < n; ++k) {
    const float v = static_cast<float>(x[k]) * scale;
    outI[k] = v * c[k];
    outQ[k] = -(v * s[k]);
  }
}

}  // namespace

std::int64_t ZeroSpanEngine::FirTaps(double rbw) {
  if (rbw < 22000.0) return 2 * static_cast<std::int64_t>(std::floor(22000000.0 / rbw + 0.5)) + 1;
  return 2047;
}

std::int64_t ZeroSpanEngine::VideoFirTaps(double vbw, int decimation) {
  return 2 * static_cast<std::int64_t>(std::floor(240000000.0 / vbw / decimation + 0.5)) + 1;
}

std::int64_t ZeroSpanEngine::SettlePackets(int decimation, double rbw, double vbw) {
  const std::int64_t nominal = static_cast<std::int64_t>(std::ceil(20000.0 / vbw));
  // The filters' memory in 80 MHz samples: the RBW FIR (decimating path) or the history packet of
  // the forward-backward pass, the video FIR, and a packet for the IIRs to forget their start.
  std::int64_t memory = kPacketSamples;
  memory += decimation > 1 ? FirTaps(rbw) * decimation : kHistory;
  if (HasVideoFilter(rbw, vbw)) memory += VideoFirTaps(vbw, decimation) * decimation;
  return std::max(nominal, CeilDiv(memory, kPacketSamples));
}

std::int64_t ZeroSpanEngine::GroupDelay(int decimation, double rbw, double vbw) {
  std::int64_t delay = 0;
  if (decimation > 1) delay += (FirTaps(rbw) - 1) / 2;
  if (HasVideoFilter(rbw, vbw)) delay += (VideoFirTaps(vbw, decimation) - 1) / 2;
  return delay;
}

std::int64_t ZeroSpanEngine::MinimumCapturePackets(int decimation, int outputDecimation, int traceLength,
                                                   double rbw, double vbw, double waitSeconds) {
  const std::int64_t settleBlocks = CeilDiv(SettlePackets(decimation, rbw, vbw), kBlockPackets);
  const std::int64_t traceSamples = std::int64_t{traceLength} * outputDecimation * decimation;
  const std::int64_t traceBlocks = CeilDiv(traceSamples, kPairSamples);
  const std::int64_t delayBlocks = CeilDiv(GroupDelay(decimation, rbw, vbw) * decimation, kPairSamples);
  const std::int64_t waitPackets =
      static_cast<std::int64_t>(std::ceil(std::max(waitSeconds, 0.0) * kSampleRate / kPacketSamples));
  // One spare block: a trigger late in a block needs the next one for the rest of its trace.
  return (settleBlocks + traceBlocks + delayBlocks + 1) * kBlockPackets + waitPackets;
}

std::int64_t ZeroSpanEngine::FootprintBytes(std::int64_t packets, int decimation, double rbw, double vbw) {
  std::int64_t bytes = packets * kPacketSamples * 2;  // the capture ring
  bytes += 2 * std::int64_t{kOscillatorLength} * 4 + 4 * kMixLength * 4 + 8 * kPairSamples * 4;
  // The RBW filters and the copies of their taps they keep.
  if (decimation > 1) bytes += 2 * (FirFilter::Bytes(FirTaps(rbw)) + 4 * FirTaps(rbw));
  // The video filter, its reversed taps and the history in front of the detected block.
  if (HasVideoFilter(rbw, vbw))
    bytes += FirFilter::Bytes(VideoFirTaps(vbw, decimation)) + 8 * VideoFirTaps(vbw, decimation);
  return bytes;
}

ZeroSpanEngine::ZeroSpanEngine(const ZeroSpanParams& p)
    : packetsPerCapture_(p.captureSamples / kPacketSamples),
      blocksPerCapture_(packetsPerCapture_ / kBlockPackets),
      outputDecimation_(p.outputDecimation),
      decimation_(p.decimation),
      traceLength_(p.traceLength),
      rbw_(p.rbw),
      vbw_(p.vbw),
      logScale_(p.logScale),
      frequencyAxis_(p.frequencyAxis),
      triggerType_(p.triggerType),
      triggerEdge_(p.triggerEdge),
      blockLength_(kPairSamples / std::max(p.decimation, 1)),
      lo_(kOscillatorLength, kOscillatorPeriod) {
  if (p.captureSamples % (std::int64_t{kPacketSamples} * kBlockPackets) != 0 ||
      packetsPerCapture_ < kMinCapturePackets)
    throw std::invalid_argument(
        "ZeroSpanEngine: capture must be whole blocks of 16 packets, at least 32 packets");
  if (decimation_ != 1 && decimation_ != 16)
    throw std::invalid_argument("ZeroSpanEngine: decimation 1 or 16");
  if (outputDecimation_ < 1 || traceLength_ < 1) throw std::invalid_argument("ZeroSpanEngine: empty trace");
  if (!(rbw_ > 0.0f) || !(vbw_ > 0.0f) || !std::isfinite(rbw_) || !std::isfinite(vbw_))
    throw std::invalid_argument("ZeroSpanEngine: bandwidths must be positive");

  capture_.Reset(static_cast<std::size_t>(packetsPerCapture_ * kPacketSamples));
  blockReady_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(blocksPerCapture_));
  for (std::int64_t i = 0; i < blocksPerCapture_; ++i) blockReady_[i].store(false);
  const auto block = static_cast<std::size_t>(blockLength_);
  mixI_.Reset(kMixLength);
  mixQ_.Reset(kMixLength);
  decimatedI_.Reset(block);
  decimatedQ_.Reset(block);
  // The full-rate path filters in place in the mixer arrays.
  if (decimation_ == 16) {
    filteredI_.Reset(block);
    filteredQ_.Reset(block);
    detectI_ = filteredI_.data();
    detectQ_ = filteredQ_.data();
  } else {
    detectI_ = mixI_.data();
    detectQ_ = mixQ_.data();
  }
  output_.Reset(static_cast<std::size_t>(traceLength_) + 8);
  published_.Reset(static_cast<std::size_t>(traceLength_) + 8);
  carryI_.Reset(kHistory);
  carryQ_.Reset(kHistory);

  if (decimation_ == 16) {
    iirI_.InitIir(2, IirType::ChebyshevI, false, 0.0025, 0.2);
    iirQ_.InitIir(2, IirType::ChebyshevI, false, 0.0025, 0.2);
    forward_.Load(iirI_);
  } else {
    const double cutoff = double(rbw_) * 0.6 / 160000000.0;
    iirI_.InitIir(2, IirType::ChebyshevI, false, cutoff, 0.1);
    iirQ_.InitIir(2, IirType::ChebyshevI, false, cutoff, 0.1);
    iirBackI_.InitIir(2, IirType::ChebyshevI, false, cutoff, 0.1);
    iirBackQ_.InitIir(2, IirType::ChebyshevI, false, cutoff, 0.1);
    fullForward_.SetCoefficients(iirI_.IirNumerator(), iirI_.IirDenominator());
    fullBackward_.SetCoefficients(iirBackI_.IirNumerator(), iirBackI_.IirDenominator());
  }
  // An even-order Chebyshev low-pass starts its pass band at the bottom of its ripple; the mixer
  // makes that up, so that a tone at the centre reads its level.
  double dcGain = iirI_.DcGain();
  if (decimation_ == 1) dcGain *= iirBackI_.DcGain();
  mixScale_ = static_cast<float>(1.0 / (32768.0 * dcGain));
  firTaps_ = FirTaps(rbw_);
  // The full-rate path never runs the RBW FIRs, so they are not built there.
  if (decimation_ == 16) {
    const double firCutoff = double(rbw_) * 0.5 * decimation_ / kSampleRate;
    firI_ = std::make_unique<DspFilter>();
    firQ_ = std::make_unique<DspFilter>();
    firI_->InitFir(firTaps_, firCutoff, FirWindow::Bartlett);
    firQ_->InitFir(firTaps_, firCutoff, FirWindow::Bartlett);
  }
  if (HasVideoFilter(rbw_, vbw_)) {
    videoFirTaps_ = VideoFirTaps(vbw_, decimation_);
    // A windowed-sinc low-pass with unit gain at DC, designed in double and run in float.
    const double cutoff = double(decimation_) * vbw_ / kSampleRate;
    if (!(cutoff < 0.5)) throw std::invalid_argument("ZeroSpanEngine: video bandwidth too wide");
    const AlignedBuffer<float> taps = DspFilter::DesignFir(videoFirTaps_, cutoff, FirWindow::Bartlett);
    videoFir_ = std::make_unique<FirFilter>(taps.data(), videoFirTaps_);
    videoBuffer_.Reset(block);
    video_ = videoBuffer_.data();
    // The detected signal keeps the filter's length of history in front of each block, so that
    // single trace points can be filtered straight from it.
    reversedVideoTaps_.Reset(static_cast<std::size_t>(videoFirTaps_));
    for (std::int64_t k = 0; k < videoFirTaps_; ++k) {
      const float h = taps[static_cast<std::size_t>(k)];
      reversedVideoTaps_[static_cast<std::size_t>(videoFirTaps_ - 1 - k)] = h;
      (h > 0 ? videoTapsPositive_ : videoTapsNegative_) += std::fabs(double(h));
    }
    detected_.Reset(static_cast<std::size_t>(videoFirTaps_ - 1) + block);
    detectedBlock_ = detected_.data() + (videoFirTaps_ - 1);
  } else {
    detected_.Reset(block);
    detectedBlock_ = detected_.data();
    video_ = detected_.data();
  }
  settlePackets_ = SettlePackets(decimation_, rbw_, vbw_);
  groupDelay_ = GroupDelay(decimation_, rbw_, vbw_);
  // The decimating path's IIR at 80 MHz delays by a microsecond or two as well.
  if (decimation_ > 1) groupDelay_ += std::llround(iirI_.GroupDelay() / decimation_);
  const std::int64_t traceSamples = std::int64_t{traceLength_} * outputDecimation_ * decimation_;
  deadline_ = packetsPerCapture_ - kBlockPackets * CeilDiv(traceSamples, kPairSamples);

  workers_.Start([this] { Worker(); });
}

ZeroSpanEngine::~ZeroSpanEngine() {
  Release();
}

void ZeroSpanEngine::Release() {
  // The worker checks the running flag between blocks, so the join waits for one block at most.
  if (!workers_.Stop([this] {
        { std::lock_guard lock(readyMutex_); }
        readyChanged_.notify_all();
        sweepDone_.Set();
      })) {
    return;
  }
  sweepDone_.Set();
}

void ZeroSpanEngine::BuildLoTables() {
  lo_.Build(loKHz_);
}

// ---- USB thread ----

int ZeroSpanEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples == nullptr) return 0;
  const std::int64_t slot = writeBlock_;
  if (slot == 0) externalTrigger_.store(-1, std::memory_order_relaxed);
  // External triggers in capture samples; an early one (before the filters settle) gives way to a
  // later one, and the first at or after the settling stays.
  if (triggerType_ == qmExternalTrigger && pair.triggers != nullptr) {
    const std::int64_t settled =
        std::max<std::int64_t>(settlePackets_ * kPacketSamples, kExternalSettleSamples);
    for (int i = 0; i < pair.triggerCount; ++i) {
      if (pair.triggers[i] < 0 || pair.triggers[i] >= kPairSamples) continue;
      if (externalTrigger_.load(std::memory_order_relaxed) < settled) {
        externalTrigger_.store(slot * kPairSamples + pair.triggers[i], std::memory_order_relaxed);
      }
    }
  }
  std::copy(pair.samples, pair.samples + kPairSamples, capture_.data() + slot * kPairSamples);
  {
    std::lock_guard lock(readyMutex_);
    blockReady_[slot].store(true, std::memory_order_release);
  }
  readyChanged_.notify_one();
  writeBlock_ = slot + 1 == blocksPerCapture_ ? 0 : slot + 1;
  transferCount_.fetch_add(1, std::memory_order_relaxed);
  progress_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// ---- Worker ----

bool ZeroSpanEngine::WaitBlock(std::int64_t slot) {
  std::unique_lock lock(readyMutex_);
  while (workers_.Running()) {
    if (blockReady_[slot].load(std::memory_order_acquire)) return true;
    readyChanged_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return false;
}

void ZeroSpanEngine::IqBiquad::Load(const DspFilter& filter) {
  const double* b = filter.IirNumerator();
  const double* a = filter.IirDenominator();
  b0 = b[0];
  b1 = b[1];
  b2 = b[2];
  a1 = a[1];
  a2 = a[2];
}

void ZeroSpanEngine::IqBiquad::MixRun(const std::int16_t* __restrict x, const float* __restrict c,
                                      const float* __restrict s, float scale, std::int64_t n,
                                      float* __restrict outI, float* __restrict outQ) {
  // The oscillator turns e^{-jwn}: a tone above the tuned frequency comes out at a positive
  // baseband frequency, as the swept traces show it.
  const Lanes B0 = {b0, b0}, B1 = {b1, b1}, B2 = {b2, b2}, A1 = {a1, a1}, A2 = {a2, a2};
  Lanes px1 = x1, px2 = x2, py1 = y1, py2 = y2;
  constexpr int kStride = 16;
  for (std::int64_t k = 0; k < n; k += kStride) {
    Lanes y{};
    for (int j = 0; j < kStride; ++j) {
      const float v = static_cast<float>(x[k + j]) * scale;
      const Lanes in = {double(v * c[k + j]), double(-(v * s[k + j]))};
      const Lanes t = B0 * in + B1 * px1 + B2 * px2 - A2 * py2;
      y = t - A1 * py1;
      px2 = px1;
      px1 = in;
      py2 = py1;
      py1 = y;
    }
    outI[k / kStride] = static_cast<float>(y[0]);
    outQ[k / kStride] = static_cast<float>(y[1]);
  }
  x1 = px1;
  x2 = px2;
  y1 = py1;
  y2 = py2;
}

void ZeroSpanEngine::MixFilterBlock(const std::int16_t* block) {
  const float* c = lo_.Cos() + loOffset_;
  const float* s = lo_.Sin() + loOffset_;
  loOffset_ = lo_.Advance(loOffset_, kPairSamples);

  if (decimation_ == 16) {
    // Mix, the 200 kHz IIR at 80 MHz and the sample-down by 16 (the last of each 16) in one pass,
    // then the RBW FIR at 5 MHz.
    forward_.MixRun(block, c, s, mixScale_, kPairSamples, decimatedI_.data(), decimatedQ_.data());
    firI_->Filter(decimatedI_.data(), filteredI_.data(), blockLength_);
    firQ_->Filter(decimatedQ_.data(), filteredQ_.data(), blockLength_);
    return;
  }
  // Zero phase: forwards over the block, then backwards over the previous block's last packet and
  // this block. The backward pass starts each block from the state the last one ended in, which is
  // wrong for this block's last packet only; that packet is held back and output with the next
  // block, so every sample leaves one packet late. Both passes run in place in the mixer arrays,
  // whose first 299,008 samples are then the block's output.
  Mix(block, c, s, mixScale_, kPairSamples, mixI_.data() + kHistory, mixQ_.data() + kHistory);
  fullForward_.Filter(mixI_.data() + kHistory, mixQ_.data() + kHistory, kPairSamples);
  Copy(carryI_.data(), mixI_.data(), kHistory);
  Copy(carryQ_.data(), mixQ_.data(), kHistory);
  Copy(mixI_.data() + kPairSamples, carryI_.data(), kHistory);
  Copy(mixQ_.data() + kPairSamples, carryQ_.data(), kHistory);
  fullBackward_.FilterBackward(mixI_.data(), mixQ_.data(), kMixLength);
}

void ZeroSpanEngine::Detect() {
  const std::int64_t n = blockLength_;
  const float* fi = detectI_;
  const float* fq = detectQ_;
  float* d = detectedBlock_;
  if (frequencyAxis_) {
    // The phases of a piece go to a scratch array (the decimating path's sample-down output, free
    // by now) behind the last phase of the piece before.
    float* phase = decimatedI_.data() + 1;
    const float hzPerRadian = static_cast<float>(kSampleRate / decimation_ / (2.0 * std::numbers::pi));
    phase[-1] = lastPhase_;
    for (std::int64_t o = 0; o < n; o += kDetectPiece) {
      const std::int64_t m = std::min(kDetectPiece, n - o);
      FastPhase(fi + o, fq + o, phase, m);
      PhaseSteps(phase, hzPerRadian, d + o, m);
      phase[-1] = phase[m - 1];
    }
    lastPhase_ = phase[-1];
  } else {
    for (std::int64_t o = 0; o < n; o += kDetectPiece) {
      const std::int64_t m = std::min(kDetectPiece, n - o);
      PowerSpectrum(fi + o, fq + o, d + o, m);
      if (logScale_) {
        Ln(d + o, d + o, m);
        MulC(d + o, kDbPerNeper, d + o, m);
      } else {
        Sqrt(d + o, d + o, m);
        MulC(d + o, kMillivoltScale, d + o, m);
      }
    }
  }
}

void ZeroSpanEngine::FilterVideoBlock() {
  const std::int64_t history = videoFirTaps_ - 1;
  if (!videoFilterCurrent_) {
    // The filter was not run on the last block: its delay line is set from the history first.
    videoFir_->Reset();
    for (std::int64_t done = 0; done < history; done += blockLength_)
      videoFir_->Filter(detected_.data() + done, video_, std::min(blockLength_, history - done));
  }
  videoFir_->Filter(detectedBlock_, video_, blockLength_);
  videoFilterCurrent_ = true;
}

void ZeroSpanEngine::VideoPoints(std::int64_t t, std::int64_t m, float* out) const {
  // Point i is at block index t + i * outputDecimation_: the taps against the filter's length of
  // detected samples that ends there (the newest against h[0]).
  const float* h = reversedVideoTaps_.data();
  for (std::int64_t i = 0; i < m; ++i)
    out[i] = Dot(h, detected_.data() + t + i * outputDecimation_, videoFirTaps_);
}

bool ZeroSpanEngine::VideoStaysBeforeTheEdge() const {
  // Every video sample of the block is a weighted sum of these detected samples; with the taps'
  // positive part P and negative part N it lies within [P lo - N hi, P hi - N lo]. The margin covers
  // the rounding of the fast convolution many times over.
  const std::int64_t n = videoFirTaps_ - 1 + blockLength_;
  const float* x = detected_.data();
  float lo = x[0], hi = x[0];
  MinMax(x, n, lo, hi);
  const double level = triggerLevel_.load(std::memory_order_relaxed);
  const double margin = 1e-4 * (videoTapsPositive_ + videoTapsNegative_) *
                            std::max(std::fabs(double(lo)), std::fabs(double(hi))) +
                        1e-30;
  if (triggerEdge_ != qmFallingEdge) {
    return videoTapsPositive_ * hi - videoTapsNegative_ * lo < level - margin;
  }
  return videoTapsPositive_ * lo - videoTapsNegative_ * hi > level + margin;
}

void ZeroSpanEngine::EndVideoBlock(bool filtered) {
  if (!videoFir_) return;
  videoFilterCurrent_ = filtered;
  // The last taps - 1 detected samples become the next block's history.
  Move(detected_.data() + blockLength_, detected_.data(), videoFirTaps_ - 1);
}

bool ZeroSpanEngine::FindTrigger(std::int64_t k, std::int64_t& t, std::int64_t& below) {
  const std::int64_t n = blockLength_;
  if (triggerType_ == qmVideoTrigger) {
    const float level = triggerLevel_.load(std::memory_order_relaxed);
    const bool rising = triggerEdge_ != qmFallingEdge;
    auto before = [&](float v) { return rising ? v < level : v > level; };
    auto after = [&](float v) { return rising ? v > level : v < level; };
    // `below` is the index of a sample on the starting side of the level (-1: one was seen in an
    // earlier block); the crossing is the first sample past the level after it.
    if (below >= n) {
      below = n;
      for (std::int64_t i = 0; i < n; ++i) {
        if (before(video_[i])) {
          below = i;
          break;
        }
      }
    }
    if (below < n) {
      for (std::int64_t i = below + 1; i < n; ++i) {
        if (after(video_[i])) {
          t = i;
          return true;
        }
      }
      below = -1;
    }
  } else if (triggerType_ == qmExternalTrigger) {
    const std::int64_t position = externalTrigger_.load(std::memory_order_relaxed);
    if (position >= 0) {
      // The full-rate path outputs each sample one packet late; the FIRs delay it by half their
      // length. Both are undone so that the trace starts where the trigger fell.
      std::int64_t offset = position - k * kPacketSamples;
      if (decimation_ == 1) offset += kHistory;
      offset = decimation_ == 16 ? (offset >> 4) : offset;
      offset += groupDelay_;
      if (offset >= 0 && offset < n) {
        t = offset;
        return true;
      }
    }
  }
  if (k >= deadline_) {
    t = 0;
    return true;
  }
  return false;
}

void ZeroSpanEngine::Worker() {
  std::int64_t readBlock = 0;
  while (workers_.Running()) {
    std::int64_t pointsDone = 0;
    bool found = triggerType_ == qmNoTrigger;
    std::int64_t below = 100000000;
    bool stopped = false;
    for (std::int64_t k = 0; k < packetsPerCapture_; k += kBlockPackets) {
      if (!WaitBlock(readBlock)) {
        stopped = true;
        break;
      }
      const std::int16_t* block = capture_.data() + readBlock * kPairSamples;
      const bool finished = pointsDone >= traceLength_;
      if (!finished) MixFilterBlock(block);
      blockReady_[readBlock].store(false, std::memory_order_release);
      readBlock = readBlock + 1 == blocksPerCapture_ ? 0 : readBlock + 1;
      progress_.fetch_add(1, std::memory_order_relaxed);
      if (finished) continue;

      // The video filter runs over the whole block only where every sample is looked at (a video
      // trigger search); otherwise only the trace points are filtered, straight from the history.
      Detect();
      bool videoReady = !videoFir_;
      if (k < settlePackets_) {
        EndVideoBlock(videoReady);
        continue;
      }
      std::int64_t t = 0;
      if (!found) {
        bool searched = false;
        if (triggerType_ == qmVideoTrigger && !videoReady) {
          // (Only while the filter's history is no longer than a block: priming it again for the
          // next filtered block then costs at most the block that was passed over.)
          if (videoFirTaps_ - 1 <= blockLength_ && VideoStaysBeforeTheEdge()) {
            // Every sample is on the edge's starting side: seen, and no crossing in this block.
            below = -1;
            searched = true;
          } else {
            FilterVideoBlock();
            videoReady = true;
          }
        }
        if (searched) {
          found = k >= deadline_;  // at the deadline the trace starts at this block's first sample
        } else {
          found = FindTrigger(k, t, below);
        }
        if (!found) {
          EndVideoBlock(videoReady);
          continue;
        }
      }
      const std::int64_t m =
          std::min<std::int64_t>(traceLength_ - pointsDone, (blockLength_ - t) / outputDecimation_);
      float* out = output_.data() + pointsDone;
      if (m > 0 && !videoReady && m * videoFirTaps_ > kVideoPointBudget * blockLength_) {
        FilterVideoBlock();
        videoReady = true;
      }
      if (videoReady) {
        for (std::int64_t i = 0; i < m; ++i) out[i] = video_[t + i * outputDecimation_];
      } else {
        VideoPoints(t, m, out);
      }
      if (m > 0) pointsDone += m;
      EndVideoBlock(videoReady);
    }
    if (stopped) break;
    {
      std::lock_guard lock(traceMutex_);
      Copy(output_.data(), published_.data(), traceLength_);
    }
    transferCount_.store(0, std::memory_order_relaxed);
    sweepDone_.Set();
  }
  sweepDone_.Set();
}

// ---- Caller thread ----

qmStatus ZeroSpanEngine::FetchTrace(const TraceRequest& req) {
  if (const qmStatus waited = WaitWhileDelivering(sweepDone_, workers_.RunningFlag(), progress_, stallLimit_);
      waited != qmNoError) {
    return waited;
  }
  std::int64_t count = traceLength_;
  if (req.arraySize > 0) count = std::min<std::int64_t>(count, req.arraySize);
  {
    std::lock_guard lock(traceMutex_);
    for (std::int64_t i = 0; i < count; ++i) {
      const double value = published_[static_cast<std::size_t>(i)];
      if (req.max != nullptr) req.max[i] = value;
      if (req.min != nullptr) req.min[i] = value;
    }
  }
  // Frequency traces carry no amplitude correction.
  if (!frequencyAxis_ && req.corrections != nullptr) {
    const std::int64_t corrected = std::min<std::int64_t>(count, req.correctionLength);
    ApplyTraceCorrection(logScale_, req.corrections, req.min, req.max, corrected);
  }
  return qmNoError;
}

}  // namespace qm
