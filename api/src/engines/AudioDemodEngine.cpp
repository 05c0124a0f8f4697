#include "engines/AudioDemodEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/FirDesign.h"
#include "dsp/IirDesign.h"
#include "dsp/VectorKernels.h"
#include "dsp/VectorOps.h"
#include "qm_api.h"

namespace qm {

namespace {

constexpr int kIirOrder = 3;
constexpr double kChannelIirCutoff = 0.0025;  // 200 kHz at 80 MHz
constexpr double kChannelIirRippleDb = 0.2;
constexpr double kChannelFirCutoff = 0.03125;  // 100 kHz at 3.2 MHz
constexpr double kBasebandRate = 640000.0;
constexpr float kSampleScale = 1.0f / 32768.0f;
// Offsets beyond the stream's sample rate demodulate nothing; the limit keeps the kHz count an
// ordinary number whatever the caller sends.
constexpr double kOffsetLimit = kSampleRate;

bool KnownModulation(int modulation) {
  return modulation == qmDemodAM || modulation == qmDemodFM || modulation == qmDemodUSB ||
         modulation == qmDemodLSB;
}

}  // namespace

// ---- Stages ----

namespace {

std::vector<float> ChannelFirTaps() {
  std::vector<double> design(AudioChannel::kTaps);
  FirGenLowpass(kChannelFirCutoff, AudioChannel::kTaps, FirWindow::Blackman, true, design.data());
  return std::vector<float>(design.begin(), design.end());
}

std::array<double, 2 * kIirOrder + 2> ChannelIirTaps() {
  std::array<double, 2 * kIirOrder + 2> taps{};
  IirGenLowpass(kChannelIirCutoff, kChannelIirRippleDb, kIirOrder, IirType::ChebyshevI, taps.data());
  return taps;
}

}  // namespace

AudioChannel::AudioChannel()
    : lowPass_(ChannelIirTaps().data()),
      fir_(ChannelFirTaps().data(), kTaps, kSecondDecimation, kDecimatedSamples),
      mixed_(kCoarsePeriod) {}

bool AudioChannel::Process(const std::int16_t* half, const float* table, float* baseband,
                           const std::atomic<bool>& running) {
  constexpr int kGroups = kCoarsePeriod / ChannelLowPass::kDecimation;
  float* decimated = fir_.InputArea();
  float* mixed = mixed_.data();
  // The table holds a whole number of cycles of the oscillator, so it starts afresh with every
  // millisecond of signal.
  for (int chunk = 0; chunk < kHalfSamples / kCoarsePeriod; ++chunk) {
    if (!running.load(std::memory_order_relaxed)) return false;
    const std::int16_t* in = half + std::int64_t{chunk} * kCoarsePeriod;
    MixSamples(in, kSampleScale, table, mixed, kCoarsePeriod);
    lowPass_.Run(mixed, decimated + std::int64_t{chunk} * kGroups, kGroups);
  }
  fir_.Run(nullptr, baseband);
  return true;
}

void AudioBlockDemodulator::DesignIfTaps(float ifBandwidth, float* taps) {
  std::array<double, kIfTaps> design{};
  FirGenLowpass(double(ifBandwidth) * 0.5 / kBasebandRate, kIfTaps, FirWindow::Blackman, true, design.data());
  for (int i = 0; i < kIfTaps; ++i) taps[i] = static_cast<float>(design[i]);
}

AudioBlockDemodulator::AudioBlockDemodulator(const DemodSettings& settings, const float* ifTaps)
    : applied_(settings), demodulators_(settings), re_(kBlock), im_(kBlock), ifOutput_(kBlock) {
  for (DspFilter& f : ifFir_) f.RebuildFir(ifTaps);
}

void AudioBlockDemodulator::Apply(const DemodSettings& s, const float* ifTaps) {
  if (s.highPassFreq != applied_.highPassFreq) demodulators_.SetHighPass(s.highPassFreq);
  if (s.lowPassFreq != applied_.lowPassFreq) demodulators_.SetLowPass(s.lowPassFreq);
  if (s.fmDeemphasis != applied_.fmDeemphasis) demodulators_.SetDeemphasis(s.fmDeemphasis);
  if (s.ifBandwidth != applied_.ifBandwidth) {
    for (DspFilter& f : ifFir_) f.RebuildFir(ifTaps);
  }
  applied_ = s;
}

void AudioBlockDemodulator::Process(const float* cs, const float* sn, const float* bi, const float* bq,
                                    float* audio) {
  // (cos + j sin) x (I + jQ)
  float* re = re_.data();
  float* im = im_.data();
  for (int i = 0; i < kBlock; ++i) {
    re[i] = cs[i] * bi[i] - sn[i] * bq[i];
    im[i] = cs[i] * bq[i] + sn[i] * bi[i];
  }
  ifFir_[0].Filter(re, re, kBlock);
  ifFir_[1].Filter(im, im, kBlock);
  RealToComplex(re, im, ifOutput_.data(), kBlock);
  demodulators_.Process(applied_.modulation, applied_.ifBandwidth, ifOutput_.data(), audio);
}

// ---- Engine ----

AudioDemodEngine::Offsets AudioDemodEngine::OffsetsFor(double centre, double tunedCentre) {
  double d = centre - tunedCentre;
  if (!std::isfinite(d)) d = 0.0;
  d = std::clamp(d, -kOffsetLimit, kOffsetLimit);
  Offsets o;
  o.kHz = static_cast<std::int64_t>(std::floor(d / 1000.0 + 0.5));
  o.steps = static_cast<int>(std::floor((d - 1000.0 * static_cast<double>(o.kHz)) / 20.0 + 0.5));
  return o;
}

AudioDemodEngine::AudioDemodEngine(const DemodSettings& settings, double tunedCentre)
    : tunedCentre_(tunedCentre), demodulator_(PrepareFirstSlot(settings), slots_[0].ifTaps.data()) {
  for (auto& half : halves_) half.Reset(kHalfSamples);
  for (auto& channel : baseband_) {
    for (auto& b : channel) b.Reset(kBasebandSamples);
  }
  for (auto& a : audio_) a.Reset(kAudioSamples);
  requested_ = slots_[0].settings;
  inForce_ = slots_[0].settings;

  try {
    workers_.Start([this] { ChannelThread(0); });
    workers_.Start([this] { ChannelThread(1); });
    workers_.Start([this] { DemodThread(); });
    workers_.Start([this] { SettingsThread(); });
  } catch (...) {
    Release();
    throw;
  }
}

AudioDemodEngine::~AudioDemodEngine() {
  Release();
}

void AudioDemodEngine::Release() {
  // Every wait of the threads ends on the release and a block checks it every millisecond of
  // signal, so the joins end promptly.
  workers_.Stop([this] {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  });
}

const DemodSettings& AudioDemodEngine::PrepareFirstSlot(const DemodSettings& settings) {
  PrepareSlot(slots_[0], settings);
  return slots_[0].settings;
}

void AudioDemodEngine::PrepareSlot(Slot& slot, DemodSettings settings) {
  settings.Clamp();
  const Offsets o = OffsetsFor(settings.centerFreq, tunedCentre_);
  // 20 MHz + k kHz: 20,000 + k cycles in each 1 ms period of 80,000 samples.
  slot.coarse.Build(kCoarsePeriod / 4 + o.kHz);
  // s x 20 Hz: s cycles in 32,000 samples at 640 kHz.
  slot.fine.Build(o.steps);
  if (slot.ifTapsBandwidth != settings.ifBandwidth) {
    AudioBlockDemodulator::DesignIfTaps(settings.ifBandwidth, slot.ifTaps.data());
    slot.ifTapsBandwidth = settings.ifBandwidth;
  }
  slot.settings = settings;
}

int AudioDemodEngine::PushTransfer(const PairContext& pair) {
  if (pair.samples == nullptr || !workers_.Running()) return 0;
  pairs_.fetch_add(1, std::memory_order_relaxed);
  // Packets lost on the way from the device: the half that takes this pair's first sample has a gap.
  if (pair.gapBefore) lostInput_ = true;
  const std::int16_t* src = pair.samples;
  std::int64_t remaining = kPairSamples;
  while (remaining > 0) {
    if (!writable_) {
      // A half may be refilled only once both channel threads have finished the one it held.
      std::lock_guard lock(mutex_);
      writable_ = workers_.Running() && std::min(channelDone_[0], channelDone_[1]) >= filling_ - 1;
      if (!writable_) {
        lostPairs_.fetch_add(1, std::memory_order_relaxed);
        lostInput_ = true;  // the next half starts after the gap
        return 0;
      }
    }
    const std::int64_t take = std::min(remaining, kHalfSamples - writePosition_);
    std::memcpy(halves_[filling_ & 1].data() + writePosition_, src,
                static_cast<std::size_t>(take) * sizeof(std::int16_t));
    writePosition_ += take;
    src += take;
    remaining -= take;
    if (writePosition_ == kHalfSamples) {
      {
        std::lock_guard lock(mutex_);
        // The half takes the newest prepared settings; they stay with it through every thread.
        if (pending_) {
          currentSlot_ = 1 - currentSlot_;
          pending_ = false;
        }
        jobs_[filling_ % kJobRing] = Job{currentSlot_, lostInput_};
        ++slotUsers_[currentSlot_];
        issued_ = filling_ + 1;
      }
      changed_.notify_all();
      ++filling_;
      writePosition_ = 0;
      writable_ = false;
      lostInput_ = false;
    }
  }
  return 0;
}

void AudioDemodEngine::ChannelThread(int c) {
  for (std::int64_t n = 0;; ++n) {
    int slot;
    {
      std::unique_lock lock(mutex_);
      // The baseband output of half n replaces that of half n - 2: the demodulator must have taken it.
      changed_.wait(lock, [&] {
        return !workers_.Running() || (issued_ > n && demodDone_ >= n - 1 && !channelsHeld_);
      });
      if (!workers_.Running()) return;
      slot = jobs_[n % kJobRing].slot;
    }
    const float* table = c == 0 ? slots_[slot].coarse.Cos() : slots_[slot].coarse.Sin();
    if (!channels_[c].Process(halves_[n & 1].data(), table, baseband_[c][n & 1].data(),
                              workers_.RunningFlag()))
      return;
    {
      std::lock_guard lock(mutex_);
      channelDone_[c] = n + 1;
    }
    changed_.notify_all();
  }
}

void AudioDemodEngine::DemodThread() {
  for (std::int64_t n = 0;; ++n) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [&] { return !workers_.Running() || (channelDone_[0] > n && channelDone_[1] > n); });
      if (!workers_.Running()) return;
      job = jobs_[n % kJobRing];
    }
    const int slotIndex = job.slot;
    const Slot& slot = slots_[slotIndex];
    // The half's own settings, applied here at the block's start by the only thread that uses them.
    demodulator_.Apply(slot.settings, slot.ifTaps.data());
    const int back = 1 - front_;
    if (!KnownModulation(slot.settings.modulation)) {
      // Another modulation leaves the audio as it was.
      std::memcpy(audio_[back].data(), audio_[front_].data(), kAudioSamples * sizeof(float));
    }
    demodulator_.Process(slot.fine.Cos() + fineIndex_, slot.fine.Sin() + fineIndex_,
                         baseband_[0][n & 1].data(), baseband_[1][n & 1].data(), audio_[back].data());
    fineIndex_ = (fineIndex_ + kBasebandSamples) % kFinePeriod;
    {
      std::lock_guard lock(mutex_);
      front_ = back;
      audioLost_[back] = job.lost;
      ++audioSeq_;
      demodDone_ = n + 1;
      --slotUsers_[slotIndex];
      inForce_ = demodulator_.Applied();
    }
    changed_.notify_all();
  }
}

