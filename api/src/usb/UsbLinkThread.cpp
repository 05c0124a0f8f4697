// The USB thread of a UsbLink: it opens the analyzer, takes the posted commands one at a time, sends
// them, and reads the flash replies, finite reads and streams they start, handing every pair to the
// owner.
#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "usb/OpenDeviceRegistry.h"
#include "usb/UsbLinkCore.h"

namespace qm {

namespace {

using link_detail::IsStopOf;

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

bool IsFiniteRead(const CommandBlock& command) {
  return (command.Opcode() == kOpcodeAcquire && command.Argument1() == kAcquireFinite) ||
         command.Opcode() == kOpcodeIfMeasure;
}

// A finite read gives up after this many pairs in a row that timed out without a byte: the device
// has stopped sending, and waiting out every remaining pair would keep the caller for minutes.
constexpr int kSilentPairsToGiveUp = 2;

}  // namespace

using link_detail::PairOutcome;

void UsbLink::Core::ThreadMain() {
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

void UsbLink::Core::SetState(int32_t value) {
  {
    std::lock_guard lock(mutex);
    state.store(value);
    ++progress;
  }
  changed.notify_all();
}

void UsbLink::Core::Notify() {
  {
    std::lock_guard lock(mutex);
    ++progress;
  }
  changed.notify_all();
}

bool UsbLink::Core::AllocateBuffers() {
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

bool UsbLink::Core::OpenFirstFreeDevice() {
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

bool UsbLink::Core::TakeEndpoints() {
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

void UsbLink::Core::CommandLoop() {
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

uint16_t UsbLink::Core::StreamKind() {
  std::lock_guard lock(mutex);
  return streamKind;
}

void UsbLink::Core::SetStreamKind(uint16_t kind) {
  {
    std::lock_guard lock(mutex);
    streamKind = kind;
    ++progress;
  }
  changed.notify_all();
}

void UsbLink::Core::FinishCommand() {
  {
    std::lock_guard lock(mutex);
    handled = taken;
    ++progress;
  }
  changed.notify_all();
}

void UsbLink::Core::NoteError(UsbStatus status) {
  lastError.store(status);
  if (device) lastSystemError.store(device->LastSystemError());
  if (status == UsbStatus::NoDevice) lost = true;
}

bool UsbLink::Core::SendCommand() {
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

UsbCompletion UsbLink::Core::AwaitSide(Side& side, uint8_t endpoint, bool* timedOut) {
  if (!side.transfer->Submitted()) return {UsbStatus::Invalid, 0};
  if (!side.transfer->Wait(transferWait)) {
    if (timedOut != nullptr) *timedOut = true;
    device->AbortEndpoint(endpoint);
    side.transfer->Wait(options.abortWait);
  }
  return side.transfer->Finish();
}

PairOutcome UsbLink::Core::AwaitPair(Slot& slot) {
  PairOutcome outcome;
  const UsbCompletion a = AwaitSide(slot.a, inEndpointA, &outcome.timedOut);
  const UsbCompletion b = AwaitSide(slot.b, inEndpointB, &outcome.timedOut);
  for (const UsbCompletion* c : {&a, &b}) {
    if (c->status == UsbStatus::Pending) outcome.stuck = true;
    if (c->status == UsbStatus::NoDevice) outcome.lost = true;
    if (c->status != UsbStatus::Ok && c->status != UsbStatus::Cancelled && c->status != UsbStatus::Pending &&
        c->status != UsbStatus::Invalid) {
      NoteError(c->status);
    }
  }
  outcome.pair = MakePair(slot, a, b);
  if (outcome.stuck) lost = true;
  if (outcome.lost) lost = true;
  return outcome;
}

TransferPair UsbLink::Core::MakePair(Slot& slot, const UsbCompletion& a, const UsbCompletion& b) {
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

bool UsbLink::Core::SubmitPair(Slot& slot, std::size_t length, UsbStatus* refusal) {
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

int UsbLink::Core::Deliver(const TransferPair& pair, int packetsPerStep, int cursor) {
  std::lock_guard lock(ownerMutex);
  pairsDelivered.fetch_add(1);
  if (!pair.intact) pairsBad.fetch_add(1);
  if (owner == nullptr) return cursor;
  return owner->OnTransferComplete(pair, packetsPerStep, cursor);
}

int UsbLink::Core::OwnerPacketsPerStep() {
  std::lock_guard lock(ownerMutex);
  return owner ? owner->PacketsPerStep() : 0;
}

void UsbLink::Core::CountPair() {
  pairsCompleted.fetch_add(1);
  Notify();
}

int32_t UsbLink::Core::CancelAndReap() {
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

void UsbLink::Core::ReadReply(bool sent) {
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

void UsbLink::Core::ReadTransfers(bool sent) {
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

void UsbLink::Core::Stream(uint16_t kind) {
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

void UsbLink::Core::DrainTransfers() {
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

void UsbLink::Core::Close() {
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

}  // namespace qm
