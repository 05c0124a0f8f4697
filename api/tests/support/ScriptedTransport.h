#pragma once

// A small scripted analyzer behind UsbTransport, for forcing the faults the simulated analyzer does
// not make on demand. It answers commands the way the hardware does (a finite read yields its pairs,
// a stream runs until its stop, a flash read yields two halves) and completes each read as it is
// submitted, so tests never wait on it unless they ask it to stall.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"
#include "usb/UsbTransport.h"

namespace qm::test {

// What one scripted analyzer does. Shared between the test and the transport.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;

  // Identity.
  uint16_t vendorId = kDefaultVendorId;
  uint16_t productId = kProductIdQM40;
  std::string path = "test:0";
  int endpointCount = kAnalyzerEndpointCount;
  bool openFails = false;
  bool openHangs = false;  // Open blocks until `release` is set

  // Behaviour.
  bool writesFail = false;
  bool writesHang = false;    // WriteBulk blocks until `release` (or its time-out)
  int inFlightCap = 1 << 30;  // reads submitted and not yet reaped, both endpoints
  std::set<int64_t> stallAt;  // pair index at which both endpoints go quiet until aborted or released
  std::chrono::milliseconds minimumTransferWait{0};
  int64_t silentFrom = -1;        // from this pair on the device sends nothing at all
  std::set<int64_t> shortAt;      // pair index whose A transfer comes back short
  bool flashSilent = false;       // a flash read gets no answer
  int64_t disconnectAtPair = -1;  // from this pair on the device is gone
  bool release = false;

  // Observed.
  std::vector<CommandBlock> commands;
  int64_t pairsSent[2] = {0, 0};  // per IN endpoint
  int inFlight = 0;
  int maxInFlight = 0;
  int refusals = 0;

  // Device state: items (transfers) still to send per endpoint, -1 endless; the flash half pending.
  int64_t toSend[2] = {0, 0};
  int flashHalves[2] = {0, 0};
  uint16_t flashPage = 0;

  void Release() {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  std::vector<CommandBlock> Commands() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

// The pair index the scripted device wrote into packet 0 (bytes 0 … 3, unused by the host).
inline uint32_t PairIndexOf(const uint8_t* transfer) {
  return LoadU32(transfer);
}

class ScriptedDevice;

class ScriptedTransfer final : public UsbTransfer {
 public:
  ScriptedTransfer(ScriptedDevice& device, int side) : device_(device), side_(side) {}
  ~ScriptedTransfer() override;
  bool Submit(uint8_t* buffer, std::size_t length) override;
  UsbStatus SubmitError() const override { return submitError_; }
  bool Wait(std::chrono::milliseconds timeout) override;
  UsbCompletion Finish() override;
  bool Submitted() const override;

  // Under the script's mutex.
  uint8_t* buffer = nullptr;
  std::size_t length = 0;
  bool submitted = false;
  bool done = false;
  UsbCompletion result;

 private:
  ScriptedDevice& device_;
  int side_;
  UsbStatus submitError_ = UsbStatus::Ok;
};

class ScriptedDevice final : public UsbDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> script)
      : script_(std::move(script)), info_{script_->vendorId, script_->productId, script_->path} {}

  const UsbDeviceInfo& Info() const override { return info_; }
  int EndpointCount() const override { return script_->endpointCount; }
  UsbEndpointInfo Endpoint(int position) const override {
    static const UsbEndpointInfo list[] = {{kEndpointAddressControl, false},
                                           {kEndpointAddressOut, true},
                                           {kEndpointAddressInA, true},
                                           {kEndpointAddressInB, true}};
    if (position < 0 || position >= 4 || position >= script_->endpointCount) return {};
    return list[position];
  }

  UsbCompletion WriteBulk(uint8_t endpoint, const uint8_t* data, std::size_t length,
                          std::chrono::milliseconds timeout) override {
    std::unique_lock lock(script_->mutex);
    if (endpoint != kEndpointAddressOut || length != kCommandBlockBytes) return {UsbStatus::Invalid, 0};
    if (Gone()) return {UsbStatus::NoDevice, 0};
    if (script_->writesHang) {
      if (!script_->changed.wait_for(lock, timeout, [this] { return script_->release; })) {
        return {UsbStatus::Timeout, 0};
      }
    }
    if (script_->writesFail) return {UsbStatus::Stall, 0};
    CommandBlock command;
    std::memcpy(command.Data(), data, length);
    script_->commands.push_back(command);
    Interpret(command);
    PumpLocked();
    return {UsbStatus::Ok, length};
  }

