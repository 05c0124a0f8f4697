#pragma once
// The state a UsbLink shares with its USB thread: the callers' side lives in UsbLink.cpp, the
// thread's side in UsbLinkThread.cpp. Private to those two files.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "usb/CommandBlock.h"
#include "usb/UsbLink.h"
#include "usb/UsbTransport.h"

namespace qm {

namespace link_detail {

using Clock = std::chrono::steady_clock;

// The link recognises the stop of a stream by the stream it runs, not by the owner's mode, so a
// stop is never missed because the owner changed its mode first.
inline bool IsStopOf(uint16_t streamKind, const CommandBlock& command) {
  if (command.Opcode() != kOpcodeAcquire) return false;
  if (streamKind == kAcquireStream) {
    return command.Argument1() == kAcquireStream && (command.RecordControl(0) & kControlStopBit) != 0;
  }
  if (streamKind == kAcquireRawSweepLoop) return command.Argument1() == kAcquireFinite;
  return false;
}

struct Side {
  std::unique_ptr<uint8_t[]> buffer;
  std::unique_ptr<UsbTransfer> transfer;
};

struct Slot {
  Side a;
  Side b;
};

struct PairOutcome {
  TransferPair pair;
  bool lost = false;      // the device is gone
  bool stuck = false;     // a transfer did not come back even after its cancellation
  bool timedOut = false;  // this pair's own wait ran out (not merely cancelled with another)
};

}  // namespace link_detail

struct UsbLink::Core {
  using Clock = link_detail::Clock;
  using Side = link_detail::Side;
  using Slot = link_detail::Slot;
  using PairOutcome = link_detail::PairOutcome;

  explicit Core(std::unique_ptr<UsbTransport> t, UsbLinkOptions o) : options(o), transport(std::move(t)) {}

  // ---- set before the thread starts, then the USB thread's own ----
  const UsbLinkOptions options;
  std::unique_ptr<UsbTransport> transport;
  std::unique_ptr<UsbDevice> device;
  std::vector<Slot> slots;
  std::array<uint8_t, kFlashReplyBytes> replyStaging{};
  uint8_t outEndpoint = 0, inEndpointA = 0, inEndpointB = 0;
  bool registered = false;
  std::chrono::milliseconds transferWait{0};  // the options' or the device's, the longer
  bool lost = false;                          // device gone or a transfer stuck: the link cannot go on
  CommandBlock sending;
  std::thread thread;

  // ---- shared with callers ----
  std::atomic<int32_t> state{kStateStarting};
  std::atomic<int32_t> model{0};
  std::atomic<int32_t> usbIndex{-1};
  std::atomic<bool> run{true};
  std::atomic<bool> idle{false};
  std::atomic<int32_t> pendingCommands{0};
  std::atomic<int32_t> transfersToRequest{0};
  std::atomic<int32_t> sendsIssued{0}, sendsCompleted{0};
  std::atomic<int32_t> pairsIssued{0}, pairsCompleted{0};
  std::atomic<int64_t> pairsDelivered{0}, pairsDropped{0}, pairsBad{0}, sendFailures{0}, submitFailures{0};
  std::atomic<int64_t> streamsStarted{0}, streamsStopped{0}, streamsFailed{0};
  std::atomic<UsbStatus> lastError{UsbStatus::Ok};
  std::atomic<int> lastSystemError{0};
  std::atomic<bool> threadDone{false};

  // Guards the mailbox, the command serials, the stream kind, the reply and `progress`.
  std::mutex mutex;
  std::condition_variable changed;
  CommandBlock mailbox;
  uint64_t posted = 0;    // commands posted
  uint64_t taken = 0;     // commands the USB thread took from the mailbox
  uint64_t handled = 0;   // commands completely handled (their reads or stream ended)
  uint64_t progress = 0;  // anything the USB thread did; waits measure stalls against it
  uint16_t streamKind = 0;
  std::string path;
  std::array<uint8_t, kFlashReplyBytes> reply{};
  uint64_t replySerial = 0;
  bool replyOk = false;

