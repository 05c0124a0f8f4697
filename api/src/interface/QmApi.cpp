// The exported functions. Every call with a handle checks, in this order and stopping at the first
// failure: the handle (qmDeviceNotOpenErr), the output pointers (qmNullPtrErr), the device's mode
// (qmDeviceNotConfiguredErr); a failing check changes nothing. Each call works on its own copy of the
// handle's table entries, so a close on another thread never frees an object under it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "device/Device.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "settings/GateSettings.h"
#include "settings/RawSweepConfig.h"
#include "settings/Settings.h"
#include "settings/TriggerSettings.h"

namespace {

using qm::Device;
using qm::Devices;
using qm::PendingSettings;
using qm::Settings;

bool InTraceMode(int mode) {
  return mode >= qmSweeping && mode <= qmTimeGate;
}

// Closes what the caller left open, so that no USB or engine thread outlives the process's objects.
void CloseAllAtExit() {
  std::lock_guard lock(qm::OpenCloseMutex());
  for (int i = 0; i < qm::DeviceTable::kSize; ++i) {
    PendingSettings().Take(i);
    if (std::shared_ptr<Device> device = Devices().Take(i)) device->Close();
  }
}

}  // namespace

extern "C" {

qmStatus qmOpenDevice(int* device) {
  if (device == nullptr) return qmNullPtrErr;
  *device = -1;
  std::lock_guard lock(qm::OpenCloseMutex());
  const int index = Devices().FirstFree();
  if (index < 0) return qmDeviceNotOpenErr;
  qm::OpenedDevice opened = qm::OpenFirstFreeAnalyzer();
  if (!opened.device || !opened.settings) return qmDeviceNotOpenErr;
  static const bool atExitRegistered = (std::atexit(CloseAllAtExit) == 0);
  (void)atExitRegistered;
  PendingSettings().Put(index, std::move(opened.settings));
  Devices().Put(index, std::move(opened.device));
  *device = index;
  return qmNoError;
}

qmStatus qmCloseDevice(int device) {
  std::lock_guard lock(qm::OpenCloseMutex());
  std::shared_ptr<Device> entry = Devices().Take(device);
  if (!entry) return qmDeviceNotOpenErr;
  PendingSettings().Take(device);
  // Close releases the engine, which wakes a fetch still waiting on another thread; that call holds
  // its own copy of the device, so the object itself goes only when the last call has left.
  entry->Close();
  return qmNoError;
}

// ---- Configuration into the pending settings ----

#define QM_WITH_PENDING_SETTINGS(handle, call)                         \
  do {                                                                 \
    if (!Devices().Get(handle)) return qmDeviceNotOpenErr;             \
    std::shared_ptr<Settings> pending = PendingSettings().Get(handle); \
    if (!pending) return qmDeviceNotOpenErr;                           \
    return pending->call;                                              \
  } while (0)

qmStatus qmConfigureAcquisition(int device, int detector, int scale) {
  QM_WITH_PENDING_SETTINGS(device, SetAcquisition(detector, scale));
}

qmStatus qmConfigureCenterSpan(int device, double center, double span) {
  QM_WITH_PENDING_SETTINGS(device, SetCenterSpan(center, span));
}

qmStatus qmConfigureLevel(int device, double refLevel, double attenuation) {
  QM_WITH_PENDING_SETTINGS(device, SetLevel(refLevel, attenuation));
}

qmStatus qmConfigureGain(int device, int gain) {
  QM_WITH_PENDING_SETTINGS(device, SetGain(gain));
}

qmStatus qmConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime, int rbwType,
                                  int rejection) {
  QM_WITH_PENDING_SETTINGS(device, SetSweepCoupling(rbw, vbw, sweepTime, rbwType, rejection));
}

qmStatus qmConfigureWindow(int device, int window) {
  QM_WITH_PENDING_SETTINGS(device, SetWindow(window));
}

qmStatus qmConfigureProcUnits(int device, int units) {
  QM_WITH_PENDING_SETTINGS(device, SetProcUnits(units));
}

#undef QM_WITH_PENDING_SETTINGS

// ---- Configuration into the device ----

qmStatus qmConfigureTrigger(int device, int type, int edge, double level, double timeout) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  qm::TriggerSettings trigger;
  if (const qmStatus status = trigger.Set(type, edge, level, timeout); status != qmNoError) return status;
  dev->SetTrigger(trigger);
  return qmNoError;
}

