#include "usb/UsbLink.h"

#include <algorithm>
#include <thread>

#include "usb/UsbLinkCore.h"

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

using Clock = link_detail::Clock;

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