  std::unique_ptr<UsbTransfer> CreateTransfer(uint8_t endpoint) override {
    if (endpoint == kEndpointAddressInA) return std::make_unique<ScriptedTransfer>(*this, 0);
    if (endpoint == kEndpointAddressInB) return std::make_unique<ScriptedTransfer>(*this, 1);
    return nullptr;
  }

  void AbortEndpoint(uint8_t endpoint) override {
    std::lock_guard lock(script_->mutex);
    const int side = endpoint == kEndpointAddressInA ? 0 : 1;
    for (ScriptedTransfer* t : queue_[side]) {
      t->done = true;
      t->result = {UsbStatus::Cancelled, 0};
    }
    queue_[side].clear();
    // The stalled item is lost on this endpoint; the device goes on with the next one.
    if (script_->stallAt.count(script_->pairsSent[side]) != 0 && script_->toSend[side] != 0) {
      ++script_->pairsSent[side];
      if (script_->toSend[side] > 0) --script_->toSend[side];
    }
    script_->changed.notify_all();
  }

  UsbStatus LastError() const override { return UsbStatus::Ok; }
  int LastSystemError() const override { return 0; }
  std::chrono::milliseconds MinimumTransferWait() const override { return script_->minimumTransferWait; }

  // ---- under the script's mutex ----
  std::shared_ptr<Script> script_;
  std::deque<ScriptedTransfer*> queue_[2];

  bool Gone() const {
    return script_->disconnectAtPair >= 0 && (script_->pairsSent[0] >= script_->disconnectAtPair ||
                                              script_->pairsSent[1] >= script_->disconnectAtPair);
  }

  void Interpret(const CommandBlock& c) {
    if (c.Opcode() == kOpcodeReadFlash) {
      script_->flashPage = c.Argument1();
      if (!script_->flashSilent) script_->flashHalves[0] = script_->flashHalves[1] = 1;
      return;
    }
    const bool finite =
        (c.Opcode() == kOpcodeAcquire && c.Argument1() == kAcquireFinite) || c.Opcode() == kOpcodeIfMeasure;
    for (int side = 0; side < 2; ++side) {
      int64_t& n = script_->toSend[side];
      if (c.Opcode() != kOpcodeAcquire && c.Opcode() != kOpcodeIfMeasure) continue;
      if (n < 0) {  // streaming: only its stop matters
        if (c.Argument1() == kAcquireFinite || (c.RecordControl(0) & kControlStopBit)) n = 0;
        continue;
      }
      if (finite) {
        n += c.FinitePairCount();
      } else if (c.Argument1() == kAcquireRawSweepLoop ||
                 (c.Argument1() == kAcquireStream && (c.RecordControl(0) & 3) == 0)) {
        n = -1;
      }
    }
  }

  void Fill(ScriptedTransfer& t, int side) {
    if (script_->flashHalves[side] > 0) {
      script_->flashHalves[side] = 0;
      const std::size_t n = std::min(t.length, kFlashReplyHalfBytes);
      std::memset(t.buffer, static_cast<int>((script_->flashPage * 2 + side) & 0xFF), n);
      t.result = {UsbStatus::Ok, n};
      return;
    }
    const int64_t pair = script_->pairsSent[side]++;
    if (script_->toSend[side] > 0) --script_->toSend[side];
    std::size_t n = std::min(t.length, kTransferBytes);
    for (std::size_t k = 0; k < kPacketsPerTransfer && (k + 1) * kDataPacketBytes <= n; ++k) {
      uint8_t* packet = t.buffer + k * kDataPacketBytes;
      StoreU32(packet, static_cast<uint32_t>(pair));
      DataPacket::SetSequence(packet, static_cast<uint16_t>(pair * 16 + 2 * k + side));
    }
    if (side == 0 && script_->shortAt.count(pair) != 0) n = kTransferBytes / 2;
    t.result = {UsbStatus::Ok, n};
  }