qmStatus qmConfigureTimeGate(int device, double delay, double length, double timeout) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  qm::GateSettings gate;
  if (const qmStatus status = gate.Set(delay, length, timeout); status != qmNoError) return status;
  dev->SetGate(gate);
  return qmNoError;
}

qmStatus qmConfigureRawSweep(int device, int startMHz, int packetsPerStep, int steps, int flags) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  std::shared_ptr<Settings> pending = PendingSettings().Get(device);
  if (!pending) return qmDeviceNotOpenErr;
  qm::RawSweepConfig config;
  double startHz = 0.0;
  double stopHz = 0.0;
  if (const qmStatus status = config.Set(startMHz, packetsPerStep, steps, flags, startHz, stopHz);
      status != qmNoError) {
    return status;
  }
  pending->start = startHz;
  pending->stop = stopHz;
  pending->center = config.centre;
  dev->SetRawSweep(config);
  return qmNoError;
}

qmStatus qmConfigureIO(int device, unsigned int port1, unsigned int port2) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (!dev->IsIdle()) return qmDeviceNotIdleErr;
  if (port1 >= 256 || port2 >= 256) return qmInvalidParameterErr;
  // The IO byte (port1 OR port2) is ORed into the step record's control byte, whose bits 0 and 1
  // are the stop and the command kind: with either set, every stream start would become a stop that
  // leaves a fetch waiting for ever. Refused rather than masked, so the caller hears
  // that the analyzer does not take it; every other bit goes to the device as the caller set it.
  if (((port1 | port2) & (qm::kControlStopBit | qm::kControlKindBit)) != 0) return qmInvalidParameterErr;
  dev->ConfigureIO(port1, port2, false);
  return qmNoError;
}

qmStatus qmConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth, float lowPassFreq,
                          float highPassFreq, float fmDeemphasis) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  dev->SetDemod({.centerFreq = centerFreq,
                 .modulation = modulation,
                 .ifBandwidth = ifBandwidth,
                 .highPassFreq = highPassFreq,
                 .lowPassFreq = lowPassFreq,
                 .fmDeemphasis = fmDeemphasis});
  return qmNoError;
}

// ---- Start and stop ----

qmStatus qmInitiate(int device, int mode, int flag) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  std::shared_ptr<Settings> pending = PendingSettings().Get(device);
  if (!pending) return qmDeviceNotOpenErr;
  if (!dev->valid) return qmInvalidDeviceErr;
  return dev->Initiate(*pending, mode, flag);
}

qmStatus qmAbort(int device) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  return dev->Abort();
}

qmStatus qmPreset(int device) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  return dev->Preset();
}

qmStatus qmSelfCal(int device) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  return dev->SelfCal();
}

// ---- Trace modes and audio ----

qmStatus qmQueryTraceInfo(int device, int* traceSize, double* binSize, double* start) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (traceSize == nullptr || binSize == nullptr || start == nullptr) return qmNullPtrErr;
  if (!InTraceMode(dev->mode)) return qmDeviceNotConfiguredErr;
  *traceSize = dev->plan.traceLength;
  *binSize = dev->plan.binSize;
  *start = dev->plan.start;
  return qmNoError;
}

qmStatus qmFetchTrace(int device, int arraySize, double* min, double* max) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (min == nullptr || max == nullptr) return qmNullPtrErr;
  if (!InTraceMode(dev->mode)) return qmDeviceNotConfiguredErr;
  // In every mode, not only in real time: a short array would be overrun by the trace.
  if (arraySize < dev->plan.traceLength) return qmBufferTooSmallErr;
  return dev->FetchTrace(arraySize, min, max);
}

qmStatus qmFetchAudio(int device, float* audio) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (audio == nullptr) return qmNullPtrErr;
  if (dev->mode != qmAudioDemod) return qmDeviceNotConfiguredErr;
  return dev->FetchAudio(audio);
}

// ---- Raw streaming ----

qmStatus qmQueryStreamingCenter(int device, double* center) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (center == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawStreaming) return qmDeviceNotConfiguredErr;
  *center = dev->streamingCenter;
  return qmNoError;
}

qmStatus qmFetchRaw(int device, float* buffer, int* triggers) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (buffer == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawStreaming) return qmDeviceNotConfiguredErr;
  return dev->FetchRaw(buffer, triggers);
}

