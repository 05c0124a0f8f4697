// The USB thread's work on every TransferPair before its samples reach an engine: the status and
// framing words are checked, trigger markers and time stamps are worked out.

#include "device/PacketDispatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "engines/Engine.h"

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

PacketDispatch::PacketDispatch(const DispatchReadings& readings) : readings_(readings) {
  samples_.assign(kPairSamples, 0);
}

void PacketDispatch::Reset() {
  lastOverflowCount_ = -1;
  triggerLatency_ = 0;
  pendingTrigger_ = -1;
  lastTriggerCount_ = 0;
  triggers_.fill(0);
  triggerCount_ = 0;
  ppsTimestamps_ = false;
  lastPpsPosition_ = -1;
  sampleRate_ = kSampleRate;
  stampSeconds_ = 0;
  stampFraction_ = 0.0;
  transferIndex_ = 0;
  lastPpsTransfer_ = 0;
  carriedCount_ = 0;
  firstTriggerScan_ = true;
  lastSequenceA_ = -1;
  sequenceRestart_.store(true);
}

void PacketDispatch::BeginRead(uint32_t generation) {
  readGeneration_ = generation;
  readStarted_ = true;
}

bool PacketDispatch::TakeNewChain(bool finiteRead) {
  bool newChain = sequenceRestart_.exchange(false, std::memory_order_acq_rel);
  if (finiteRead && readStarted_) newChain = true;
  readStarted_ = false;
  return newChain;
}

void PacketDispatch::Unpack(const TransferPair& pair) {
  UnpackTransferPair(pair, samples_.data());
}

