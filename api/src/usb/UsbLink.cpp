#include "usb/UsbLink.h"

#include <atomic>

#include "usb/TransportFactory.h"

// First landing: the interface only. The link reports a failed open until its USB thread lands.
namespace qm {

struct UsbLink::Core {
  std::atomic<int32_t> state{kStateFailed};
};

const char* LinkResultText(LinkResult result) {
  switch (result) {
    case LinkResult::Ok: return "ok";
    case LinkResult::Timeout: return "the analyzer did not respond in time";
    case LinkResult::Busy: return "a stream is running";
    case LinkResult::Closed: return "the analyzer is not open";
    case LinkResult::Failed: return "the analyzer's reply was incomplete";
  }
  return "USB link error";
}

UsbLink::UsbLink() : UsbLink(CreateSystemTransport()) {}
UsbLink::UsbLink(std::unique_ptr<UsbTransport>, UsbLinkOptions) : core_(std::make_shared<Core>()) {}
UsbLink::~UsbLink() = default;
int32_t UsbLink::State() const { return core_->state.load(); }
int32_t UsbLink::Model() const { return 0; }
std::string UsbLink::DevicePath() const { return {}; }
void UsbLink::SetOwner(LinkOwner*) {}
LinkResult UsbLink::PostCommand(const CommandBlock&, std::chrono::milliseconds) { return LinkResult::Closed; }
LinkResult UsbLink::WaitCommandTaken(std::chrono::milliseconds) { return LinkResult::Closed; }
LinkResult UsbLink::WaitIdle(std::chrono::milliseconds) { return LinkResult::Closed; }
LinkResult UsbLink::ReadFlashReply(const CommandBlock&, uint8_t*, std::chrono::milliseconds) {
  return LinkResult::Closed;
}
bool UsbLink::Idle() const { return false; }
int32_t UsbLink::PendingCommands() const { return 0; }
bool UsbLink::Streaming() const { return false; }
UsbLinkCounters UsbLink::Counters() const { return {}; }

}  // namespace qm
