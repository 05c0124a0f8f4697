#include "usb/UsbLink.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/OpenDeviceRegistry.h"
#include "usb/TransportFactory.h"
#include "usb/UsbConstants.h"

namespace qm {

const char* LinkResultText(LinkResult result) {
  switch (result) {
    case LinkResult::Ok:
      return "ok";
    case LinkResult::Timeout:
      return "the analyzer did not respond in time";
    case LinkResult::Busy:
      return "a stream is running";
    case LinkResult::Closed:
      return "the analyzer is not open";
    case LinkResult::Failed:
      return "the analyzer's reply was incomplete";
  }
  return "USB link error";
}

namespace {

using Clock = std::chrono::steady_clock;

// Which stream a command starts when the link takes it while idle: 0 none.
uint16_t StreamKindOf(const CommandBlock& command) {
  if (command.Opcode() != kOpcodeAcquire) return 0;
  if (command.Argument1() == kAcquireStream) {
    // A stop sent while idle starts nothing.
    return (command.RecordControl(0) & (kControlStopBit | kControlKindBit)) ? 0 : kAcquireStream;
  }
  if (command.Argument1() == kAcquireRawSweepLoop) return kAcquireRawSweepLoop;
  return 0;
}

// The link recognises the stop of a stream by the stream it runs, not by the owner's mode, so a
// stop is never missed because the owner changed its mode first.
bool IsStopOf(uint16_t streamKind, const CommandBlock& command) {
  if (command.Opcode() != kOpcodeAcquire) return false;
  if (streamKind == kAcquireStream) {
    return command.Argument1() == kAcquireStream && (command.RecordControl(0) & kControlStopBit) != 0;
  }
  if (streamKind == kAcquireRawSweepLoop) return command.Argument1() == kAcquireFinite;
  return false;
}

bool IsFiniteRead(const CommandBlock& command) {
  return (command.Opcode() == kOpcodeAcquire && command.Argument1() == kAcquireFinite) ||
         command.Opcode() == kOpcodeIfMeasure;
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

// A finite read gives up after this many pairs in a row that timed out without a byte: the device
// has stopped sending, and waiting out every remaining pair would keep the caller for minutes.
constexpr int kSilentPairsToGiveUp = 2;

}  // namespace

struct UsbLink::Core {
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

  // ---------------------------------------------------------------- USB thread
  void ThreadMain() {
    if (options.timeCriticalPriority) {
      sched_param param{};
      param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // not permitted: stay as we are
    }
    bool opened = AllocateBuffers() && OpenFirstFreeDevice();
    if (opened) {
      int32_t starting = kStateStarting;
      // The constructor may have given up waiting; then the device is closed again at once.
      opened = state.compare_exchange_strong(starting, kStateOpen);
    }
    if (opened) {
      Notify();
      CommandLoop();
    }
    // A failed open releases its device before it reports, so the next open may take it at once.
    Close();
    SetState(kStateFailed);
    {
      std::lock_guard lock(mutex);
      threadDone.store(true);
      ++progress;
    }
    changed.notify_all();
  }

  void SetState(int32_t value) {
    {
      std::lock_guard lock(mutex);
      state.store(value);
      ++progress;
    }
    changed.notify_all();
  }

  void Notify() {
    {
      std::lock_guard lock(mutex);
      ++progress;
    }
    changed.notify_all();
  }

  bool AllocateBuffers() {
    try {
      slots.resize(kTransferSlots);
      for (Slot& slot : slots) {
        slot.a.buffer = std::make_unique_for_overwrite<uint8_t[]>(kTransferBytes);
        slot.b.buffer = std::make_unique_for_overwrite<uint8_t[]>(kTransferBytes);
      }
      return true;
    } catch (const std::bad_alloc&) {
      slots.clear();
      return false;
    }
  }

  bool OpenFirstFreeDevice() {
    const uint16_t vendor = UsbVendorId();
    const std::vector<UsbDeviceInfo> devices = transport->Enumerate(vendor);
    for (std::size_t index = 0; index < devices.size() && run.load(); ++index) {
      const UsbDeviceInfo& info = devices[index];
      if (info.vendorId != vendor) continue;
      if (info.productId != kProductIdQM40 && info.productId != kProductIdQM90) continue;
      if (!OpenDeviceRegistry::TryInsert(info.path)) continue;  // another link holds it
      std::unique_ptr<UsbDevice> opened = transport->Open(info);
      if (!opened) {
        OpenDeviceRegistry::ReleaseDeviceIndex(info.path);
        continue;
      }
      // From here the index is ours until Close releases it, whatever happens next.
      registered = true;
      device = std::move(opened);
      usbIndex.store(static_cast<int32_t>(index));
      {
        std::lock_guard lock(mutex);
        path = info.path;
      }
      if (!TakeEndpoints()) return false;
      transferWait = std::max(options.transferWait, device->MinimumTransferWait());
      model.store(info.productId);
      return true;
    }
    return false;
  }

