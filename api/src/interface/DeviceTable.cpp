#include "interface/DeviceTable.h"

namespace qm {

// The tables are never destroyed: devices still open at exit are closed by the handler that the first
// open registers, before the objects they rely on go away.
DeviceTable& Devices() {
  static DeviceTable* table = new DeviceTable;
  return *table;
}

SettingsTable& PendingSettings() {
  static SettingsTable* table = new SettingsTable;
  return *table;
}

std::mutex& OpenCloseMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace qm
