#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "usb/DataPacket.h"

namespace qm {

// Wall-clock reading for the pulse-per-second time stamps: the clock's whole seconds as an
// unsigned 32-bit value and its milliseconds. Injectable so tests can drive the stamps.
struct ClockReading {
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;
};
using SystemClock = std::function<ClockReading()>;
ClockReading ReadSystemClock();

// The device's atomics the dispatch reads and writes: what other threads see of the pairs.
struct DispatchReadings {
  std::atomic<uint32_t>& fpgaId;
  std::atomic<bool>& framingOk;
  std::atomic<bool>& adcOverflow;
  std::atomic<float>& temperature;
  std::atomic<float>& diagnostic1;
  std::atomic<float>& diagnostic2;
  std::atomic<float>& usbVoltage;
  std::atomic<float>& usbCurrent;
  const std::atomic<int32_t>& ioByte;
  std::atomic<double>& gpsOffset;
};

// What the USB thread works out from every TransferPair before its samples reach an engine: the
// unpacked samples, the status word, the framing chain, the trigger markers and the pulse-per-second
// time stamps. Everything here but RestartSequence belongs to the USB thread; a device changes the
// rest only while no pair can arrive (reset, or before the stream it configures starts).
class PacketDispatch {
 public:
  explicit PacketDispatch(const DispatchReadings& readings);

  // The state reset: the device is as just opened.
  void Reset();
  // An acquisition (re)starts: the next live pair starts a new framing chain. Any thread.
  void RestartSequence() { sequenceRestart_.store(true, std::memory_order_release); }

  // Start of a finite read bound to `generation`; ReadGeneration answers it until the next one.
  void BeginRead(uint32_t generation);
  uint32_t ReadGeneration() const { return readGeneration_; }
  // Whether the pair in hand starts a framing chain (consumes the restart and the read's start).
  bool TakeNewChain(bool finiteRead);

  // Unpacks the pair into Samples().
  void Unpack(const TransferPair& pair);
  void ParseStatusWord(const uint8_t* a, const uint8_t* b);
  // newRead: the pair is the first one of its command, so there is no previous A0 to follow.
  // wholePackets: the packets, in time order from A0, whose bytes arrived (all 16 of an intact pair).
  // Returns whether the pair follows the previous one without lost packets.
  bool CheckBlockSequence(const uint8_t* a, const uint8_t* b, bool newRead = false,
                          int wholePackets = kPairPackets);
  // Finds the pair's trigger markers (Triggers()); returns the first, or -1.
  int ScanTriggerMarkers(const uint8_t* a, const uint8_t* b);
  // No markers for this pair (a mode that does not scan).
  void ClearTriggers() { triggerCount_ = 0; }
  // Advances the stamp by one pair; `pulse`: the sample of this pair a pulse-per-second edge marks,
  // or -1.
  void UpdateTimestamp(int32_t pulse);

  void SetTriggerLatency(int32_t latency) { triggerLatency_ = latency; }
  void SetPpsTimestamps(bool on) { ppsTimestamps_ = on; }
  void SetClock(SystemClock clock) { clock_ = std::move(clock); }
  // Tests start the stamp at a chosen point.
  void SetStamp(int32_t seconds, double fraction) {
    stampSeconds_ = seconds;
    stampFraction_ = fraction;
  }
  void SetSampleRate(double rate) { sampleRate_ = rate; }

  const std::vector<int16_t>& Samples() const { return samples_; }
  int16_t* SampleData() { return samples_.data(); }
  const std::array<int32_t, kMaxTriggers>& Triggers() const { return triggers_; }
  int32_t TriggerCount() const { return triggerCount_; }
  int32_t PendingTrigger() const { return pendingTrigger_; }
  int32_t LastTriggerCount() const { return lastTriggerCount_; }
  int32_t LastOverflowCount() const { return lastOverflowCount_; }
  int32_t LastPpsPosition() const { return lastPpsPosition_; }
  double SampleRate() const { return sampleRate_; }
  int32_t StampSeconds() const { return stampSeconds_; }
  double StampFraction() const { return stampFraction_; }
  // Nanoseconds of the current stamp, always 0 ... 999,999,999.
  int32_t StampNanoseconds() const;
  int32_t TransferIndex() const { return transferIndex_; }

 private:
  DispatchReadings readings_;
  SystemClock clock_ = ReadSystemClock;
  std::vector<int16_t> samples_;  // kPairSamples

  // Set when an acquisition (re)starts; the next live pair starts a new framing chain.
  std::atomic<bool> sequenceRestart_{true};
  // Generation of the finite read in progress; a new read or acquisition began.
  uint32_t readGeneration_ = 0;
  bool readStarted_ = false;
  int32_t lastSequenceA_ = -1;
  int32_t lastOverflowCount_ = -1;

  int32_t triggerLatency_ = 0;
  int32_t pendingTrigger_ = -1;
  int32_t lastTriggerCount_ = 0;
  std::array<int32_t, kMaxTriggers> triggers_{};
  int32_t triggerCount_ = 0;
  // Triggers found beyond the end of the last pair, relative to the next pair.
  std::array<int32_t, 16> carriedTriggers_{};
  int carriedCount_ = 0;
  // The first scan after a state reset only learns the device's trigger counter.
  bool firstTriggerScan_ = true;

  bool ppsTimestamps_ = false;
  int32_t lastPpsPosition_ = -1;
  double sampleRate_ = kSampleRate;
  int32_t stampSeconds_ = 0;
  double stampFraction_ = 0.0;
  int32_t transferIndex_ = 0;
  int32_t lastPpsTransfer_ = 0;
};

}  // namespace qm