  bool TakeEndpoints() {
    if (device->EndpointCount() != kAnalyzerEndpointCount) return false;
    for (int position = 1; position < device->EndpointCount(); ++position) {
      const UsbEndpointInfo e = device->Endpoint(position);
      if (e.bulk && !e.In()) {
        outEndpoint = e.address;
        break;
      }
    }
    const UsbEndpointInfo a = device->Endpoint(static_cast<int>(EndpointRole::InA));
    const UsbEndpointInfo b = device->Endpoint(static_cast<int>(EndpointRole::InB));
    if (outEndpoint == 0 || !a.bulk || !a.In() || !b.bulk || !b.In()) return false;
    inEndpointA = a.address;
    inEndpointB = b.address;
    for (Slot& slot : slots) {
      slot.a.transfer = device->CreateTransfer(inEndpointA);
      slot.b.transfer = device->CreateTransfer(inEndpointB);
      if (!slot.a.transfer || !slot.b.transfer) return false;
    }
    return true;
  }

  void CommandLoop() {
    while (run.load() && !lost) {
      {
        std::unique_lock lock(mutex);
        if (!idle.load()) {
          idle.store(true);
          ++progress;
          changed.notify_all();
        }
        changed.wait_for(lock, std::chrono::milliseconds(100),
                         [this] { return pendingCommands.load() > 0 || !run.load(); });
        if (!run.load()) break;
        if (pendingCommands.load() == 0) continue;
        idle.store(false);
        // Take the command: the stream it starts is known before the mailbox frees up, so a post
        // that follows is judged against it.
        sending = mailbox;
        ++taken;
        streamKind = StreamKindOf(sending);
        pendingCommands.store(0);
        ++progress;
      }
      changed.notify_all();

      const bool sent = SendCommand();
      if (sending.Opcode() == kOpcodeReadFlash) {
        ReadReply(sent);
      } else if (IsFiniteRead(sending)) {
        ReadTransfers(sent);
      } else if (uint16_t kind = StreamKind(); kind != 0) {
        if (sent) {
          Stream(kind);
        } else {
          streamsFailed.fetch_add(1);
          SetStreamKind(0);
        }
      }
      FinishCommand();
    }
    if (lost) {
      SetState(kStateFailed);
    }
  }

  uint16_t StreamKind() {
    std::lock_guard lock(mutex);
    return streamKind;
  }

  void SetStreamKind(uint16_t kind) {
    {
      std::lock_guard lock(mutex);
      streamKind = kind;
      ++progress;
    }
    changed.notify_all();
  }

  void FinishCommand() {
    {
      std::lock_guard lock(mutex);
      handled = taken;
      ++progress;
    }
    changed.notify_all();
  }

  void NoteError(UsbStatus status) {
    lastError.store(status);
    if (device) lastSystemError.store(device->LastSystemError());
    if (status == UsbStatus::NoDevice) lost = true;
  }

  bool SendCommand() {
    sendsIssued.fetch_add(1);
    const UsbCompletion c =
        device->WriteBulk(outEndpoint, sending.Data(), kCommandBlockBytes, options.sendWait);
    if (c.status == UsbStatus::Ok && c.bytes == kCommandBlockBytes) {
      sendsCompleted.fetch_add(1);
      return true;
    }
    sendFailures.fetch_add(1);
    NoteError(c.status == UsbStatus::Ok ? UsbStatus::Error : c.status);
    return false;
  }

  // Waits for one side of a slot: the designed 250 ms, then cancel the endpoint and wait for the
  // cancelled read to come back. Returns its completion (status Pending if it never came back).
  UsbCompletion AwaitSide(Side& side, uint8_t endpoint, bool* timedOut = nullptr) {
    if (!side.transfer->Submitted()) return {UsbStatus::Invalid, 0};
    if (!side.transfer->Wait(transferWait)) {
      if (timedOut != nullptr) *timedOut = true;
      device->AbortEndpoint(endpoint);
      side.transfer->Wait(options.abortWait);
    }
    return side.transfer->Finish();
  }

