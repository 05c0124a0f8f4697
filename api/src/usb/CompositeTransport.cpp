/*
 * Merges several transports into one. Each Enumerate records which part listed each path, and Open
 * routes to that part. The path map is replaced wholesale under the mutex, so Open only knows
 * paths from the latest Enumerate.
 */
#include "usb/CompositeTransport.h"

namespace qm {

void CompositeTransport::Add(std::unique_ptr<UsbTransport> part) {
  // A null part is ignored.
  if (part) parts_.push_back(std::move(part));
}

std::vector<UsbDeviceInfo> CompositeTransport::Enumerate(uint16_t vendorId) {
  std::vector<UsbDeviceInfo> all;
  std::map<std::string, std::size_t> partOfPath;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    for (UsbDeviceInfo& info : parts_[i]->Enumerate(vendorId)) {
      // A path listed twice would make Open ambiguous; the first part keeps it.
      if (partOfPath.emplace(info.path, i).second) all.push_back(std::move(info));
    }
  }
  std::lock_guard lock(mutex_);
  partOfPath_ = std::move(partOfPath);
  return all;
}

std::unique_ptr<UsbDevice> CompositeTransport::Open(const UsbDeviceInfo& device) {
  std::size_t part = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = partOfPath_.find(device.path);
    if (found == partOfPath_.end()) {
      lastError_ = UsbStatus::NoDevice;
      return nullptr;
    }
    part = found->second;
  }
  // The part's Open runs outside the lock, so a slow open does not hold up Enumerate or LastError.
  std::unique_ptr<UsbDevice> opened = parts_[part]->Open(device);
  std::lock_guard lock(mutex_);
  // After a failed open, the composite's LastError reports the part's error.
  lastError_ = opened ? UsbStatus::Ok : parts_[part]->LastError();
  return opened;
}

UsbStatus CompositeTransport::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

}  // namespace qm
