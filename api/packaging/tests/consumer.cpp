// A C++ caller of the installed library: the same tone read as the C caller, plus one of the exports
// with C++ linkage, so the decorated names resolve from outside the build.
#include <qm_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// Prints the failing call with the library's text for the status. It returns 1 for main to pass on
// as the exit status.
int Fail(const char* what, qmStatus status) {
  std::fprintf(stderr, "C++ caller: %s: %s (%d)\n", what, qmGetErrorString(status), static_cast<int>(status));
  return 1;
}

}  // namespace

int main() {
  int device = -1;
  qmStatus status = qmOpenDevice(&device);
  // This caller accepts either model, since qmSweeping exists on both.
  if (status != qmNoError) return Fail("qmOpenDevice", status);

  // After the first error the later steps are skipped. A positive warning lets the chain go on.
  status = qmConfigureCenterSpan(device, 1e9, 1e6);
  if (status >= 0) status = qmConfigureLevel(device, -10.0, -1.0);
  // 10 kHz native becomes the 9,863.28 Hz native RBW, so a bin is 4,882.8125 Hz.
  if (status >= 0) status = qmConfigureSweepCoupling(device, 10e3, 10e3, 0.001, qmNativeRbw, qmNoSpurReject);
  if (status >= 0) status = qmInitiate(device, qmSweeping, 0);
  // Only errors end the run here. qmAdjustedParameterWarn from qmInitiate is accepted.
  if (status < 0) return Fail("configure and initiate", status);

  int length = 0;
  double binSize = 0, start = 0;
  status = qmQueryTraceInfo(device, &length, &binSize, &start);
  if (status != qmNoError || length <= 0) return Fail("qmQueryTraceInfo", status);
  // Both vectors have exactly the trace length, which meets qmFetchTrace's minimum arraySize.
  std::vector<double> min(length), max(length);
  status = qmFetchTrace(device, length, min.data(), max.data());
  if (status < 0) return Fail("qmFetchTrace", status);
  // max_element returns the first of equal maxima. The vector is non-empty because length > 0.
  const auto peak = std::distance(max.begin(), std::max_element(max.begin(), max.end()));
  const double frequency = start + static_cast<double>(peak) * binSize;
  const double level = max[peak];

  unsigned int fpgaId = 0;
  // qmGetFPGAid has C++ linkage, so this call needs the decorated export to resolve. A trace was
  // fetched, so the id comes from a real packet rather than the 0 given before any data.
  status = qmGetFPGAid(device, &fpgaId);
  if (status != qmNoError) return Fail("qmGetFPGAid", status);
  std::printf("C++ caller: peak %.0f Hz %.2f dBm, FPGA id %u\n", frequency, level, fpgaId);
  // Result ignored. Closing stops the mode in any case.
  qmAbort(device);
  status = qmCloseDevice(device);
  if (status != qmNoError) return Fail("qmCloseDevice", status);
  // The check comes after closing, so the handle is freed on every path past here. It allows two
  // bins in frequency and 1 dB in level.
  if (std::fabs(frequency - 1e9) > 2 * binSize || std::fabs(level + 30.0) > 1.0) {
    std::fprintf(stderr, "C++ caller: the tone is not at 1 GHz, -30 dBm\n");
    return 1;
  }
  return 0;
}