  PairOutcome AwaitPair(Slot& slot) {
    PairOutcome outcome;
    const UsbCompletion a = AwaitSide(slot.a, inEndpointA, &outcome.timedOut);
    const UsbCompletion b = AwaitSide(slot.b, inEndpointB, &outcome.timedOut);
    for (const UsbCompletion* c : {&a, &b}) {
      if (c->status == UsbStatus::Pending) outcome.stuck = true;
      if (c->status == UsbStatus::NoDevice) outcome.lost = true;
      if (c->status != UsbStatus::Ok && c->status != UsbStatus::Cancelled &&
          c->status != UsbStatus::Pending && c->status != UsbStatus::Invalid) {
        NoteError(c->status);
      }
    }
    outcome.pair = MakePair(slot, a, b);
    if (outcome.stuck) lost = true;
    if (outcome.lost) lost = true;
    return outcome;
  }

  static TransferPair MakePair(Slot& slot, const UsbCompletion& a, const UsbCompletion& b) {
    TransferPair pair;
    pair.a = slot.a.buffer.get();
    pair.b = slot.b.buffer.get();
    pair.bytesA = a.status == UsbStatus::Pending ? 0 : a.bytes;
    pair.bytesB = b.status == UsbStatus::Pending ? 0 : b.bytes;
    pair.intact = a.status == UsbStatus::Ok && b.status == UsbStatus::Ok && a.bytes == kTransferBytes &&
                  b.bytes == kTransferBytes;
    if (!pair.intact && a.status != UsbStatus::Pending && b.status != UsbStatus::Pending) {
      // The buffers may still hold an older pair with a valid sequence: make the framing check fail.
      DataPacket::SetSequence(slot.b.buffer.get(), DataPacket::Sequence(slot.a.buffer.get()));
    }
    return pair;
  }

  // Starts both reads of a slot. A side already started (its partner was refused earlier) is kept.
  bool SubmitPair(Slot& slot, std::size_t length, UsbStatus* refusal) {
    for (auto [side, endpoint] : {std::pair{&slot.a, inEndpointA}, std::pair{&slot.b, inEndpointB}}) {
      (void)endpoint;
      if (side->transfer->Submitted()) continue;
      if (!side->transfer->Submit(side->buffer.get(), length)) {
        *refusal = side->transfer->SubmitError();
        submitFailures.fetch_add(1);
        NoteError(*refusal);
        return false;
      }
    }
    return true;
  }

  Slot& SlotOf(int32_t counter) { return slots[static_cast<std::size_t>(counter) % kTransferSlots]; }

  int Deliver(const TransferPair& pair, int packetsPerStep, int cursor) {
    std::lock_guard lock(ownerMutex);
    pairsDelivered.fetch_add(1);
    if (!pair.intact) pairsBad.fetch_add(1);
    if (owner == nullptr) return cursor;
    return owner->OnTransferComplete(pair, packetsPerStep, cursor);
  }

  int OwnerPacketsPerStep() {
    std::lock_guard lock(ownerMutex);
    return owner ? owner->PacketsPerStep() : 0;
  }

  void CountPair() {
    pairsCompleted.fetch_add(1);
    Notify();
  }

  // Cancels every read still out on both endpoints and reaps them; the pairs are not handed on.
  // Returns how many requested pairs were given up.
  int32_t CancelAndReap() {
    const int32_t outstanding = pairsIssued.load() - pairsCompleted.load();
    device->AbortEndpoint(inEndpointA);
    device->AbortEndpoint(inEndpointB);
    for (Slot& slot : slots) {
      for (Side* side : {&slot.a, &slot.b}) {
        if (!side->transfer || !side->transfer->Submitted()) continue;
        side->transfer->Wait(options.abortWait);
        if (side->transfer->Finish().status == UsbStatus::Pending) lost = true;
      }
    }
    pairsCompleted.store(pairsIssued.load());
    Notify();
    return outstanding;
  }

