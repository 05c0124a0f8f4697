// Where the face meets the USB link, the device models and the GPS receiver.
#include <memory>

#include "device/Device.h"
#include "device/Device40.h"
#include "device/Device90.h"
#include "gps/GpsReceiver.h"
#include "interface/DeviceTable.h"
#include "interface/TransportFactory.h"
#include "settings/Settings.h"
#include "usb/UsbLink.h"

namespace qm {

// The link's product id picks the device class and its matching settings; any other id gives an
// empty result.
OpenedDevice OpenFirstFreeAnalyzer() {
  auto link = std::make_unique<UsbLink>(CreateSystemTransport());
  if (!link->IsOpen()) return {};
  OpenedDevice opened;
  switch (link->Model()) {
    case qmDeviceQM40:
      opened.device = std::make_shared<Device40>(std::move(link));
      opened.settings = std::make_shared<Settings40>();
      break;
    case qmDeviceQM90:
      opened.device = std::make_shared<Device90>(std::move(link));
      opened.settings = std::make_shared<Settings90>();
      break;
    default:
      return {};
  }
  // A failed Open is still followed by Close, and the empty result keeps the caller from putting
  // anything in the tables.
  if (opened.device->Open() < 0) {
    opened.device->Close();
    return {};
  }
  return opened;
}

int DeviceModel(const Device& device) {
  // A closed device has no link, which reads as model 0.
  const std::shared_ptr<UsbLink> link = device.Link();
  return link ? link->Model() : 0;
}

qmStatus MeasureGpsOffsetForSync(int comPort, int baudRate, double& offset) {
  // Uses the real hour clock and the default read timing.
  return MeasureGpsOffset(comPort, baudRate, offset);
}

}  // namespace qm
