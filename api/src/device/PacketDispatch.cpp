// The USB thread's side of a Device: every TransferPair is unpacked, its status and framing words
// are checked, trigger markers and time stamps are worked out, and the samples go to the engine.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "device/Device.h"

namespace qm {

namespace {

constexpr uint16_t kTriggerInputBit = 0x40;
// A marker this close to the start of a packet belongs to the start of the next packet.
constexpr int kEarlyMarker = 7;
constexpr int kMaxPlausibleRateError = 800;  // samples per second

}  // namespace

ClockReading ReadSystemClock() {
  using namespace std::chrono;
  const auto sinceEpoch = system_clock::now().time_since_epoch();
  const auto secs = duration_cast<seconds>(sinceEpoch);
  const auto ms = duration_cast<milliseconds>(sinceEpoch - secs);
  return ClockReading{static_cast<uint32_t>(secs.count()), static_cast<uint32_t>(ms.count())};
}

int Device::PacketsPerStep() {
  {
    std::lock_guard lock(finiteMutex_);
    if (finiteCount_ > 0) {
      readGeneration_ = finiteQueue_[finiteHead_];
      finiteHead_ = (finiteHead_ + 1) % static_cast<int>(finiteQueue_.size());
      --finiteCount_;
    } else {
      // A read nobody queued (posted around PostCommand): it belongs to whatever runs now.
      readGeneration_ = generation_.load(std::memory_order_acquire);
    }
  }
  readStarted_ = true;
  // Streams pass 0 with their pairs, so a finite read always passes at least 1.
  return std::max(1, plan.samplesPerStep / kPacketSamples);
}

int Device::OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) {
  if (!running.load(std::memory_order_acquire)) return 0;
  // A pair of a finite read posted before the last abort or initiate (still running out in the
  // link) belongs to an engine that no longer exists.
  const bool finiteRead = packetsPerStep > 0;
  if (finiteRead && readGeneration_ != generation_.load(std::memory_order_acquire)) return 0;

  std::lock_guard lock(engineMutex_);
  // Re-read under the lock: a release clears `running` before it takes the lock.
  if (!running.load(std::memory_order_acquire)) return 0;

  bool newRead = sequenceRestart_.exchange(false, std::memory_order_acq_rel);
  if (finiteRead && readStarted_) newRead = true;
  readStarted_ = false;

  UnpackTransferPair(pair, samples.data());
  ParseStatusWord(pair.a, pair.b);
  const bool follows = CheckBlockSequence(pair.a, pair.b, newRead) && pair.intact;
  if (!follows) framingOk.store(false, std::memory_order_release);
  triggerCount = 0;

  int firstTrigger = -1;
  const int currentMode = mode.load(std::memory_order_acquire);
  bool stamped = false;
  switch (currentMode) {
    case qmZeroSpan:
      if (triggerType.load(std::memory_order_relaxed) == qmExternalTrigger) {
        firstTrigger = ScanTriggerMarkers(pair.a, pair.b);
      }
      break;
    case qmTimeGate:
      firstTrigger = ScanTriggerMarkers(pair.a, pair.b);
      break;
    case qmRawStreaming:
      firstTrigger = ScanTriggerMarkers(pair.a, pair.b);
      UpdateTimestamp();
      stamped = true;
      break;
    default:
      break;
  }

  Engine* engine = engine_.get();
  if (engine == nullptr) return 0;

  PairContext context;
  context.samples = samples.data();
  context.packetsPerStep = packetsPerStep;
  context.cursor = cursor;
  context.missing = !pair.intact && pair.bytesA + pair.bytesB == 0;
  context.gapBefore = !follows;
  context.firstTrigger = firstTrigger;
  context.triggers = triggers.data();
  context.triggerCount = triggerCount;
  if (stamped) {
    context.stampSeconds = stampSeconds;
    context.stampNanoseconds = StampNanoseconds();
  }
  const int next = engine->PushTransfer(context);
  // Both number the pairs of a finite read through the cursor.
  return currentMode == qmSweeping || currentMode == qmRawSweep ? next : 0;
}

