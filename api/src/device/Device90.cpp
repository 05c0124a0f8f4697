/*
 * Opens the second model without sending anything: it resets state with the model's own settings,
 * creates its corrections and fixes the reference factor at 1.0; destruction closes the device.
 */
#include "device/Device90.h"

#include <new>

#include "corrections/Corrections90.h"
#include "settings/Settings.h"

namespace qm {

Device90::Device90(std::unique_ptr<UsbLink> usbLink) : ModelDevice(std::move(usbLink), kModel90) {}

Device90::~Device90() {
  Close();
}

qmStatus Device90::Open() {
  try {
    ResetState();
    corrections = std::make_unique<Corrections90>();
  } catch (const std::bad_alloc&) {
    // Memory for state or corrections that cannot be had fails the open.
    return qmDeviceNotOpenErr;
  }
  referenceFactor = 1.0;
  return qmNoError;
}

void Device90::ResetState() {
  ResetCommonState();
  settings = std::make_unique<Settings90>();
}

}  // namespace qm
