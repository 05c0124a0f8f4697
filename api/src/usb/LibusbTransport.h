#pragma once

#include <memory>
#include <mutex>

#include "usb/UsbTransport.h"

namespace qm {

class LibusbContext;

// Real analyzers through libusb-1.0: asynchronous bulk transfers completed by one event-handling
// thread per transport (per libusb context). Without a USB subsystem, without an analyzer or
// without permission to open one it reports no device or a failed open; it never blocks beyond the
// time limits its callers give.
class LibusbTransport : public UsbTransport {
 public:
  LibusbTransport();
  ~LibusbTransport() override;

  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override;
  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& device) override;
  UsbStatus LastError() const override;

  // libusb could be initialised (false on a machine without usbfs access).
  bool Available() const;

 private:
  std::shared_ptr<LibusbContext> context_;
  mutable std::mutex mutex_;
  UsbStatus lastError_ = UsbStatus::Ok;
};

// The libusb error code as a UsbStatus.
UsbStatus UsbStatusFromLibusb(int libusbError);

}  // namespace qm
