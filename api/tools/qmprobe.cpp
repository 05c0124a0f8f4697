// Opens the first free analyzer and prints its model and serial number, or why it could not.
//   qmprobe                          identity only
//   qmprobe --peak [center span]     then sweeps (Hz; without them the full span at RBW 300 kHz)
//                                    and prints the strongest point of every sweep until interrupted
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

int PeakReadout(int device, double center, double span, double rbw) {
  qmStatus status = qmConfigureCenterSpan(device, center, span);
  if (status >= 0) status = qmConfigureSweepCoupling(device, rbw, rbw, 0.001, qmNativeRbw, qmNoSpurReject);
  if (status >= 0) status = qmInitiate(device, qmSweeping, 0);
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
    // Without a range: the whole band the first model's calibration covers, so every tone of the
    // simulator's default scene is in view.
    const bool range = argc > 3;
    const double center = range ? std::atof(argv[2]) : (9e3 + 6.4e9) / 2;
    const double span = range ? std::atof(argv[3]) : 6.4e9 - 9e3;
    return PeakReadout(device, center, span, range ? 10e3 : 300e3);
  }
  qmCloseDevice(device);
  return 0;
}
