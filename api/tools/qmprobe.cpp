// Opens the first free analyzer and prints its model and serial number, or why it could not.
#include <cstdio>

#include "qm_api.h"

int main() {
  int device = -1;
  qmStatus status = qmOpenDevice(&device);
  if (status != qmNoError) {
    std::printf("%s\n", qmGetErrorString(status));
    return 1;
  }
  int type = 0;
  int serial = 0;
  qmGetDeviceType(device, &type);
  qmGetSerialNumber(device, &serial);
  const char* model = type == qmDeviceQM40 ? "QM40" : type == qmDeviceQM90 ? "QM90" : "unknown model";
  std::printf("%s, serial number %d\n", model, serial);
  qmCloseDevice(device);
  return 0;
}
