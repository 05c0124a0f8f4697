#pragma once

#include <memory>

#include "usb/UsbTransport.h"

namespace qm {

// The transport a UsbLink opens its analyzer through when none is given: the real USB buses
// (LibusbTransport), followed by the simulated analyzers that QM_SIMULATOR asks for. Every link
// creates its own and keeps it for its lifetime, so each has its own libusb context and event
// thread; the OpenDeviceRegistry keeps two links off one device.
std::unique_ptr<UsbTransport> CreateSystemTransport();

}  // namespace qm
