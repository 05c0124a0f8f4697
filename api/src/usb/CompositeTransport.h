#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/UsbTransport.h"

namespace qm {

// Several transports seen as one: Enumerate lists the devices of each part in the order the parts
// were added (real buses first, then simulated analyzers), and Open goes to the part that listed
// the device.
class CompositeTransport : public UsbTransport {
 public:
  void Add(std::unique_ptr<UsbTransport> part);

  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override;
  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& device) override;
  UsbStatus LastError() const override;

 private:
  std::vector<std::unique_ptr<UsbTransport>> parts_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> partOfPath_;
  UsbStatus lastError_ = UsbStatus::Ok;
};

}  // namespace qm
