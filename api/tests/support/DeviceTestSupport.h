/*
 * Test doubles for the device layer. FakeEngine counts and records each transfer pair the dispatch
 * pushes, and its trace fetch blocks on a condition variable until a trace is made ready or the
 * engine is released. TestDevice answers every model operation with qmNoError, except that each
 * initiate sets the mode and attaches a new FakeEngine, kept in `engine`. PairBuilder fills two
 * zeroed transfer buffers packet by packet and wraps them as a TransferPair. Tests usually
 * initiate through TestDevice, push pairs, then unblock fetches with MakeTraceReady or
 * traceAfterPushes.
 */
#pragma once

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "device/Device.h"
#include "settings/Settings.h"
#include "usb/DataPacket.h"

namespace qm::test {

// Records what the dispatch gives it; its trace fetch waits until a trace is pushed or the engine
// is released, like the real engines.
class FakeEngine : public Engine {
 public:
  // Copies all kMaxTriggers trigger slots whatever triggerCount says. With traceAfterPushes set to
  // 3, the third push and every later one make a trace ready. It answers the pair's cursor plus
  // one.
  int PushTransfer(const PairContext& pair) override {
    std::lock_guard lock(mutex_);
    ++pushes;
    lastFirstTrigger = pair.firstTrigger;
    lastTriggers.assign(pair.triggers, pair.triggers + kMaxTriggers);
    lastTriggerCount = pair.triggerCount;
    lastCursor = pair.cursor;
    lastGapBefore = pair.gapBefore;
    firstSample = pair.samples[0];
    if (traceAfterPushes > 0 && pushes >= traceAfterPushes) traceReady_ = true;
    changed_.notify_all();
    return pair.cursor + 1;
  }
  // Clears readiness so that a trace readied during the previous acquisition is not fetched by the
  // next one.
  void PrepareAcquisition() override {
    std::lock_guard lock(mutex_);
    ++prepares;
    traceReady_ = false;
  }
  // The waiting count is raised and announced before blocking, which is what WaitForWaitingFetch
  // observes. Release wins over a ready trace. Only min(traceLength, arraySize) entries are
  // filled, each with its index, and fetchResult is consumed once.
  qmStatus FetchTrace(const TraceRequest& request) override {
    std::unique_lock lock(mutex_);
    ++fetchesWaiting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return traceReady_ || released_; });
    --fetchesWaiting;
    if (released_) return qmDeviceNotConfiguredErr;
    traceReady_ = false;
    for (int i = 0; i < request.traceLength && i < request.arraySize; ++i)
      request.min[i] = request.max[i] = i;
    return std::exchange(fetchResult, qmNoError);
  }
  int RawBandwidthMHz() const override { return rawBandwidth; }
  // onRelease runs while mutex_ is held, so the callback must not call a member that locks it,
  // because std::mutex is not recursive.
  void Release() override {
    std::lock_guard lock(mutex_);
    ++releases;
    released_ = true;
    if (onRelease) onRelease();
    changed_.notify_all();
  }

  void MakeTraceReady() {
    std::lock_guard lock(mutex_);
    traceReady_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until a fetch is blocked inside the engine.
  bool WaitForWaitingFetch() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return fetchesWaiting > 0; });
  }
  bool WaitForPushes(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pushes >= count; });
  }
  int Pushes() {
    std::lock_guard lock(mutex_);
    return pushes;
  }

  int pushes = 0;
  int prepares = 0;
  int releases = 0;
  int fetchesWaiting = 0;
  int traceAfterPushes = 0;  // >0: a trace becomes ready after that many pushes
  int lastFirstTrigger = -2;
  std::vector<int32_t> lastTriggers;
  int lastTriggerCount = -1;
  int lastCursor = -1;
  bool lastGapBefore = false;
  qmStatus fetchResult = qmNoError;  // what the next trace fetch answers (then qmNoError again)
  int16_t firstSample = 0;
  int rawBandwidth = 0;
  std::function<void()> onRelease;

 private:
  // Guards the members this class changes under lock; Pushes() reads the count under it.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool traceReady_ = false;
  bool released_ = false;
};

// A Device whose model operations only record what happened: every initiate attaches a FakeEngine.
class TestDevice : public Device {
 public:
  explicit TestDevice(std::unique_ptr<UsbLink> link = nullptr) : Device(std::move(link)) {
    settings = std::make_unique<Settings40>();
    ResetState();
  }
  ~TestDevice() override { Close(); }