  std::mutex postMutex;  // one poster at a time
  std::mutex ownerMutex;
  LinkOwner* owner = nullptr;

  // ------------------------------------------------- USB thread (UsbLinkThread.cpp)
  void ThreadMain();
  void SetState(int32_t value);
  void Notify();
  bool AllocateBuffers();
  bool OpenFirstFreeDevice();
  bool TakeEndpoints();
  void CommandLoop();
  uint16_t StreamKind();
  void SetStreamKind(uint16_t kind);
  void FinishCommand();
  void NoteError(UsbStatus status);
  bool SendCommand();
  // Waits for one side of a slot: the designed 250 ms, then cancel the endpoint and wait for the
  // cancelled read to come back. Returns its completion (status Pending if it never came back).
  UsbCompletion AwaitSide(Side& side, uint8_t endpoint, bool* timedOut = nullptr);
  PairOutcome AwaitPair(Slot& slot);
  static TransferPair MakePair(Slot& slot, const UsbCompletion& a, const UsbCompletion& b);
  // Starts both reads of a slot. A side already started (its partner was refused earlier) is kept.
  bool SubmitPair(Slot& slot, std::size_t length, UsbStatus* refusal);
  Slot& SlotOf(int32_t counter) { return slots[static_cast<std::size_t>(counter) % kTransferSlots]; }
  int Deliver(const TransferPair& pair, int packetsPerStep, int cursor);
  int OwnerPacketsPerStep();
  void CountPair();
  // Cancels every read still out on both endpoints and reaps them; the pairs are not handed on.
  // Returns how many requested pairs were given up.
  int32_t CancelAndReap();
  void ReadReply(bool sent);
  void ReadTransfers(bool sent);
  void Stream(uint16_t kind);
  // After a stop: the reads still out collect what the device sent before it stopped. The first one
  // that stays empty for the designed 250 ms shows the device has gone quiet; the rest of both
  // endpoints are then cancelled and reaped at once.
  void DrainTransfers();
  void Close();

  // ---------------------------------------------------------------- caller side
  // Waits, under `lock`, until `done` holds. Gives up when the link made no progress for
  // `stallLimit`, or at once when it is not open.
  template <class Predicate>
  LinkResult WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds stallLimit,
                     Predicate done) {
    uint64_t seen = progress;
    Clock::time_point deadline = Clock::now() + stallLimit;
    while (true) {
      if (done()) return LinkResult::Ok;
      if (state.load() != kStateOpen) return LinkResult::Closed;
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout && progress == seen) {
        if (done()) return LinkResult::Ok;
        return state.load() != kStateOpen ? LinkResult::Closed : LinkResult::Timeout;
      }
      if (progress != seen) {
        seen = progress;
        deadline = Clock::now() + stallLimit;
      }
    }
  }

  LinkResult Post(const CommandBlock& command, std::chrono::milliseconds stallLimit, uint64_t* serial) {
    std::unique_lock lock(mutex);
    if (state.load() != kStateOpen) return LinkResult::Closed;
    // A stop must not queue behind its own stream: judge it before waiting for the mailbox.
    if (streamKind != 0 && !link_detail::IsStopOf(streamKind, command)) return LinkResult::Busy;
    const LinkResult free = WaitFor(lock, stallLimit, [this] { return pendingCommands.load() == 0; });
    if (free != LinkResult::Ok) return free;
    if (streamKind != 0 && !link_detail::IsStopOf(streamKind, command)) return LinkResult::Busy;
    mailbox = command;
    ++posted;
    if (serial != nullptr) *serial = posted;
    pendingCommands.store(1);
    lock.unlock();
    changed.notify_all();
    return LinkResult::Ok;
  }
};

}  // namespace qm