  void ReadReply(bool sent) {
    bool ok = false;
    if (sent) {
      UsbStatus refusal = UsbStatus::Ok;
      if (SubmitPair(slots[0], kFlashReplyHalfBytes, &refusal)) {
        const UsbCompletion a = AwaitSide(slots[0].a, inEndpointA);
        const UsbCompletion b = AwaitSide(slots[0].b, inEndpointB);
        ok = a.status == UsbStatus::Ok && b.status == UsbStatus::Ok && a.bytes == kFlashReplyHalfBytes &&
             b.bytes == kFlashReplyHalfBytes;
        if (a.status == UsbStatus::Pending || b.status == UsbStatus::Pending) lost = true;
        if (a.status == UsbStatus::NoDevice || b.status == UsbStatus::NoDevice) lost = true;
      } else {
        CancelAndReap();
      }
    }
    std::lock_guard lock(mutex);
    if (ok) {
      std::copy_n(slots[0].a.buffer.get(), kFlashReplyHalfBytes, reply.begin());
      std::copy_n(slots[0].b.buffer.get(), kFlashReplyHalfBytes, reply.begin() + kFlashReplyHalfBytes);
    }
    replyOk = ok;
    replySerial = taken;
  }

  void ReadTransfers(bool sent) {
    const int64_t pairs = std::min<int64_t>(sending.FinitePairCount(), INT32_MAX / 2);
    if (transfersToRequest.load() > 0) {
      transfersToRequest.fetch_add(static_cast<int32_t>(pairs));
    } else {
      transfersToRequest.store(static_cast<int32_t>(pairs));
    }
    const int packetsPerStep = OwnerPacketsPerStep();
    int cursor = 0;
    bool canRead = sent;
    int silentPairs = 0;
    while (run.load()) {
      UsbStatus refusal = UsbStatus::Ok;
      while (canRead && !lost && pairsIssued.load() - pairsCompleted.load() < kTransferSlots &&
             transfersToRequest.load() > 0) {
        if (!SubmitPair(SlotOf(pairsIssued.load()), kTransferBytes, &refusal)) {
          // Refused: go on with the reads in flight and try again after the next one; with none in
          // flight the device cannot be read at all.
          if (pairsIssued.load() == pairsCompleted.load()) canRead = false;
          break;
        }
        pairsIssued.fetch_add(1);
        transfersToRequest.fetch_sub(1);
      }
      if (pairsIssued.load() == pairsCompleted.load()) break;
      PairOutcome outcome = AwaitPair(SlotOf(pairsCompleted.load()));
      cursor = Deliver(outcome.pair, packetsPerStep, cursor);
      CountPair();
      if (lost) break;
      if (outcome.pair.bytesA + outcome.pair.bytesB > 0) {
        silentPairs = 0;
      } else if (outcome.timedOut && ++silentPairs >= kSilentPairsToGiveUp) {
        canRead = false;
        break;
      }
    }
    if (!run.load()) {
      CancelAndReap();
      transfersToRequest.store(0);
      return;
    }
    if (lost || !canRead) {
      // The rest of this read will never arrive (not sent, refused, device silent or gone): hand the missing
      // pairs on marked broken, so that whoever waits for the read's data learns of the failure instead of
      // waiting on.
      int64_t missing = CancelAndReap();
      missing += std::max(0, transfersToRequest.exchange(0));
      for (int64_t i = 0; i < missing; ++i) {
        cursor =
            Deliver(MakePair(slots[0], {UsbStatus::Error, 0}, {UsbStatus::Error, 0}), packetsPerStep, cursor);
      }
    }
  }

  void Stream(uint16_t kind) {
    streamsStarted.fetch_add(1);
    transfersToRequest.store(-1);
    int32_t limit = kTransferSlots;
    bool failed = false;
    while (run.load() && !lost) {
      UsbStatus refusal = UsbStatus::Ok;
      while (pairsIssued.load() - pairsCompleted.load() < limit) {
        if (!SubmitPair(SlotOf(pairsIssued.load()), kTransferBytes, &refusal)) {
          // The kernel's cap on in-flight memory: stream with what it allows from now on.
          limit = std::max<int32_t>(1, pairsIssued.load() - pairsCompleted.load());
          break;
        }
        pairsIssued.fetch_add(1);
      }
      if (pairsIssued.load() == pairsCompleted.load()) {
        failed = true;  // not one read could be started
        break;
      }
      PairOutcome outcome = AwaitPair(SlotOf(pairsCompleted.load()));
      if (outcome.pair.intact) {
        Deliver(outcome.pair, 0, 0);
      } else {
        pairsDropped.fetch_add(1);
      }
      CountPair();
      if (lost) break;

      bool stop = false;
      {
        std::lock_guard lock(mutex);
        if (pendingCommands.load() > 0 && IsStopOf(kind, mailbox)) {
          sending = mailbox;
          ++taken;
          streamKind = 0;
          pendingCommands.store(0);
          ++progress;
          stop = true;
        }
      }
      if (stop) {
        changed.notify_all();
        SendCommand();
        DrainTransfers();
        transfersToRequest.store(0);
        streamsStopped.fetch_add(1);
        return;
      }
    }
    if (failed || lost) streamsFailed.fetch_add(1);
    CancelAndReap();
    transfersToRequest.store(0);
    SetStreamKind(0);
  }

