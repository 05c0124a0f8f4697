// Where the face meets the USB link, the device models and the GPS receiver.
#include "device/Device.h"
#include "interface/DeviceTable.h"

namespace qm {

// No USB link exists yet: no analyzer can be found.
OpenedDevice OpenFirstFreeAnalyzer() { return {}; }

int DeviceModel(const Device&) { return 0; }

// No GPS reader exists yet: it behaves as a port without a receiver.
qmStatus MeasureGpsOffsetForSync(int, int, double& offset) {
  offset = 0;
  return qmGpsErr;
}

}  // namespace qm