void Device::ParseStatusWord(const uint8_t* a, const uint8_t* b) {
  const uint16_t type = DataPacket::StatusType(a);
  const uint16_t value = DataPacket::StatusValue(a);
  // The two endpoints must agree; a word they disagree on may be half-updated.
  if (DataPacket::StatusType(b) != type || DataPacket::StatusValue(b) != value) return;
  switch (type) {
    case DataPacket::kStatusDiagnostic1:
      diagnostic1.store(static_cast<float>(value) * 0.001f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusUsbVoltage:
      usbVoltage.store(static_cast<float>(value) * 0.003f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusDiagnostic2:
      diagnostic2.store(static_cast<float>(value) * 0.001f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusUsbCurrent:
      usbCurrent.store(static_cast<float>(value), std::memory_order_relaxed);
      break;
    case DataPacket::kStatusTemperature: {
      // A 13-bit two's-complement value in sixteenths of a degree.
      const int16_t shifted = static_cast<int16_t>(static_cast<uint16_t>(value << 3));
      temperature.store(static_cast<float>(shifted) / 128.0f, std::memory_order_relaxed);
      break;
    }
    default:
      break;
  }
}

bool Device::CheckBlockSequence(const uint8_t* a, const uint8_t* b, bool newRead) {
  fpgaId.store(DataPacket::FpgaId(b), std::memory_order_relaxed);

  // The counters are 16 bits wide and wrap: compare modulo 2^16. Packet B0 follows A0 directly, and
  // the next pair's A0 follows this pair's B7, sixteen packets on.
  const uint16_t sequenceA = DataPacket::Sequence(a);
  const uint16_t sequenceB = DataPacket::Sequence(b);
  bool ok = static_cast<uint16_t>(sequenceB - sequenceA) == 1;
  if (!newRead && lastSequenceA_ >= 0) {
    ok = ok && static_cast<uint16_t>(sequenceA - static_cast<uint16_t>(lastSequenceA_)) == 16;
  }
  lastSequenceA_ = sequenceA;
  // Sticky: a fault stays visible until a fetch has reported it.
  if (!ok) framingOk.store(false, std::memory_order_release);

  const int32_t overflowCount = DataPacket::OverflowCount(a);
  if (lastOverflowCount == -1) {
    lastOverflowCount = overflowCount;
  } else if (overflowCount != lastOverflowCount) {
    adcOverflow.store(true, std::memory_order_release);
    lastOverflowCount = overflowCount;
  }
  return ok;
}

int Device::ScanTriggerMarkers(const uint8_t* a, const uint8_t* b) {
  triggers.fill(kTriggerListEnd);
  triggerCount = 0;
  pendingTrigger = -1;

  if (firstTriggerScan_) {
    lastTriggerCount = DataPacket::TriggerCount(a);
    firstTriggerScan_ = false;
    carriedCount_ = 0;
    return -1;
  }
  if ((ioByte.load(std::memory_order_relaxed) & kTriggerInputBit) == 0) {
    carriedCount_ = 0;
    return -1;
  }

  // Triggers of this pair in time order: those carried over from the previous pair come first.
  std::array<int32_t, 32> found;
  int foundCount = 0;
  for (int i = 0; i < carriedCount_; ++i) found[foundCount++] = carriedTriggers_[i];
  carriedCount_ = 0;

  const int64_t latency = triggerLatency;
  for (int slot = 0; slot < kPairPackets; ++slot) {
    const uint8_t* packet = (slot & 1) ? b + static_cast<size_t>(slot >> 1) * kDataPacketBytes
                                       : a + static_cast<size_t>(slot >> 1) * kDataPacketBytes;
    const int32_t count = DataPacket::TriggerCount(packet);
    if (count == lastTriggerCount) continue;
    lastTriggerCount = count;
    int64_t t = DataPacket::TriggerPosition(packet);
    if (t < kEarlyMarker) t += kPacketSamples;
    int64_t position = t + latency + static_cast<int64_t>(kPacketSamples) * slot;
    if (position < 0) position = 0;
    found[foundCount++] = static_cast<int32_t>(position);
  }

  for (int i = 0; i < foundCount; ++i) {
    const int32_t position = found[i];
    if (position < kPairSamples) {
      if (triggerCount < kMaxTriggers) triggers[triggerCount++] = position;
      if (pendingTrigger < 0) pendingTrigger = position;
    } else if (carriedCount_ < static_cast<int>(carriedTriggers_.size())) {
      carriedTriggers_[carriedCount_++] = position - kPairSamples;
    }
  }
  return pendingTrigger;
}

void Device::UpdateTimestamp() {
  if (!ppsTimestamps) return;
  if (pendingTrigger >= 0) {
    // A pulse-per-second edge at sample p of this pair: the pair's first sample lies p samples
    // before the whole second the pulse marks, the one nearest to the clock.
    const int32_t p = pendingTrigger;
    const ClockReading reading = clock();
    const double offset = gpsOffset.load(std::memory_order_relaxed);
    const double t = static_cast<double>(reading.seconds) + reading.milliseconds * 0.001 - offset;
    stampSeconds = static_cast<int32_t>(std::floor(t - 0.5));
    // Only the offset this pulse was measured against is nudged: one that qmSyncCPUtoGPS stored
    // meanwhile stands.
    double expected = offset;
    gpsOffset.compare_exchange_strong(expected, t - std::floor(t) <= 0.5 ? offset + 0.001 : offset - 0.001,
                                      std::memory_order_relaxed);

    // Samples since the previous pulse measure the true rate; without a previous pulse, or when the
    // count is implausible (a pulse was missed, the stream restarted), keep the last good rate.
    if (lastPpsPosition >= 0) {
      const int64_t pairs = static_cast<uint32_t>(transferIndex) - static_cast<uint32_t>(lastPpsTransfer);
      const int64_t measured = pairs * kPairSamples - lastPpsPosition + p;
      if (std::llabs(measured - static_cast<int64_t>(kSampleRate)) < kMaxPlausibleRateError) {
        sampleRate = static_cast<double>(measured);
      }
    }
    lastPpsPosition = p;
    lastPpsTransfer = transferIndex;
    transferIndex = static_cast<int32_t>(static_cast<uint32_t>(transferIndex) + 1);
    stampFraction = 1.0 - p / sampleRate;
  } else {
    stampFraction += kPairSamples / sampleRate;
    transferIndex = static_cast<int32_t>(static_cast<uint32_t>(transferIndex) + 1);
  }
  if (stampFraction >= 1.0) {
    ++stampSeconds;
    stampFraction -= 1.0;
  }
}

int32_t Device::StampNanoseconds() const {
  const double ns = std::trunc(stampFraction * 1e9);
  if (!(ns > 0.0)) return 0;
  if (ns > 999999999.0) return 999999999;
  return static_cast<int32_t>(ns);
}

}  // namespace qm
