/* A C caller of the installed library: opens the first analyzer, sweeps 1 MHz around 1 GHz and checks
 * that the scene's tone (1 GHz, -30 dBm) reads back at its frequency and level. */
#include <math.h>
#include <qm_api.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns 1 so main can return it directly as the exit status. The message carries the library's
   text for the status. */
static int Fail(const char* what, qmStatus status) {
  fprintf(stderr, "C caller: %s: %s (%d)\n", what, qmGetErrorString(status), (int)status);
  return 1;
}

int main(void) {
  int device = -1;
  qmStatus status = qmOpenDevice(&device);
  if (status != qmNoError) return Fail("qmOpenDevice", status);
  int type = 0;
  status = qmGetDeviceType(device, &type);
  /* Only a QM40 passes. A QM90 also ends the run here, with whatever status the call gave. */
  if (status != qmNoError || type != qmDeviceQM40) return Fail("qmGetDeviceType", status);

  status = qmConfigureCenterSpan(device, 1e9, 1e6);
  /* Each step runs only while status >= 0, so a warning lets the chain continue. The first error
     skips the rest and is reported once. */
  if (status >= 0) status = qmConfigureLevel(device, -10.0, -1.0);
  /* The native 10 kHz RBW and VBW are taken to 9,863.28 Hz (10,100,000 / 1,024). A sweep bin is
     then that RBW / 2.02, which is 4,882.8125 Hz. */
  if (status >= 0) status = qmConfigureSweepCoupling(device, 10e3, 10e3, 0.001, qmNativeRbw, qmNoSpurReject);
  if (status >= 0) status = qmInitiate(device, qmSweeping, 0);
  if (status < 0) return Fail("configure and initiate", status);

  int length = 0;
  double binSize = 0, start = 0;
  status = qmQueryTraceInfo(device, &length, &binSize, &start);
  /* A positive length is needed for the mallocs below. */
  if (status != qmNoError || length <= 0) return Fail("qmQueryTraceInfo", status);
  double* min = malloc(sizeof(double) * (size_t)length);
  double* max = malloc(sizeof(double) * (size_t)length);
  if (!min || !max) return 1;
  status = qmFetchTrace(device, length, min, max);
  /* Warnings such as qmAdcOverflowWarn still let the trace be used. */
  if (status < 0) return Fail("qmFetchTrace", status);
  int peak = 0;
  /* The strict > keeps the first point on a tie. */
  for (int i = 1; i < length; ++i) {
    if (max[i] > max[peak]) peak = i;
  }
  /* Point i measures start + i * binSize. */
  const double frequency = start + peak * binSize;
  const double level = max[peak];
  printf("C caller: QM40 handle %d, peak %.0f Hz %.2f dBm\n", device, frequency, level);
  free(min);
  free(max);
  /* Its status is not checked. qmCloseDevice stops whatever runs anyway. */
  qmAbort(device);
  status = qmCloseDevice(device);
  if (status != qmNoError) return Fail("qmCloseDevice", status);
  /* The tone is judged after the device is closed, so it is released either way. Allowed error:
     two bins (9,765.625 Hz with the bin above) and 1 dB. */
  if (fabs(frequency - 1e9) > 2 * binSize || fabs(level + 30.0) > 1.0) {
    fprintf(stderr, "C caller: the tone is not at 1 GHz, -30 dBm\n");
    return 1;
  }
  return 0;
}
