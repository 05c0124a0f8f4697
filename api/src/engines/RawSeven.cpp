#include "engines/RawSeven.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/FirDesign.h"
#include "dsp/IirDesign.h"
#include "dsp/SampleDown.h"
#include "dsp/VectorOps.h"

namespace qm {

namespace {

constexpr int kIirOrder = 5;
constexpr double kIirRippleDb = 0.2;
constexpr double kIirCutoff = 0.05;  // of 80 MHz: 4 MHz
constexpr int kFirTaps = 128;
constexpr double kFirCutoff = 0.175;  // of 20 MHz: 3.5 MHz

}  // namespace

RawSeven::RawSeven(float frequencyOffset)
    : loCos_(kTableLength),
      loSin_(kTableLength),
      inputRing_(static_cast<size_t>(kBlockCount) * kInputSamples) {
  // A quarter of the sample rate plus the offset in whole kilohertz: 80,000 samples then hold a
  // whole number of cycles, so the tables repeat without a seam.
  const double kHz = std::floor(static_cast<double>(frequencyOffset) / 1000.0 + 0.5);
  step_ = kHz * 1000.0 / kSampleRate + 0.25;
  for (int i = 0; i < kTableLength; ++i) {
    // The cycle count is reduced before the angle is formed, so precision does not fade with i.
    const double cycles = std::fmod(static_cast<double>(i) * step_, 1.0);
    const double angle = 2.0 * std::numbers::pi * cycles;
    loCos_[i] = static_cast<float>(std::cos(angle));
    loSin_[i] = static_cast<float>(std::sin(angle));
  }

  std::array<double, 2 * kIirOrder + 2> iirTaps{};
  IirGenLowpass(kIirCutoff, kIirRippleDb, kIirOrder, IirType::ChebyshevI, iirTaps.data());
  std::vector<double> firTaps(kFirTaps);
  FirGenLowpass(kFirCutoff, kFirTaps, FirWindow::Blackman, true, firTaps.data());
  std::vector<float> firTapsFloat(firTaps.begin(), firTaps.end());

  for (int c = 0; c < 2; ++c) {
    Channel& ch = channels_[c];
    ch.table = c == 0 ? loCos_.data() : loSin_.data();
    ch.mixed.Reset(kInputSamples);
    ch.decimated.Reset(kBlockFloats);
    ch.out.Reset(static_cast<size_t>(kBlockCount) * kOutputSamples);
    ch.iir = std::make_unique<IirFilter<float>>(iirTaps.data(), kIirOrder);
    ch.fir = std::make_unique<FirFilter>(firTapsFloat.data(), kFirTaps);
  }
  filling_.triggers.fill(kTriggerListEnd);
  for (auto& info : inputInfo_) info.triggers.fill(kTriggerListEnd);
  for (auto& info : outputInfo_) info.triggers.fill(kTriggerListEnd);

  workers_.Start([this] { ChannelThread(0); });
  try {
    workers_.Start([this] { ChannelThread(1); });
  } catch (...) {
    Release();
    throw;
  }
}

RawSeven::~RawSeven() {
  Release();
}

int RawSeven::PushTransfer(const PairContext& pair) {
  if (transferInBlock_ == 0) {
    std::lock_guard lock(mutex_);
    if (!workers_.Running()) return 0;
    // A channel still working on the block eight back holds the slot: while the channels are that
    // far behind, whole blocks are dropped (never part of one) and the next block says so.
    const int64_t oldest = std::min(done_[0], done_[1]);
    if (inputWritten_ - oldest >= kBlockCount) {
      pendingGap_ = true;
      return 0;
    }
    filling_.gapBefore = pendingGap_;
    pendingGap_ = false;
  }
  const int slot = static_cast<int>(inputWritten_ % kBlockCount);

  // Trigger positions in output samples, shifted by the filters' delay. A position that lands
  // beyond this block's output is dropped rather than written past the list's meaning.
  const int count = pair.triggers != nullptr ? std::max(pair.triggerCount, 0) : 0;
  for (int n = 0; n < count && n < 17; ++n) {
    const int32_t t = pair.triggers[n];
    if (t <= 0) break;  // a trigger at sample 0 ends the list as the end mark does
    const int64_t mapped = (static_cast<int64_t>(transferInBlock_) * kBlockFloats + t + kFilterDelay) / 8;
    if (mapped >= kOutputSamples) continue;
    if (triggerFill_ < kTriggersPerBlock) filling_.triggers[triggerFill_++] = static_cast<int32_t>(mapped);
  }
  filling_.stamp = {pair.stampSeconds, pair.stampNanoseconds};

  ConvertSamples(pair.samples,
                 inputRing_.data() + static_cast<size_t>(slot) * kInputSamples +
                     static_cast<size_t>(transferInBlock_) * kBlockFloats,
                 kBlockFloats);

  if (++transferInBlock_ == kPairsPerBlock) {
    std::lock_guard lock(mutex_);
    inputInfo_[slot] = filling_;
    filling_.triggers.fill(kTriggerListEnd);
    triggerFill_ = 0;
    transferInBlock_ = 0;
    ++inputWritten_;
    changed_.notify_all();
  }
  return 0;
}

void RawSeven::ChannelThread(int c) {
  Channel& ch = channels_[c];
  for (;;) {
    int64_t block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !workers_.Running() || inputWritten_ > done_[c]; });
      if (!workers_.Running()) return;
      block = done_[c];
    }
    const int slot = static_cast<int>(block % kBlockCount);
    const float* in = inputRing_.data() + static_cast<size_t>(slot) * kInputSamples;

    // Mix with the table, continuing where the previous block stopped.
    for (int64_t pos = 0; pos < kInputSamples;) {
      const int64_t run = std::min<int64_t>(kInputSamples - pos, kTableLength - ch.loPhase);
      Mul(in + pos, ch.table + ch.loPhase, ch.mixed.data() + pos, run);
      pos += run;
      ch.loPhase = static_cast<int>((ch.loPhase + run) % kTableLength);
    }
    ch.iir->Filter(ch.mixed.data(), ch.mixed.data(), kInputSamples);
    SampleDown(ch.mixed.data(), kInputSamples, ch.decimated.data(), 4, ch.downPhase4);
    ch.fir->Filter(ch.decimated.data(), ch.decimated.data(), kBlockFloats);

    {
      // The output slot may still be copied by a fetch that is a whole ring behind.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !workers_.Running() || readingSlot_ != slot; });
      if (!workers_.Running()) return;
    }
    // Fetches take only blocks fewer than 8 behind every channel, so this slot is not read now.
    SampleDown(ch.decimated.data(), kBlockFloats, ch.out.data() + static_cast<size_t>(slot) * kOutputSamples,
               2, ch.downPhase2);

    std::lock_guard lock(mutex_);
    ++done_[c];
    if (done_[1 - c] >= done_[c]) outputInfo_[slot] = inputInfo_[slot];  // both channels have it now
    changed_.notify_all();
  }
}

