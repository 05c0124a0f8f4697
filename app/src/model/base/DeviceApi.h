/*
 * An abstract interface over the device library. Every member is pure virtual and answers a
 * qmStatus, and returns its values through pointer parameters. Every call except OpenDevice takes
 * the device handle that OpenDevice filled in.
 */
#pragma once
// The 23 calls of the device library that the program uses. The program talks to the library only
// through this interface, so that the document's device logic can be tested against a recording
// fake; production forwards every call to qm_api unchanged.

#include "qm_api.h"

class DeviceApi {
 public:
  virtual ~DeviceApi() = default;

  virtual qmStatus OpenDevice(int* device) = 0;
  virtual qmStatus CloseDevice(int device) = 0;
  virtual qmStatus GetDeviceType(int device, int* type) = 0;
  virtual qmStatus GetSerialNumber(int device, int* serial) = 0;
  virtual qmStatus QueryDiagnostics(int device, float* temperature, float* diagnostic1, float* diagnostic2,
                                    float* usbVoltage, float* usbCurrent) = 0;
  virtual qmStatus Preset(int device) = 0;
  virtual qmStatus SelfCal(int device) = 0;
  // The audio loop's Stop calls this from another thread to end a FetchAudio that is waiting.
  virtual qmStatus Abort(int device) = 0;
  virtual qmStatus ConfigureAcquisition(int device, int detector, int scale) = 0;
  virtual qmStatus ConfigureCenterSpan(int device, double center, double span) = 0;
  virtual qmStatus ConfigureLevel(int device, double refLevel, double attenuation) = 0;
  virtual qmStatus ConfigureGain(int device, int gain) = 0;
  virtual qmStatus ConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime, int rbwType,
                                          int rejection) = 0;
  virtual qmStatus ConfigureWindow(int device, int window) = 0;
  virtual qmStatus ConfigureProcUnits(int device, int units) = 0;
  virtual qmStatus ConfigureTrigger(int device, int type, int edge, double level, double timeout) = 0;
  virtual qmStatus ConfigureTimeGate(int device, double delay, double length, double timeout) = 0;
  virtual qmStatus ConfigureIO(int device, unsigned int port1, unsigned int port2) = 0;
  // The audio loop calls this before Initiate with qmAudioDemod, and again after each change of
  // the centre or of the settings.
  virtual qmStatus ConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth,
                                  float lowPassFreq, float highPassFreq, float fmDeemphasis) = 0;
  virtual qmStatus Initiate(int device, int mode, int flag) = 0;
  virtual qmStatus QueryTraceInfo(int device, int* traceSize, double* binSize, double* start) = 0;
  // The sweep loops pass kMaxTracePoints as arraySize, with two arrays at least that long. They
  // treat a status below zero as a failure and qmAdcOverflowWarn as an IF overload.
  virtual qmStatus FetchTrace(int device, int arraySize, double* min, double* max) = 0;
  // Fills one block of kAudioBlockSamples floats; the audio loop still plays a block that came
  // with qmPacketFramingErr.
  virtual qmStatus FetchAudio(int device, float* audio) = 0;
};
