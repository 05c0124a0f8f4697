#pragma once

#include <memory>
#include <mutex>

#include "interface/HandleTable.h"
#include "qm_api.h"

namespace qm {

class Device;
class Settings;

// Entry i is the open device of handle i.
using DeviceTable = HandleTable<Device>;
// Entry i is the pending configuration of handle i, written by the configure calls and copied into the
// device by qmInitiate.
using SettingsTable = HandleTable<Settings>;

DeviceTable& Devices();
SettingsTable& PendingSettings();

// Held by qmOpenDevice, qmCloseDevice and qmSyncCPUtoGPS, which change or walk both tables as a whole.
std::mutex& OpenCloseMutex();

// An opened analyzer with the pending settings of its model, ready to enter the tables.
struct OpenedDevice {
  std::shared_ptr<Device> device;
  std::shared_ptr<Settings> settings;
};

// Opens the first analyzer of either model that no handle of the process holds; empty when there is
// none. Called with OpenCloseMutex held.
OpenedDevice OpenFirstFreeAnalyzer();

// The USB product id of the device's analyzer (qmDeviceQM40 or qmDeviceQM90); 0 once it is closed.
int DeviceModel(const Device& device);

// Reads the GPS receiver on the serial port and measures the system clock's offset to GPS time, s.
qmStatus MeasureGpsOffsetForSync(int comPort, int baudRate, double& offset);

}  // namespace qm
