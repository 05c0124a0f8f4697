#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"
#include "usb/UsbTransport.h"

namespace qm {

// What a UsbLink delivers to the device that owns it. Both calls run on the link's USB thread.
//
// The owner may rely on this:
// - Calls never overlap, and come in the order the pairs were requested.
// - After UsbLink::SetOwner(other or nullptr) returns, no call to the previous owner is running
//   and none will start; the link's destructor does the same.
// - The pair's buffers are valid only during the call; the owner copies or unpacks what it needs.
// - A pair that is not intact (TransferPair::intact false) is handed on only in a finite read
//   (so the read's cursor stays in step); its packet-0 sequence words fail the framing check. A
//   stream drops such pairs and hands on only intact ones.
// - Pairs are handed on whether or not the owner is "running"; filtering is the owner's business.
class LinkOwner {
 public:
  // One TransferPair. packetsPerStep and cursor: in a finite read, the value PacketsPerStep gave at
  // the start of the read and the value this call returned for the previous pair (0 for the first);
  // in a stream 0 and 0. Returns the cursor for the next pair.
  virtual int OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) = 0;

  // Asked once at the start of every finite read (sweeps, raw sweeps, IF measurements): the
  // owner's samples per step / 18,688.
  virtual int PacketsPerStep() = 0;

 protected:
  ~LinkOwner() = default;
};

// Outcome of a caller's request to the link.
enum class LinkResult {
  Ok,
  Timeout,  // the link made no progress for the caller's stall limit
  Busy,     // a stream runs and the command is not its stop (nothing was posted)
  Closed,   // the link is not open: it failed to open, the device was lost, or it is closing
  Failed,   // the command went out but its data did not arrive complete (e.g. a flash reply)
};
const char* LinkResultText(LinkResult result);

// Time limits of a link; the defaults are the designed ones. Tests shorten them.
struct UsbLinkOptions {
  std::chrono::milliseconds openWait{10000};    // constructor: USB thread must report open/failed
  std::chrono::milliseconds transferWait{250};  // one IN transfer before it counts as timed out
  std::chrono::milliseconds abortWait{1000};    // a cancelled transfer to come back
  std::chrono::milliseconds sendWait{1000};     // one CommandBlock on the OUT endpoint
  std::chrono::milliseconds closeWait{5000};    // destructor: USB thread to end
  bool timeCriticalPriority = true;             // SCHED_FIFO where permitted
};

// Counters for diagnostics and tests; all but the first five are this link's own additions.
struct UsbLinkCounters {
  int32_t sendsIssued = 0;
  int32_t sendsCompleted = 0;
  int32_t pairsIssued = 0;
  int32_t pairsCompleted = 0;
  int32_t transfersToRequest = 0;
  int64_t pairsDelivered = 0;  // handed to the owner
  int64_t pairsDropped = 0;    // stream pairs not handed on (time-out, short, failed)
  int64_t pairsBad = 0;        // finite-read pairs handed on marked not intact
  int64_t sendFailures = 0;    // CommandBlocks that did not go out
  int64_t submitFailures = 0;  // IN reads the system refused (e.g. the in-flight memory cap)
  int64_t streamsStarted = 0;
  int64_t streamsStopped = 0;  // ended by their stop command
  int64_t streamsFailed = 0;   // ended because no read could be kept in flight or the device went
  UsbStatus lastError = UsbStatus::Ok;
  int lastSystemError = 0;
};

// The connection of one Device to one analyzer: opens the first analyzer of either model that no
// other link of the process holds, and runs the USB thread that sends CommandBlocks from a one-slot
// mailbox and reads flash replies, finite runs of TransferPairs, or streams until their stop.
class UsbLink {
 public:
  // Values of State().
  static constexpr int32_t kStateOpen = 0;
  static constexpr int32_t kStateFailed = 1;  // failed to open, closed, or the device was lost
  static constexpr int32_t kStateStarting = 2;

  static constexpr std::chrono::milliseconds kDefaultStallLimit{5000};

  // Opens the first free analyzer `transport` enumerates. Returns when the link is open or has failed.
  explicit UsbLink(std::unique_ptr<UsbTransport> transport, UsbLinkOptions options = {});
  // Stops the USB thread (cancelling and reaping its transfers), closes the device and releases it
  // in the OpenDeviceRegistry. Bounded by options.closeWait: a thread stuck inside the transport is
  // left to finish on its own (it owns everything it touches), never killed.
  ~UsbLink();
  UsbLink(const UsbLink&) = delete;
  UsbLink& operator=(const UsbLink&) = delete;

  int32_t State() const;
  bool IsOpen() const { return State() == kStateOpen; }
  // 0 none, else the USB product id of the analyzer: 1 QM40, 2 QM90.
  int32_t Model() const;
  // Path of the opened analyzer (UsbDeviceInfo::path); empty when none.
  std::string DevicePath() const;

  // See LinkOwner. Set by the device's construction; may be changed or cleared at any time.
  void SetOwner(LinkOwner* owner);

  // The mailbox. Waits while a previous command is still pending, as long as the link keeps making
  // progress (a finite read in its course; a wait ends after `stallLimit` without any), copies the
  // block and raises the pending count. During a stream only that stream's stop is accepted; any
  // other command gives Busy at once, so the stop can always get through. Callers post one at a
  // time (concurrent posts are serialised).
  LinkResult PostCommand(const CommandBlock& command,
                         std::chrono::milliseconds stallLimit = kDefaultStallLimit);

  // Waits until the USB thread has taken every posted command (the pending count is 0).
  LinkResult WaitCommandTaken(std::chrono::milliseconds stallLimit = kDefaultStallLimit);

  // Waits until the link has handled every posted command and waits for the next one (a finite read
  // has ended). Busy at once while a stream runs.
  LinkResult WaitIdle(std::chrono::milliseconds stallLimit = kDefaultStallLimit);

  // Posts a flash read (opcode 17), waits for its two 32,768-byte halves and copies the 65,536
  // bytes into `data`. Anything but a complete reply gives a failure and leaves `data` untouched,
  // so a caller never takes a previous page's bytes for this one.
  LinkResult ReadFlashReply(const CommandBlock& readCommand, uint8_t* data,
                            std::chrono::milliseconds stallLimit = kDefaultStallLimit);

  // For callers that poll.
  bool Streaming() const;
  UsbLinkCounters Counters() const;

  struct Core;  // the link's state, shared with its USB thread

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qm