void PacketDispatch::ParseStatusWord(const uint8_t* a, const uint8_t* b) {
  const uint16_t type = DataPacket::StatusType(a);
  const uint16_t value = DataPacket::StatusValue(a);
  // The two endpoints must agree; a word they disagree on may be half-updated.
  if (DataPacket::StatusType(b) != type || DataPacket::StatusValue(b) != value) return;
  switch (type) {
    case DataPacket::kStatusDiagnostic1:
      readings_.diagnostic1.store(static_cast<float>(value) * 0.001f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusUsbVoltage:
      readings_.usbVoltage.store(static_cast<float>(value) * 0.003f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusDiagnostic2:
      readings_.diagnostic2.store(static_cast<float>(value) * 0.001f, std::memory_order_relaxed);
      break;
    case DataPacket::kStatusUsbCurrent:
      readings_.usbCurrent.store(static_cast<float>(value), std::memory_order_relaxed);
      break;
    case DataPacket::kStatusTemperature: {
      // A 13-bit two's-complement value in sixteenths of a degree.
      const int16_t shifted = static_cast<int16_t>(static_cast<uint16_t>(value << 3));
      readings_.temperature.store(static_cast<float>(shifted) / 128.0f, std::memory_order_relaxed);
      break;
    }
    default:
      break;
  }
}

bool PacketDispatch::CheckBlockSequence(const uint8_t* a, const uint8_t* b, bool newRead, int wholePackets) {
  readings_.fpgaId.store(DataPacket::FpgaId(b), std::memory_order_relaxed);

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
  if (!ok) readings_.framingOk.store(false, std::memory_order_release);

  // Every packet carries the analyzer's running overflow count as it was sent. A0 against the last
  // packet seen tells of an overflow since then; the pair's own last packet, of one inside the pair.
  // Reading A0 alone would leave an overflow late in a pair to the next pair, which for the last pair
  // of a sweep is the next sweep's. Packets that did not arrive may hold an older pair's bytes.
  if (wholePackets > 0) {
    const int32_t first = DataPacket::OverflowCount(a);
    const int j = std::min(wholePackets, kPairPackets) - 1;
    const uint8_t* lastPacket = ((j & 1) ? b : a) + static_cast<std::size_t>(j >> 1) * kDataPacketBytes;
    const int32_t last = DataPacket::OverflowCount(lastPacket);
    if ((lastOverflowCount_ != -1 && first != lastOverflowCount_) || last != first) {
      readings_.adcOverflow.store(true, std::memory_order_release);
    }
    lastOverflowCount_ = last;
  }
  return ok;
}

int PacketDispatch::ScanTriggerMarkers(const uint8_t* a, const uint8_t* b) {
  triggers_.fill(kTriggerListEnd);
  triggerCount_ = 0;
  pendingTrigger_ = -1;

  if (firstTriggerScan_) {
    lastTriggerCount_ = DataPacket::TriggerCount(a);
    firstTriggerScan_ = false;
    carriedCount_ = 0;
    return -1;
  }
  if ((readings_.ioByte.load(std::memory_order_relaxed) & kTriggerInputBit) == 0) {
    carriedCount_ = 0;
    return -1;
  }

  // Triggers of this pair in time order: those carried over from the previous pair come first.
  std::array<int32_t, 32> found;
  int foundCount = 0;
  for (int i = 0; i < carriedCount_; ++i) found[foundCount++] = carriedTriggers_[i];
  carriedCount_ = 0;

  const int64_t latency = triggerLatency_;
  for (int slot = 0; slot < kPairPackets; ++slot) {
    const uint8_t* packet = (slot & 1) ? b + static_cast<size_t>(slot >> 1) * kDataPacketBytes
                                       : a + static_cast<size_t>(slot >> 1) * kDataPacketBytes;
    const int32_t count = DataPacket::TriggerCount(packet);
    if (count == lastTriggerCount_) continue;
    lastTriggerCount_ = count;
    int64_t t = DataPacket::TriggerPosition(packet);
    if (t < kEarlyMarker) t += kPacketSamples;
    int64_t position = t + latency + static_cast<int64_t>(kPacketSamples) * slot;
    if (position < 0) position = 0;
    found[foundCount++] = static_cast<int32_t>(position);
  }

  for (int i = 0; i < foundCount; ++i) {
    const int32_t position = found[i];
    if (position < kPairSamples) {
      if (triggerCount_ < kMaxTriggers) triggers_[triggerCount_++] = position;
      if (pendingTrigger_ < 0) pendingTrigger_ = position;
    } else if (carriedCount_ < static_cast<int>(carriedTriggers_.size())) {
      carriedTriggers_[carriedCount_++] = position - kPairSamples;
    }
  }
  return pendingTrigger_;
}

void PacketDispatch::UpdateTimestamp(int32_t pulse) {
  if (!ppsTimestamps_) return;
  if (pulse >= 0) {
    // A pulse-per-second edge at sample p of this pair: the pair's first sample lies p samples
    // before the whole second the pulse marks, the one nearest to the clock.
    const int32_t p = pulse;
    const ClockReading reading = clock_();
    const double offset = readings_.gpsOffset.load(std::memory_order_relaxed);
    const double t = static_cast<double>(reading.seconds) + reading.milliseconds * 0.001 - offset;
    stampSeconds_ = static_cast<int32_t>(std::floor(t - 0.5));
    // Only the offset this pulse was measured against is nudged: one that qmSyncCPUtoGPS stored
    // meanwhile stands.
    double expected = offset;
    readings_.gpsOffset.compare_exchange_strong(
        expected, t - std::floor(t) <= 0.5 ? offset + 0.001 : offset - 0.001, std::memory_order_relaxed);

    // Samples since the previous pulse measure the true rate; without a previous pulse, or when the
    // count is implausible (a pulse was missed, the stream restarted), keep the last good rate.
    if (lastPpsPosition_ >= 0) {
      const int64_t pairs = static_cast<uint32_t>(transferIndex_) - static_cast<uint32_t>(lastPpsTransfer_);
      const int64_t measured = pairs * kPairSamples - lastPpsPosition_ + p;
      if (std::llabs(measured - static_cast<int64_t>(kSampleRate)) < kMaxPlausibleRateError) {
        sampleRate_ = static_cast<double>(measured);
      }
    }
    lastPpsPosition_ = p;
    lastPpsTransfer_ = transferIndex_;
    transferIndex_ = static_cast<int32_t>(static_cast<uint32_t>(transferIndex_) + 1);
    stampFraction_ = 1.0 - p / sampleRate_;
  } else {
    stampFraction_ += kPairSamples / sampleRate_;
    transferIndex_ = static_cast<int32_t>(static_cast<uint32_t>(transferIndex_) + 1);
  }
  if (stampFraction_ >= 1.0) {
    ++stampSeconds_;
    stampFraction_ -= 1.0;
  }
}

int32_t PacketDispatch::StampNanoseconds() const {
  const double ns = std::trunc(stampFraction_ * 1e9);
  if (!(ns > 0.0)) return 0;
  if (ns > 999999999.0) return 999999999;
  return static_cast<int32_t>(ns);
}

}  // namespace qm