  // After a stop: the reads still out collect what the device sent before it stopped. The first one
  // that stays empty for the designed 250 ms shows the device has gone quiet; the rest of both
  // endpoints are then cancelled and reaped at once.
  void DrainTransfers() {
    while (pairsIssued.load() > pairsCompleted.load() && !lost) {
      Slot& slot = SlotOf(pairsCompleted.load());
      bool quiet = false;
      for (Side* side : {&slot.a, &slot.b}) {
        if (!side->transfer->Submitted()) continue;
        if (!side->transfer->Wait(options.transferWait)) {
          quiet = true;
          break;
        }
        side->transfer->Finish();
      }
      if (quiet) break;
      CountPair();
    }
    CancelAndReap();
  }

  void Close() {
    bool stuck = false;
    if (device) {
      if (inEndpointA != 0) device->AbortEndpoint(inEndpointA);
      if (inEndpointB != 0) device->AbortEndpoint(inEndpointB);
      for (Slot& slot : slots) {
        for (Side* side : {&slot.a, &slot.b}) {
          if (!side->transfer || !side->transfer->Submitted()) continue;
          side->transfer->Wait(options.abortWait);
          if (side->transfer->Finish().status == UsbStatus::Pending) stuck = true;
        }
      }
    }
    if (stuck) {
      // The system still owns some of our buffers: they, their transfers and the device stay
      // allocated for the life of the process rather than be freed under a pending read.
      for (Slot& slot : slots) {
        for (Side* side : {&slot.a, &slot.b}) {
          (void)side->buffer.release();
          (void)side->transfer.release();
        }
      }
      (void)device.release();
    } else {
      for (Slot& slot : slots) {
        slot.a.transfer.reset();
        slot.b.transfer.reset();
      }
      device.reset();
    }
    slots.clear();
    if (registered) {
      std::string held;
      {
        std::lock_guard lock(mutex);
        held = path;
      }
      OpenDeviceRegistry::ReleaseDeviceIndex(held);
      registered = false;
    }
    model.store(0);
  }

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
    if (streamKind != 0 && !IsStopOf(streamKind, command)) return LinkResult::Busy;
    const LinkResult free = WaitFor(lock, stallLimit, [this] { return pendingCommands.load() == 0; });
    if (free != LinkResult::Ok) return free;
    if (streamKind != 0 && !IsStopOf(streamKind, command)) return LinkResult::Busy;
    mailbox = command;
    ++posted;
    if (serial != nullptr) *serial = posted;
    pendingCommands.store(1);
    lock.unlock();
    changed.notify_all();
    return LinkResult::Ok;
  }
};

UsbLink::UsbLink() : UsbLink(CreateSystemTransport()) {}

UsbLink::UsbLink(std::unique_ptr<UsbTransport> transport, UsbLinkOptions options)
    : core_(std::make_shared<Core>(std::move(transport), options)) {
  if (!core_->transport) {
    core_->state.store(kStateFailed);
    core_->threadDone.store(true);
    return;
  }
  // The thread keeps the core alive, so a thread that outlives the link never touches freed memory.
  std::shared_ptr<Core> core = core_;
  core_->thread = std::thread([core] { core->ThreadMain(); });
  std::unique_lock lock(core_->mutex);
  const bool reported = core_->changed.wait_for(lock, options.openWait,
                                                [this] { return core_->state.load() != kStateStarting; });
  if (!reported) {
    int32_t starting = kStateStarting;
    core_->state.compare_exchange_strong(starting, kStateFailed);
  }
}

namespace {

// Clears the owner unless the USB thread keeps it busy for the whole close time. Polled: this only
// runs when the thread failed to end, and a blocking lock could wait for ever.
bool CutOffOwner(UsbLink::Core& core) {
  const auto deadline = Clock::now() + core.options.closeWait;
  while (!core.ownerMutex.try_lock()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  core.owner = nullptr;
  core.ownerMutex.unlock();
  return true;
}

}  // namespace

UsbLink::~UsbLink() {
  Core& core = *core_;
  if (!core.thread.joinable()) return;
  {
    std::lock_guard lock(core.mutex);
    core.run.store(false);
  }
  core.changed.notify_all();
  bool ended;
  {
    std::unique_lock lock(core.mutex);
    ended = core.changed.wait_for(lock, core.options.closeWait, [&core] { return core.threadDone.load(); });
  }
  if (ended) {
    core.thread.join();
  } else if (CutOffOwner(core)) {
    // The thread is stuck in the transport, not in the owner: it is cut off from the owner and left
    // to finish on its own; it holds the core.
    core.thread.detach();
  } else {
    core.thread.join();  // stuck inside the owner's dispatch: nothing safe is left but to wait
  }
  core.state.store(kStateFailed);
}

int32_t UsbLink::State() const {
  return core_->state.load();
}
int32_t UsbLink::Model() const {
  return core_->model.load();
}

std::string UsbLink::DevicePath() const {
  std::lock_guard lock(core_->mutex);
  return core_->path;
}

void UsbLink::SetOwner(LinkOwner* owner) {
  std::lock_guard lock(core_->ownerMutex);
  core_->owner = owner;
}

LinkResult UsbLink::PostCommand(const CommandBlock& command, std::chrono::milliseconds stallLimit) {
  std::lock_guard poster(core_->postMutex);
  return core_->Post(command, stallLimit, nullptr);
}

LinkResult UsbLink::WaitCommandTaken(std::chrono::milliseconds stallLimit) {
  std::unique_lock lock(core_->mutex);
  return core_->WaitFor(lock, stallLimit, [this] { return core_->pendingCommands.load() == 0; });
}

LinkResult UsbLink::WaitIdle(std::chrono::milliseconds stallLimit) {
  std::unique_lock lock(core_->mutex);
  Core& core = *core_;
  bool streaming = false;
  const LinkResult result = core.WaitFor(lock, stallLimit, [&] {
    // A stream with its stop in the mailbox is about to end: wait for that.
    streaming = core.streamKind != 0 && core.pendingCommands.load() == 0;
    return streaming || (core.handled == core.posted && core.idle.load());
  });
  if (result == LinkResult::Ok && streaming) return LinkResult::Busy;
  return result;
}

LinkResult UsbLink::ReadFlashReply(const CommandBlock& readCommand, uint8_t* data,
                                   std::chrono::milliseconds stallLimit) {
  if (readCommand.Opcode() != kOpcodeReadFlash || data == nullptr) return LinkResult::Failed;
  std::lock_guard poster(core_->postMutex);
  Core& core = *core_;
  uint64_t serial = 0;
  const LinkResult posted = core.Post(readCommand, stallLimit, &serial);
  if (posted != LinkResult::Ok) return posted;
  std::unique_lock lock(core.mutex);
  const LinkResult waited = core.WaitFor(lock, stallLimit, [&] { return core.handled >= serial; });
  if (waited != LinkResult::Ok) return waited;
  if (core.replySerial != serial || !core.replyOk) return LinkResult::Failed;
  std::copy(core.reply.begin(), core.reply.end(), data);
  return LinkResult::Ok;
}

bool UsbLink::Idle() const {
  return core_->idle.load();
}
int32_t UsbLink::PendingCommands() const {
  return core_->pendingCommands.load();
}

bool UsbLink::Streaming() const {
  std::lock_guard lock(core_->mutex);
  return core_->streamKind != 0;
}

UsbLinkCounters UsbLink::Counters() const {
  const Core& c = *core_;
  UsbLinkCounters counters;
  counters.sendsIssued = c.sendsIssued.load();
  counters.sendsCompleted = c.sendsCompleted.load();
  counters.pairsIssued = c.pairsIssued.load();
  counters.pairsCompleted = c.pairsCompleted.load();
  counters.transfersToRequest = c.transfersToRequest.load();
  counters.pairsDelivered = c.pairsDelivered.load();
  counters.pairsDropped = c.pairsDropped.load();
  counters.pairsBad = c.pairsBad.load();
  counters.sendFailures = c.sendFailures.load();
  counters.submitFailures = c.submitFailures.load();
  counters.streamsStarted = c.streamsStarted.load();
  counters.streamsStopped = c.streamsStopped.load();
  counters.streamsFailed = c.streamsFailed.load();
  counters.lastError = c.lastError.load();
  counters.lastSystemError = c.lastSystemError.load();
  return counters;
}

}  // namespace qm