qmStatus RawSeven::FetchRaw(float* buffer, int* triggers) {
  std::unique_lock lock(mutex_);
  bool gap = false;
  for (;;) {
    changed_.wait(lock, [&] { return !workers_.Running() || std::min(done_[0], done_[1]) > nextRead_; });
    if (!workers_.Running()) return qmDeviceNotConfiguredErr;
    // A channel writing block n + 8 overwrites block n: skip to the oldest block both keep intact.
    const int64_t newest = std::max(done_[0], done_[1]);
    if (newest - nextRead_ < kBlockCount) break;
    nextRead_ = newest - (kBlockCount - 1);
    gap = true;
  }
  const int slot = static_cast<int>(nextRead_ % kBlockCount);
  const BlockInfo info = outputInfo_[slot];
  gap = gap || info.gapBefore;
  readingSlot_ = slot;
  lock.unlock();

  // Real parts from the sine channel, imaginary parts from the cosine channel.
  const float* re = channels_[1].out.data() + static_cast<size_t>(slot) * kOutputSamples;
  const float* im = channels_[0].out.data() + static_cast<size_t>(slot) * kOutputSamples;
  for (int i = 0; i < kOutputSamples; ++i) {
    buffer[2 * i] = re[i];
    buffer[2 * i + 1] = im[i];
  }
  if (triggers != nullptr) std::copy(info.triggers.begin(), info.triggers.end(), triggers);

  lock.lock();
  readingSlot_ = -1;
  ++nextRead_;
  lastStamp_ = info.stamp;
  changed_.notify_all();
  return gap ? qmPacketFramingErr : qmNoError;
}

bool RawSeven::WaitForProcessed(int64_t blocks, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return !workers_.Running() || std::min(done_[0], done_[1]) >= blocks;
  }) && workers_.Running();
}

qmStatus RawSeven::LastTimestamp(int* seconds, int* nanoseconds) {
  std::lock_guard lock(mutex_);
  *seconds = lastStamp_[0];
  *nanoseconds = lastStamp_[1];
  return qmNoError;
}

void RawSeven::Release() {
  // The channel threads wait only for input, a free slot or the stop, and a block takes
  // milliseconds: the joins end.
  workers_.Stop([this] {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  });
}

}  // namespace qm