  bool HasItem(int side) const { return script_->flashHalves[side] > 0 || script_->toSend[side] != 0; }

  void PumpLocked() {
    for (int side = 0; side < 2; ++side) {
      while (!queue_[side].empty()) {
        if (Gone()) {
          for (ScriptedTransfer* t : queue_[side]) {
            t->done = true;
            t->result = {UsbStatus::NoDevice, 0};
          }
          queue_[side].clear();
          break;
        }
        if (!HasItem(side)) break;
        if (script_->silentFrom >= 0 && script_->pairsSent[side] >= script_->silentFrom) break;
        if (script_->flashHalves[side] == 0 && script_->stallAt.count(script_->pairsSent[side]) != 0 &&
            !script_->release) {
          break;
        }
        ScriptedTransfer* t = queue_[side].front();
        queue_[side].pop_front();
        Fill(*t, side);
        t->done = true;
      }
    }
    script_->changed.notify_all();
  }

 private:
  UsbDeviceInfo info_;
};

inline ScriptedTransfer::~ScriptedTransfer() {
  std::lock_guard lock(device_.script_->mutex);
  auto& q = device_.queue_[side_];
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (*it == this) {
      q.erase(it);
      break;
    }
  }
  if (submitted) --device_.script_->inFlight;
}

inline bool ScriptedTransfer::Submit(uint8_t* b, std::size_t n) {
  Script& s = *device_.script_;
  std::lock_guard lock(s.mutex);
  if (submitted) {
    submitError_ = UsbStatus::Invalid;
    return false;
  }
  if (device_.Gone()) {
    submitError_ = UsbStatus::NoDevice;
    return false;
  }
  if (s.inFlight >= s.inFlightCap) {
    ++s.refusals;
    submitError_ = UsbStatus::NoMemory;
    return false;
  }
  buffer = b;
  length = n;
  submitted = true;
  done = false;
  ++s.inFlight;
  s.maxInFlight = std::max(s.maxInFlight, s.inFlight);
  device_.queue_[side_].push_back(this);
  device_.PumpLocked();
  return true;
}

inline bool ScriptedTransfer::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(device_.script_->mutex);
  // A released stall delivers on the next look.
  return device_.script_->changed.wait_for(lock, timeout, [this] {
    device_.PumpLocked();
    return !submitted || done;
  });
}

inline UsbCompletion ScriptedTransfer::Finish() {
  std::lock_guard lock(device_.script_->mutex);
  if (!submitted) return {UsbStatus::Invalid, 0};
  if (!done) return {UsbStatus::Pending, 0};
  submitted = false;
  --device_.script_->inFlight;
  return result;
}

inline bool ScriptedTransfer::Submitted() const {
  std::lock_guard lock(device_.script_->mutex);
  return submitted;
}

class ScriptedTransport final : public UsbTransport {
 public:
  explicit ScriptedTransport(std::vector<std::shared_ptr<Script>> devices) : devices_(std::move(devices)) {}

  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override {
    std::vector<UsbDeviceInfo> list;
    for (const auto& s : devices_) {
      if (s->vendorId == vendorId) list.push_back({s->vendorId, s->productId, s->path});
    }
    return list;
  }

  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& info) override {
    for (const auto& s : devices_) {
      if (s->path != info.path) continue;
      {
        std::unique_lock lock(s->mutex);
        if (s->openHangs) s->changed.wait_for(lock, std::chrono::seconds(30), [&] { return s->release; });
        if (s->openFails) {
          lastError_ = UsbStatus::Busy;
          return nullptr;
        }
      }
      return std::make_unique<ScriptedDevice>(s);
    }
    lastError_ = UsbStatus::NoDevice;
    return nullptr;
  }

  UsbStatus LastError() const override { return lastError_; }

 private:
  std::vector<std::shared_ptr<Script>> devices_;
  UsbStatus lastError_ = UsbStatus::Ok;
};

}  // namespace qm::test