void AudioDemodEngine::SettingsThread() {
  for (;;) {
    DemodSettings request;
    int spare;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !workers_.Running() || requestSeq_ != takenSeq_; });
      if (!workers_.Running()) return;
      request = requested_;
      takenSeq_ = requestSeq_;
      preparing_ = true;
      spare = 1 - currentSlot_;
      // A prepared update that no half has taken yet is superseded by this one, in the same slot.
      pending_ = false;
      // Halves issued before the last switch may still read the spare slot.
      changed_.wait(lock, [&] { return !workers_.Running() || slotUsers_[spare] == 0; });
      if (!workers_.Running()) return;
    }
    PrepareSlot(slots_[spare], request);
    {
      std::lock_guard lock(mutex_);
      preparing_ = false;
      pending_ = true;
    }
    changed_.notify_all();
  }
}

qmStatus AudioDemodEngine::UpdateDemod(const DemodSettings& demod) {
  {
    std::lock_guard lock(mutex_);
    if (!workers_.Running()) return qmDeviceNotStreamingErr;
    requested_ = demod;
    ++requestSeq_;
  }
  changed_.notify_all();
  return qmNoError;
}

qmStatus AudioDemodEngine::FetchAudio(float* audio) {
  std::unique_lock lock(mutex_);
  std::int64_t lastPairs = pairs_.load(std::memory_order_relaxed);
  auto lastChange = std::chrono::steady_clock::now();
  for (;;) {
    if (!workers_.Running()) return qmDeviceNotConfiguredErr;
    if (audioSeq_ > fetchedSeq_) break;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
    const std::int64_t nowPairs = pairs_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    // A half still being worked on will give a block: only an empty pipeline can stall.
    if (nowPairs != lastPairs || issued_ > demodDone_) {
      lastPairs = nowPairs;
      lastChange = now;
    } else if (now - lastChange >= std::chrono::milliseconds(stallLimit_.load(std::memory_order_relaxed)) &&
               audioSeq_ == fetchedSeq_) {
      // The device stopped delivering: no block is coming.
      return qmDeviceNotConfiguredErr;
    }
  }
  // Copied under the lock: the demodulator writes only the other buffer and swaps under it.
  std::memcpy(audio, audio_[front_].data(), kAudioSamples * sizeof(float));
  fetchedSeq_ = audioSeq_;
  return audioLost_[front_] ? qmPacketFramingErr : qmNoError;
}

void AudioDemodEngine::HoldChannelsForTest(bool hold) {
  {
    std::lock_guard lock(mutex_);
    channelsHeld_ = hold;
  }
  changed_.notify_all();
}

AudioDemodEngine::Status AudioDemodEngine::GetStatus() const {
  std::lock_guard lock(mutex_);
  Status s;
  s.halvesIssued = issued_;
  s.blocksDone = demodDone_;
  s.lostPairs = lostPairs_.load(std::memory_order_relaxed);
  s.inForce = inForce_;
  return s;
}

bool AudioDemodEngine::WaitForBlocks(std::int64_t blocks, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !workers_.Running() || demodDone_ >= blocks; }) &&
         workers_.Running();
}

bool AudioDemodEngine::WaitForSettingsPrepared(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return !workers_.Running() || (takenSeq_ == requestSeq_ && !preparing_);
  }) && workers_.Running();
}

}  // namespace qm