qmStatus qmFetchRawCorrections(int device, float* corrections, int* index, double* startFreq) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (corrections == nullptr || index == nullptr || startFreq == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawStreaming) return qmDeviceNotConfiguredErr;
  return dev->FetchRawCorrections(corrections, index, startFreq);
}

qmStatus qmQueryTimestamp(int device, int* seconds, int* nanoseconds) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (seconds == nullptr || nanoseconds == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawStreaming || !dev->CurrentEngine()) return qmDeviceNotConfiguredErr;
  return dev->QueryTimestamp(seconds, nanoseconds);
}

// ---- Raw sweeps ----

qmStatus qmFetchRawSweep(int device, short* buffer) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (buffer == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawSweep) return qmDeviceNotConfiguredErr;
  return dev->FetchRawSweep(buffer);
}

qmStatus qmStartRawSweepLoop(int device, short* buffer, int bufferSamples, int* position, int* passes) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (buffer == nullptr || position == nullptr || passes == nullptr) return qmNullPtrErr;
  if (dev->mode != qmRawSweepLoop) return qmDeviceNotConfiguredErr;
  // Each pair is copied whole before the wrap is tested: a ring that is not a whole number of pairs
  // would be written past its end.
  if (bufferSamples < qm::kPairSamples) return qmBufferTooSmallErr;
  if (bufferSamples % qm::kPairSamples != 0) return qmInvalidParameterErr;
  return dev->StartRawSweepLoop(buffer, bufferSamples, position, passes);
}

// ---- Diagnostics, identity and text ----

qmStatus qmQueryDiagnostics(int device, float* temperature, float* diagnostic1, float* diagnostic2,
                            float* usbVoltage, float* usbCurrent) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (temperature != nullptr) *temperature = dev->temperature;
  if (diagnostic1 != nullptr) *diagnostic1 = dev->diagnostic1;
  if (diagnostic2 != nullptr) *diagnostic2 = dev->diagnostic2;
  if (usbVoltage != nullptr) *usbVoltage = dev->usbVoltage;
  if (usbCurrent != nullptr) *usbCurrent = dev->usbCurrent;
  return qmNoError;
}

qmStatus qmGetDeviceType(int device, int* type) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (type == nullptr) return qmNullPtrErr;
  *type = qm::DeviceModel(*dev);
  return qmNoError;
}

qmStatus qmGetSerialNumber(int device, int* serial) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (serial == nullptr) return qmNullPtrErr;
  *serial = dev->serialNumber;
  return qmNoError;
}

qmStatus qmSyncCPUtoGPS(int comPort, int baudRate) {
  // The measurement takes seconds: opening and closing devices need not wait for it, only for the store.
  double offset = 0;
  const qmStatus measured = qm::MeasureGpsOffsetForSync(comPort, baudRate, offset);
  if (measured != qmNoError) return measured;
  std::lock_guard lock(qm::OpenCloseMutex());
  bool anyOpen = false;
  for (const std::shared_ptr<Device>& dev : Devices().All()) {
    if (!dev) continue;
    dev->gpsOffset = offset;
    anyOpen = true;
  }
  return anyOpen ? qmNoError : qmDeviceNotOpenErr;
}

}  // extern "C"

// ---- Flash and offsets (C++ linkage) ----

qmStatus qmWriteFlash(int device, int page, unsigned char* data) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (data == nullptr) return qmNullPtrErr;
  return dev->WriteFlashPage(static_cast<unsigned>(page), data);
}

qmStatus qmReadFlash(int device, int page, unsigned char* data) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (data == nullptr) return qmNullPtrErr;
  return dev->ReadFlashPage(static_cast<unsigned>(page), data);
}

qmStatus qmClearFlash(int device) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  return dev->ClearFlash();
}

qmStatus qmGetFPGAid(int device, unsigned int* id) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return qmDeviceNotOpenErr;
  if (id == nullptr) return qmNullPtrErr;
  *id = dev->fpgaId;
  return qmNoError;
}

void qmSetIFOffset(int device, double ifOffset, double frequencyOffset) {
  std::shared_ptr<Device> dev = Devices().Get(device);
  if (!dev) return;
  dev->plan.ifOffset = ifOffset;
  dev->plan.frequencyOffset = frequencyOffset;
}
