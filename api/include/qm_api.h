/*
 * qm_api: device API of the QM40 and QM90 USB real-time spectrum analyzers.
 *
 * Every call answers a qmStatus: negative values are errors, 0 is success,
 * positive values are warnings. A device handle is the integer 0..7 that
 * qmOpenDevice writes; every other call takes it first.
 *
 * Units: frequencies and bandwidths in hertz, levels in dBm, attenuation in dB,
 * times in seconds, unless a parameter says otherwise.
 */
#ifndef QM_API_H
#define QM_API_H

#if defined(QM_API_BUILDING)
#define QM_API __attribute__((visibility("default")))
#else
#define QM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qmStatus {
  qmInvalidModeErr = -112,
  qmReferenceLevelErr = -111,
  qmInvalidProcUnitsErr = -110,
  qmInvalidWindowErr = -109,
  qmInvalidBandwidthTypeErr = -108,
  qmInvalidSweepTimeErr = -107,
  qmBandwidthErr = -106,
  qmInvalidGainErr = -105,
  qmInvalidAttenuationErr = -104,
  qmFrequencyRangeErr = -103,
  qmInvalidSpanErr = -102,
  qmInvalidScaleErr = -101,
  qmInvalidDetectorErr = -100,

  qmPacketFramingErr = -13,
  qmGpsErr = -12,
  qmGainCannotBeAutoErr = -11,
  qmDeviceNotIdleErr = -10,
  qmInvalidDeviceErr = -9,
  qmBufferTooSmallErr = -8,
  qmNullPtrErr = -7,
  qmAllocationLimitErr = -6,
  qmAlreadyStreamingErr = -5,
  qmInvalidParameterErr = -4,
  qmDeviceNotConfiguredErr = -3,
  qmDeviceNotStreamingErr = -2,
  qmDeviceNotOpenErr = -1,

  qmNoError = 0,

  qmAdjustedParameterWarn = 1,
  qmConfigBandwidthWarn = 2,
  qmAdcOverflowWarn = 3,
  qmNoTriggerFoundWarn = 4
} qmStatus;

/* Acquisition modes of qmInitiate; qmIdle is a device state only. */
enum {
  qmIdle = -1,
  qmSweeping = 0,
  qmRealTime = 1,
  qmZeroSpan = 2,
  qmTimeGate = 3,
  qmRawStreaming = 4,
  qmRawSweep = 5,
  qmRawSweepLoop = 6,
  qmAudioDemod = 7
};

/* Initiate flags: zero span selects frequency with exactly 1; raw streaming selects 7 MHz with any
 * non-zero value. */
enum { qmZeroSpanAmplitude = 0, qmZeroSpanFrequency = 1 };
enum { qmRaw20MHz = 0, qmRaw7MHz = 1 };

enum { qmMinMax = 0, qmAverage = 1 };
enum { qmLogScale = 0, qmLinScale = 1, qmLogFullScale = 2, qmLinFullScale = 3 };
enum { qmNativeRbw = 0, qmNonNativeRbw = 1 };
enum { qmNoSpurReject = 0, qmSpurReject = 1 };
enum { qmNuttall = 0, qmBlackman = 1, qmHamming = 2, qmFlatTop = 3 };
enum { qmLogUnits = 0, qmVoltageUnits = 1, qmPowerUnits = 2, qmBypass = 3 };
enum { qmNoTrigger = 0, qmVideoTrigger = 1, qmExternalTrigger = 2 };
enum { qmRisingEdge = 0, qmFallingEdge = 1 };
enum { qmDemodAM = 0, qmDemodFM = 1, qmDemodUSB = 2, qmDemodLSB = 3, qmDemodCW = 4 };
enum { qmDeviceQM40 = 1, qmDeviceQM90 = 2 };

/* IO masks, ORed into the one IO byte the device receives. */
enum { qmPortOneIntRef = 0x00, qmPortOneExtRefSine = 0x08, qmPortOneExtRefCmosTtl = 0x0C };
enum { qmPortTwoOff = 0x00, qmPortTwoTrigInRising = 0x40, qmPortTwoTrigInFalling = 0x60 };

/* Life cycle */
QM_API qmStatus qmOpenDevice(int* device);
QM_API qmStatus qmCloseDevice(int device);

/* Configuration, validated and stored; takes effect at the next qmInitiate */
QM_API qmStatus qmConfigureAcquisition(int device, int detector, int scale);
QM_API qmStatus qmConfigureCenterSpan(int device, double center, double span);
QM_API qmStatus qmConfigureLevel(int device, double refLevel, double attenuation);
QM_API qmStatus qmConfigureGain(int device, int gain);
QM_API qmStatus qmConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime,
                                         int rbwType, int rejection);
QM_API qmStatus qmConfigureWindow(int device, int window);
QM_API qmStatus qmConfigureProcUnits(int device, int units);
QM_API qmStatus qmConfigureTrigger(int device, int type, int edge, double level, double timeout);
QM_API qmStatus qmConfigureTimeGate(int device, double delay, double length, double timeout);
QM_API qmStatus qmConfigureRawSweep(int device, int startMHz, int packetsPerStep, int steps, int flags);
QM_API qmStatus qmConfigureIO(int device, unsigned int port1, unsigned int port2);
/* fmDeemphasis in microseconds */
QM_API qmStatus qmConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth,
                                 float lowPassFreq, float highPassFreq, float fmDeemphasis);

/* Start and stop */
QM_API qmStatus qmInitiate(int device, int mode, int flag);
QM_API qmStatus qmAbort(int device);
QM_API qmStatus qmPreset(int device);
QM_API qmStatus qmSelfCal(int device);

/* Trace modes and audio */
QM_API qmStatus qmQueryTraceInfo(int device, int* traceSize, double* binSize, double* start);
QM_API qmStatus qmFetchTrace(int device, int arraySize, double* min, double* max);
QM_API qmStatus qmFetchAudio(int device, float* audio); /* 4,096 samples at 32 kS/s */

/* Raw streaming */
QM_API qmStatus qmQueryStreamingCenter(int device, double* center);
QM_API qmStatus qmFetchRaw(int device, float* buffer, int* triggers);
QM_API qmStatus qmFetchRawCorrections(int device, float* corrections, int* index, double* startFreq);
QM_API qmStatus qmQueryTimestamp(int device, int* seconds, int* nanoseconds);

/* Raw sweeps */
QM_API qmStatus qmFetchRawSweep(int device, short* buffer);
QM_API qmStatus qmStartRawSweepLoop(int device, short* buffer, int bufferSamples, int* position,
                                    int* passes);

/* Diagnostics, identity and text */
QM_API qmStatus qmQueryDiagnostics(int device, float* temperature, float* diagnostic1,
                                   float* diagnostic2, float* usbVoltage, float* usbCurrent);
QM_API qmStatus qmGetDeviceType(int device, int* type);
QM_API qmStatus qmGetSerialNumber(int device, int* serial);
QM_API const char* qmGetErrorString(int status);
QM_API qmStatus qmSyncCPUtoGPS(int comPort, int baudRate);

#ifdef __cplusplus
} /* extern "C" */

/* Flash and IF offsets: exported with C++ linkage. */
QM_API qmStatus qmWriteFlash(int device, int page, unsigned char* data);
QM_API qmStatus qmReadFlash(int device, int page, unsigned char* data);
QM_API qmStatus qmClearFlash(int device);
QM_API qmStatus qmGetFPGAid(int device, unsigned int* id);
QM_API void qmSetIFOffset(int device, double ifOffset, double frequencyOffset);
#endif

#endif /* QM_API_H */
