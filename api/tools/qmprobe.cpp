// Opens the first free analyzer and prints its model and serial number, or why it could not.
//   qmprobe                          identity only
//   qmprobe --peak [center span]     then sweeps (Hz) and prints the strongest point of every sweep
//                                    until interrupted
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qm_api.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

int Fail(int device, qmStatus status) {
  std::printf("%s\n", qmGetErrorString(status));
  qmCloseDevice(device);
  return 1;
}

int PeakReadout(int device, double center, double span) {
  qmStatus status = qmConfigureCenterSpan(device, center, span);
  if (status == qmNoError) status = qmInitiate(device, qmSweeping, 0);
  if (status < 0) return Fail(device, status);
  int length = 0;
  double binSize = 0, start = 0;
  status = qmQueryTraceInfo(device, &length, &binSize, &start);
  if (status != qmNoError) return Fail(device, status);
  std::vector<double> min(length), max(length);
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  while (!stopRequested) {
    status = qmFetchTrace(device, length, min.data(), max.data());
    if (status < 0) return Fail(device, status);
    int peak = 0;
    for (int i = 1; i < length; ++i) {
      if (max[i] > max[peak]) peak = i;
    }
    std::printf("peak %.6f MHz  %.2f dBm%s\n", (start + peak * binSize) / 1e6, length ? max[peak] : 0.0,
                status == qmAdcOverflowWarn ? "  (ADC overflow)" : "");
    std::fflush(stdout);
  }
  qmAbort(device);
  qmCloseDevice(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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

  if (argc > 1 && std::strcmp(argv[1], "--peak") == 0) {
    const double center = argc > 3 ? std::atof(argv[2]) : 900e6;
    const double span = argc > 3 ? std::atof(argv[3]) : 20e6;
    return PeakReadout(device, center, span);
  }
  qmCloseDevice(device);
  return 0;
}