  qmStatus Open() override {
    ResetState();
    return qmNoError;
  }
  int LoadCalibration() override { return 0; }
  qmStatus PresetDevice() override {
    ++presets;
    return qmNoError;
  }
  void ResetState() override {
    ResetCommonState();
    settings = std::make_unique<Settings40>();
  }
  qmStatus SelfCal() override { return qmNoError; }
  qmStatus MeasureIfResponse(int) override { return qmNoError; }
  qmStatus InitiateSweep() override { return Start(qmSweeping); }
  qmStatus InitiateRealTime(int) override { return Start(qmRealTime); }
  qmStatus InitiateZeroSpan(int) override { return Start(qmZeroSpan); }
  qmStatus InitiateTimeGate() override { return Start(qmTimeGate); }
  qmStatus InitiateRawStreaming(int) override { return Start(qmRawStreaming); }
  // Any nonzero loop selects qmRawSweepLoop.
  qmStatus InitiateRawSweep(int loop) override { return Start(loop ? qmRawSweepLoop : qmRawSweep); }
  qmStatus InitiateAudioDemod() override { return Start(qmAudioDemod); }
  qmStatus UpdateDemod() override { return PassDemodToEngine(); }
  qmStatus ConfigureIO(unsigned port1, unsigned port2, bool) override {
    // Both ports are ORed into one recorded value; the flag is ignored.
    ioByte.store(static_cast<int32_t>(port1 | port2));
    return qmNoError;
  }
  qmStatus BuildSweepCommand() override { return qmNoError; }
  qmStatus TuneSingle(double) override { return qmNoError; }
  qmStatus BuildRawSweepCommand(int) override { return qmNoError; }
  qmStatus StopStreaming() override {
    // Records the mode at each stop, so a test can check which acquisition was stopped.
    stopModes.push_back(mode.load());
    return qmNoError;
  }
  qmStatus StopRawSweepLoop() override {
    stopModes.push_back(mode.load());
    return qmNoError;
  }

  // Records the center at initiate time. Each call replaces `engine`, so an older pointer keeps
  // seeing the previous fake. initiateResult is returned after the engine is attached, so a
  // failing initiate still leaves one attached.
  qmStatus Start(int newMode) {
    centerAtInitiate = settings->center;
    mode.store(newMode);
    engine = std::make_shared<FakeEngine>();
    AttachEngine(engine);
    return initiateResult;
  }

  std::shared_ptr<FakeEngine> engine;
  qmStatus initiateResult = qmNoError;
  double centerAtInitiate = 0;
  int presets = 0;
  std::vector<int> stopModes;
};

// Builds the two 262,144-byte transfers of one TransferPair.
struct PairBuilder {
  std::vector<uint8_t> a = std::vector<uint8_t>(kTransferBytes, 0);
  std::vector<uint8_t> b = std::vector<uint8_t>(kTransferBytes, 0);

  uint8_t* PacketA(int k) { return a.data() + static_cast<size_t>(k) * kDataPacketBytes; }
  uint8_t* PacketB(int k) { return b.data() + static_cast<size_t>(k) * kDataPacketBytes; }
  // Time slots alternate between the transfers: even slots are A packets and odd slots B packets,
  // for example slot 5 is B packet 2; 16 slots fill both.
  uint8_t* InTimeSlot(int j) { return (j & 1) ? PacketB(j >> 1) : PacketA(j >> 1); }

  // Sequence numbers for all 16 packets in time order, starting at first (wrapping at 2^16).
  PairBuilder& Sequence(uint16_t first) {
    // The uint16_t cast wraps, for example first 65535 gives 65535, 0, 1 and so on.
    for (int j = 0; j < 16; ++j) DataPacket::SetSequence(InTimeSlot(j), static_cast<uint16_t>(first + j));
    return *this;
  }
  // Status goes into packet 0 of each transfer only.
  PairBuilder& Status(uint16_t type, uint16_t value) {
    DataPacket::SetStatusType(PacketA(0), type);
    DataPacket::SetStatusValue(PacketA(0), value);
    DataPacket::SetStatusType(PacketB(0), type);
    DataPacket::SetStatusValue(PacketB(0), value);
    return *this;
  }
  // The overflow count in every packet; from time slot `from` on when given (an overflow inside the pair).
  PairBuilder& Overflow(uint16_t count, int from = 0) {
    for (int j = from; j < 16; ++j) DataPacket::SetOverflowCount(InTimeSlot(j), count);
    return *this;
  }
  // Every packet carries the trigger counter; a marker changes it from slot j on.
  PairBuilder& TriggerCount(uint16_t count) {
    for (int j = 0; j < 16; ++j) DataPacket::SetTriggerCount(InTimeSlot(j), count);
    return *this;
  }
  // The new count applies from `slot` to the end; the position is written into that slot's packet
  // alone.
  PairBuilder& Marker(int slot, uint16_t newCount, uint16_t position) {
    for (int j = slot; j < 16; ++j) DataPacket::SetTriggerCount(InTimeSlot(j), newCount);
    DataPacket::SetTriggerPosition(InTimeSlot(slot), position);
    return *this;
  }

  // The pair points into this builder's vectors, so the builder must outlive the pair.
  TransferPair Pair(bool intact = true) const {
    TransferPair pair;
    pair.a = a.data();
    pair.b = b.data();
    pair.bytesA = pair.bytesB = kTransferBytes;
    pair.intact = intact;
    return pair;
  }
};

}  // namespace qm::test
