/*
 * Declares the production device interface, in which each DeviceApi method forwards to qm_api. The
 * application builds one when its constructor is given no interface, and tests hand in another
 * DeviceApi in its place.
 */
#pragma once
// The device interface as the program uses it in production: every call goes to qm_api as it is.

#include "model/base/DeviceApi.h"

// Has no members, so creating, destroying or replacing it touches no device.
class QmApiDevice : public DeviceApi {
 public:
  // Every other method takes the number written here as its first argument.
  qmStatus OpenDevice(int* device) override;
  qmStatus CloseDevice(int device) override;
  qmStatus GetDeviceType(int device, int* type) override;
  qmStatus GetSerialNumber(int device, int* serial) override;
  qmStatus QueryDiagnostics(int device, float* temperature, float* diagnostic1, float* diagnostic2,
                            float* usbVoltage, float* usbCurrent) override;
  qmStatus Preset(int device) override;
  qmStatus SelfCal(int device) override;
  // Declared like the other calls: a device number in, a status out.
  qmStatus Abort(int device) override;
  qmStatus ConfigureAcquisition(int device, int detector, int scale) override;
  qmStatus ConfigureCenterSpan(int device, double center, double span) override;
  qmStatus ConfigureLevel(int device, double refLevel, double attenuation) override;
  qmStatus ConfigureGain(int device, int gain) override;
  qmStatus ConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime, int rbwType,
                                  int rejection) override;
  qmStatus ConfigureWindow(int device, int window) override;
  qmStatus ConfigureProcUnits(int device, int units) override;
  qmStatus ConfigureTrigger(int device, int type, int edge, double level, double timeout) override;
  qmStatus ConfigureTimeGate(int device, double delay, double length, double timeout) override;
  // The two port values are unsigned and pass through as they are.
  qmStatus ConfigureIO(int device, unsigned int port1, unsigned int port2) override;
  qmStatus ConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth, float lowPassFreq,
                          float highPassFreq, float fmDeemphasis) override;
  qmStatus Initiate(int device, int mode, int flag) override;
  qmStatus QueryTraceInfo(int device, int* traceSize, double* binSize, double* start) override;
  qmStatus FetchTrace(int device, int arraySize, double* min, double* max) override;
  qmStatus FetchAudio(int device, float* audio) override;
};
