/*
 * Implements each method of the device interface by passing its arguments unchanged to the qm_api
 * function of the same name with a qm prefix, and returning that function's qmStatus as it is. No
 * state is kept between calls. The device number that OpenDevice writes is the only link, and the
 * caller passes it back as the first argument of every later call. Values come back through the
 * caller's pointers, filled by qm_api itself.
 */
#include "ui/app/QmApiDevice.h"

// The only call that writes a device number; the caller keeps it for all other calls and finally
// hands it to CloseDevice.
qmStatus QmApiDevice::OpenDevice(int* device) {
  return qmOpenDevice(device);
}
qmStatus QmApiDevice::CloseDevice(int device) {
  return qmCloseDevice(device);
}
qmStatus QmApiDevice::GetDeviceType(int device, int* type) {
  return qmGetDeviceType(device, type);
}
qmStatus QmApiDevice::GetSerialNumber(int device, int* serial) {
  return qmGetSerialNumber(device, serial);
}
// All five readings come back in one call, each through its own pointer.
qmStatus QmApiDevice::QueryDiagnostics(int device, float* temperature, float* diagnostic1, float* diagnostic2,
                                       float* usbVoltage, float* usbCurrent) {
  return qmQueryDiagnostics(device, temperature, diagnostic1, diagnostic2, usbVoltage, usbCurrent);
}
qmStatus QmApiDevice::Preset(int device) {
  return qmPreset(device);
}
qmStatus QmApiDevice::SelfCal(int device) {
  return qmSelfCal(device);
}
qmStatus QmApiDevice::Abort(int device) {
  return qmAbort(device);
}
// detector and scale go through as plain ints; their meaning lies with qm_api, not with this
// class.
qmStatus QmApiDevice::ConfigureAcquisition(int device, int detector, int scale) {
  return qmConfigureAcquisition(device, detector, scale);
}
qmStatus QmApiDevice::ConfigureCenterSpan(int device, double center, double span) {
  return qmConfigureCenterSpan(device, center, span);
}
qmStatus QmApiDevice::ConfigureLevel(int device, double refLevel, double attenuation) {
  return qmConfigureLevel(device, refLevel, attenuation);
}
qmStatus QmApiDevice::ConfigureGain(int device, int gain) {
  return qmConfigureGain(device, gain);
}
qmStatus QmApiDevice::ConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime,
                                             int rbwType, int rejection) {
  return qmConfigureSweepCoupling(device, rbw, vbw, sweepTime, rbwType, rejection);
}
qmStatus QmApiDevice::ConfigureWindow(int device, int window) {
  return qmConfigureWindow(device, window);
}
qmStatus QmApiDevice::ConfigureProcUnits(int device, int units) {
  return qmConfigureProcUnits(device, units);
}
qmStatus QmApiDevice::ConfigureTrigger(int device, int type, int edge, double level, double timeout) {
  return qmConfigureTrigger(device, type, edge, level, timeout);
}
qmStatus QmApiDevice::ConfigureTimeGate(int device, double delay, double length, double timeout) {
  return qmConfigureTimeGate(device, delay, length, timeout);
}
qmStatus QmApiDevice::ConfigureIO(int device, unsigned int port1, unsigned int port2) {
  return qmConfigureIO(device, port1, port2);
}
// centerFreq stays double while the four other values are float, exactly as the interface declares
// them.
qmStatus QmApiDevice::ConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth,
                                     float lowPassFreq, float highPassFreq, float fmDeemphasis) {
  return qmConfigureDemod(device, modulation, centerFreq, ifBandwidth, lowPassFreq, highPassFreq,
                          fmDeemphasis);
}
// mode and flag are passed on unchanged; nothing here checks them.
qmStatus QmApiDevice::Initiate(int device, int mode, int flag) {
  return qmInitiate(device, mode, flag);
}
qmStatus QmApiDevice::QueryTraceInfo(int device, int* traceSize, double* binSize, double* start) {
  return qmQueryTraceInfo(device, traceSize, binSize, start);
}
// The two buffers and arraySize go through unchanged, so sizing min and max is left to the caller,
// for instance from the traceSize that QueryTraceInfo gives.
qmStatus QmApiDevice::FetchTrace(int device, int arraySize, double* min, double* max) {
  return qmFetchTrace(device, arraySize, min, max);
}
// The audio buffer is the caller's; this call takes no length.
qmStatus QmApiDevice::FetchAudio(int device, float* audio) {
  return qmFetchAudio(device, audio);
}
