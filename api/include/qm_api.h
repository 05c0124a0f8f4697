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

/*
 * Every call that takes a handle checks it first: a handle outside 0..7 or of a closed device answers
 * qmDeviceNotOpenErr. Then null output pointers answer qmNullPtrErr, then a device not running in the
 * mode the call serves answers qmDeviceNotConfiguredErr. A call that fails a check changes nothing.
 *
 * Threads: calls on different handles are independent. Calls on one handle must not overlap, with one
 * exception: qmAbort or qmCloseDevice from another thread ends a qmFetchAudio, qmFetchRaw or
 * qmFetchRawSweep that is waiting. qmOpenDevice, qmCloseDevice and qmSyncCPUtoGPS may be called from
 * any thread; the library serialises them.
 */

/* ---- Life cycle ---- */

/* Opens the first analyzer (of either model) that no handle of this process holds and writes its
 * handle, the lowest free one; writes -1 first. qmNullPtrErr, qmDeviceNotOpenErr (no free analyzer,
 * or eight handles open), qmNoError. */
QM_API qmStatus qmOpenDevice(int* device);
/* Stops whatever runs, releases the analyzer and frees the handle for reuse. qmDeviceNotOpenErr,
 * qmNoError. */
QM_API qmStatus qmCloseDevice(int device);

/* ---- Configuration: validated and kept; takes effect at the next qmInitiate ---- */

/* detector: qmMinMax or qmAverage; scale: qmLogScale, qmLinScale, qmLogFullScale, qmLinFullScale.
 * qmDeviceNotOpenErr, qmInvalidDetectorErr, qmInvalidScaleErr, qmNoError. */
QM_API qmStatus qmConfigureAcquisition(int device, int detector, int scale);
/* Centre and span in Hz. A span that is not a finite number is refused as qmInvalidSpanErr, and a
 * centre that is not one (a NaN too, which no range check would catch) as qmFrequencyRangeErr; the
 * span is checked first. A refused call changes nothing. qmDeviceNotOpenErr, qmInvalidSpanErr,
 * qmFrequencyRangeErr, qmNoError. */
QM_API qmStatus qmConfigureCenterSpan(int device, double center, double span);
/* Reference level in dBm (at most 20), attenuation in dB (at most 30) or -1 for automatic; neither
 * has a lower limit, but each must be a finite number: a NaN or infinite reference level is refused
 * as qmReferenceLevelErr, such an attenuation as qmInvalidAttenuationErr (the reference level is
 * checked first). A refused call changes nothing. qmDeviceNotOpenErr, qmReferenceLevelErr,
 * qmInvalidAttenuationErr, qmNoError. */
QM_API qmStatus qmConfigureLevel(int device, double refLevel, double attenuation);
/* Gain step, or -1 for automatic. qmDeviceNotOpenErr, qmInvalidGainErr, qmNoError. */
QM_API qmStatus qmConfigureGain(int device, int gain);
/* RBW and VBW in Hz, sweep time in s, rbwType qmNativeRbw or qmNonNativeRbw, rejection
 * qmNoSpurReject or qmSpurReject. An RBW or VBW that is not a finite number or lies outside
 * 0.301003456..10,100,000 Hz, or a VBW above the RBW, is refused as qmBandwidthErr. With qmNativeRbw
 * the RBW and the VBW are each taken here, without a warning, to the nearest native bandwidth, a
 * value midway to the wider one (2.02 bins of an FFT of 2^k points: 10,100,000, 5,050,000,
 * 2,525,000, 1,262,500, 631,250, 315,625 Hz, halving down to 19.26422119 Hz, then 4.816055298 Hz,
 * halving down to 0.301003456 Hz); every mode checks and uses that bandwidth, not the value
 * given. A non-native RBW is kept as given. A finite sweep time outside 0.00001..0.1 s is clamped to
 * that range without a warning; a NaN or infinite one is refused. A refused call changes nothing.
 * qmDeviceNotOpenErr, qmBandwidthErr, qmInvalidParameterErr (a sweep time that is not a number, or
 * another rejection value), qmInvalidBandwidthTypeErr, qmNoError. */
QM_API qmStatus qmConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime,
                                         int rbwType, int rejection);
/* qmNuttall, qmBlackman, qmHamming or qmFlatTop. qmDeviceNotOpenErr, qmInvalidWindowErr, qmNoError. */
QM_API qmStatus qmConfigureWindow(int device, int window);
/* Video processing units: qmLogUnits, qmVoltageUnits, qmPowerUnits or qmBypass. qmDeviceNotOpenErr,
 * qmInvalidProcUnitsErr, qmNoError. */
QM_API qmStatus qmConfigureProcUnits(int device, int units);
/* Zero-span trigger: type qmNoTrigger, qmVideoTrigger or qmExternalTrigger, edge qmRisingEdge or
 * qmFallingEdge, video level in dBm, time-out in s (clamped silently to 0.001..0.256, an infinite
 * one as well). A level that is not a finite number, or a time-out that is a NaN, is refused as
 * qmInvalidParameterErr. Read by the next zero-span qmInitiate. A refused call changes nothing.
 * qmDeviceNotOpenErr, qmInvalidParameterErr (another type or edge, or a value above), qmNoError. */
QM_API qmStatus qmConfigureTrigger(int device, int type, int edge, double level, double timeout);
/* Time gate, all in s: any finite delay; 0 <= length <= timeout <= 3.0. A delay, length or time-out
 * that is a NaN or infinite is refused. Read by the next time-gate qmInitiate. A refused call changes
 * nothing. qmDeviceNotOpenErr, qmInvalidParameterErr, qmNoError. */
QM_API qmStatus qmConfigureTimeGate(int device, double delay, double length, double timeout);
/* Raw sweep of `steps` 20 MHz steps from startMHz - 10 MHz, packetsPerStep packets each: startMHz a
 * multiple of 20 from 20 on, packetsPerStep * steps a multiple of 16, startMHz + 20 * steps <= 6000,
 * flags 0. Read by the next qmInitiate in qmRawSweep or qmRawSweepLoop. qmDeviceNotOpenErr,
 * qmInvalidParameterErr, qmNoError. */
QM_API qmStatus qmConfigureRawSweep(int device, int startMHz, int packetsPerStep, int steps, int flags);
/* The IO byte port1 | port2, normally one qmPortOne* mask and one qmPortTwo* mask, sent at once; only
 * while the device is idle. Bits 0 and 1 are refused: the analyzer reads them as a stop with every
 * stream start. qmDeviceNotOpenErr, qmDeviceNotIdleErr, qmInvalidParameterErr (a value above 255, or
 * bit 0 or 1 set), qmNoError. */
QM_API qmStatus qmConfigureIO(int device, unsigned int port1, unsigned int port2);
/* Audio demodulation: modulation qmDemodAM..qmDemodCW, centre frequency, IF bandwidth and the
 * low-pass and high-pass corners in Hz, FM de-emphasis in microseconds. Takes effect at once while
 * audio runs; the audio engine clamps out-of-range values. qmDeviceNotOpenErr, qmNoError. */
QM_API qmStatus qmConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth,
                                 float lowPassFreq, float highPassFreq, float fmDeemphasis);

/* ---- Start and stop ---- */

/* Applies the configuration and starts `mode` (qmSweeping..qmAudioDemod), aborting whatever ran;
 * flag: qmZeroSpanAmplitude or qmZeroSpanFrequency in qmZeroSpan, qmRaw20MHz or qmRaw7MHz in
 * qmRawStreaming, ignored otherwise. The QM90 has no qmTimeGate, qmRawSweep, qmRawSweepLoop or
 * qmAudioDemod: it answers qmInvalidModeErr for them and is left idle.
 * A trace has at least one point: an RBW so wide for the span that no point would be left is
 * refused. In qmSweeping that is a span under half an FFT bin (a native RBW's bin is the RBW / 2.02):
 * qmBandwidthErr; a span under one and a half bins gives one point, the bin nearest the centre
 * (see qmQueryTraceInfo). qmRealTime and qmTimeGate take a span of 200 kHz to 20 MHz and keep as
 * many whole FFT bins as the span holds, centred on the bin at the centre (see qmQueryTraceInfo), so
 * an RBW whose bins are wider than the span (a native 631,250 Hz RBW below a 312.5 kHz span) is
 * refused like an RBW out of range. qmRealTime takes an RBW of 2,465 to 631,250 Hz, the one
 * qmConfigureSweepCoupling kept, and runs at the FFT of its nearest native bandwidth whatever the
 * type: so a native RBW from about 1,849.37 Hz up to (not including) 946,875 Hz, which that call took
 * to a native bandwidth of 2,465.820313 to 631,250 Hz, runs, while a non-native one must itself lie
 * in the range. The QM40 answers qmInvalidParameterErr for its span and RBW limits, the QM90
 * qmInvalidSpanErr and qmBandwidthErr, and the QM90 answers qmAdjustedParameterWarn when it raised a
 * sweep time below 1 ms to 1 ms (the QM40 raises it without a word). qmTimeGate answers
 * qmInvalidParameterErr for a span out of range, an RBW too wide for the span and a gate shorter than
 * the FFT needs.
 * qmDeviceNotOpenErr, qmInvalidDeviceErr (no calibration, or the analyzer did not take the command),
 * qmInvalidModeErr (a mode outside qmSweeping..qmAudioDemod, or one the model has not),
 * qmAllocationLimitErr, qmInvalidParameterErr, qmInvalidSpanErr, qmBandwidthErr, qmGainCannotBeAutoErr,
 * qmAdjustedParameterWarn, qmNoError. */
QM_API qmStatus qmInitiate(int device, int mode, int flag);
/* Stops the running mode; the device becomes idle. qmDeviceNotOpenErr, qmDeviceNotConfiguredErr
 * (already idle), qmNoError. */
QM_API qmStatus qmAbort(int device);
/* Sends the analyzer's preset command; only while the device is idle. qmDeviceNotOpenErr,
 * qmDeviceNotIdleErr (a mode runs), qmInvalidDeviceErr (the analyzer did not take the command),
 * qmNoError. */
QM_API qmStatus qmPreset(int device);
/* Stops whatever runs and measures the analyzer's IF response, which then corrects every trace.
 * qmDeviceNotOpenErr, qmInvalidDeviceErr (the analyzer did not answer), qmPacketFramingErr (the
 * measurement lost packets and is not used), qmNoError. */
QM_API qmStatus qmSelfCal(int device);

/* ---- Trace modes (qmSweeping, qmRealTime, qmZeroSpan, qmTimeGate) and audio ---- */

/* The trace length in points (at least one), the bin size (Hz; s per point in zero span) and the
 * frequency (Hz) the first point measures, of the running mode. In qmSweeping the points lie on the
 * sweep's grid of FFT bins from the one nearest the span's start (within half a bin of it); a
 * one-point trace stands for the whole span and is the bin nearest the centre instead, so a tone at
 * the centre reads its level there. In qmRealTime and qmTimeGate the points are the FFT bins around
 * the one at the centre (within half a bin of it, as the bins cannot follow a centre off the tuning
 * grid exactly): an odd-length trace has that bin in its middle, an even-length one as point
 * traceSize / 2, and a one-point trace is that bin. Every point therefore lies inside the span or
 * within half a bin below its start, and the first point from half a bin below the span's start to
 * one and a half bins above it. A tone peaks in the point whose frequency is within half a bin of
 * it; in qmTimeGate with qmNonNativeRbw the RBW filter's top is flat over about three points (within
 * 0.03 dB), so there the peak may be in either neighbour of that point.
 * qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr, qmNoError. */
QM_API qmStatus qmQueryTraceInfo(int device, int* traceSize, double* binSize, double* start);
/* One trace into min and max, each of arraySize points, at least the qmQueryTraceInfo length, in the
 * configured scale. Acquires a new trace, or in qmRealTime takes the next accumulated one. When both
 * an ADC overflow and lost packets are pending, the overflow is answered first and the lost packets by
 * the next fetch. qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr, qmBufferTooSmallErr
 * (arraySize below the trace length), qmInvalidDeviceErr (the analyzer stopped delivering),
 * qmAdcOverflowWarn, qmPacketFramingErr (packets of the trace were lost), qmNoError. */
QM_API qmStatus qmFetchTrace(int device, int arraySize, double* min, double* max);
/* Waits for the next block of 4,096 audio samples at 32 kS/s (qmAudioDemod). Only the newest block is
 * kept: a caller that fetches less often than every 128 ms gets it at once, with qmNoError, and the
 * blocks made meanwhile are skipped without a word. Skipped blocks are not lost input: every sample
 * was demodulated, and the block returned continues the one the library made before it.
 * qmPacketFramingErr is the only sign of lost input (samples lost on the way from the analyzer, or
 * dropped inside the library when it fell behind the stream) before or inside the block returned: it
 * is delivered, but does not continue the block made before it; the next whole block answers
 * qmNoError. A caller that needs every block fetches at least every 128 ms. qmDeviceNotOpenErr,
 * qmNullPtrErr, qmDeviceNotConfiguredErr (no audio runs, or the analyzer stopped delivering),
 * qmPacketFramingErr, qmNoError. */
QM_API qmStatus qmFetchAudio(int device, float* audio);

/* ---- Raw streaming (qmRawStreaming) ---- */

/* The streaming centre frequency, Hz. qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr,
 * qmNoError. */
QM_API qmStatus qmQueryStreamingCenter(int device, double* center);
/* Waits for the next block of 299,008 samples; triggers (17 or 68 ints, may be null) receives the
 * block's trigger positions, 0 after the last (a trigger at sample 0 ends the list as well).
 * qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr, qmAdcOverflowWarn (answered before lost
 * packets, which the next fetch reports), qmPacketFramingErr, qmNoError. */
QM_API qmStatus qmFetchRaw(int device, float* buffer, int* triggers);
/* The amplitude corrections of the stream: 2,048 floats, their index and start frequency (Hz).
 * qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr, qmNoError. */
QM_API qmStatus qmFetchRawCorrections(int device, float* corrections, int* index, double* startFreq);
/* The time stamp (s and ns) of the block qmFetchRaw returned last. qmDeviceNotOpenErr, qmNullPtrErr,
 * qmDeviceNotConfiguredErr, qmNoError. */
QM_API qmStatus qmQueryTimestamp(int device, int* seconds, int* nanoseconds);

/* ---- Raw sweeps (qmRawSweep, qmRawSweepLoop) ---- */

/* Waits for one raw sweep of packetsPerStep * steps / 16 blocks of 299,008 samples (qmRawSweep).
 * qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr, qmInvalidDeviceErr (the analyzer did not
 * deliver the sweep), qmPacketFramingErr, qmNoError. */
QM_API qmStatus qmFetchRawSweep(int device, short* buffer);
/* Starts endless raw sweeps into the caller's ring of bufferSamples samples, a whole number of
 * 299,008-sample blocks; the library advances *position and counts *passes while it writes
 * (qmRawSweepLoop). qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotConfiguredErr,
 * qmBufferTooSmallErr, qmInvalidParameterErr, qmAlreadyStreamingErr, qmInvalidDeviceErr (the analyzer
 * did not take the command), qmPacketFramingErr, qmNoError. */
QM_API qmStatus qmStartRawSweepLoop(int device, short* buffer, int bufferSamples, int* position,
                                    int* passes);

/* ---- Diagnostics, identity and text ---- */

/* The last values the analyzer reported (0 before any data): temperature in degrees C, two
 * diagnostic values, USB voltage in V and current; null outputs are skipped. qmDeviceNotOpenErr,
 * qmNoError. */
QM_API qmStatus qmQueryDiagnostics(int device, float* temperature, float* diagnostic1,
                                   float* diagnostic2, float* usbVoltage, float* usbCurrent);
/* qmDeviceQM40 or qmDeviceQM90. qmDeviceNotOpenErr, qmNullPtrErr, qmNoError. */
QM_API qmStatus qmGetDeviceType(int device, int* type);
/* The serial number from the analyzer's calibration, 0 when none was read. qmDeviceNotOpenErr,
 * qmNullPtrErr, qmNoError. */
QM_API qmStatus qmGetSerialNumber(int device, int* serial);
/* The text of a status ("Unknown Error" for any other value); constant, owned by the library. */
QM_API const char* qmGetErrorString(int status);
/* Measures the system clock against the GPS receiver on a serial port and gives every open device
 * that offset for its raw time stamps. The time is read from the first "$GPRMC" sentence whose
 * checksum, when it carries one, agrees (a corrupted sentence would set a wrong time); its validity
 * flag is not examined. qmGpsErr, qmDeviceNotOpenErr (no device open), qmNoError. */
QM_API qmStatus qmSyncCPUtoGPS(int comPort, int baudRate);

#ifdef __cplusplus
} /* extern "C" */

/* ---- Flash and offsets: exported with C++ linkage ---- */

/* Writes one 256-byte page, 0..4095, of the analyzer's flash (a higher page writes nothing); only
 * while the device is idle. qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotIdleErr (a mode runs),
 * qmInvalidDeviceErr (the analyzer did not take the command), qmNoError. */
QM_API qmStatus qmWriteFlash(int device, int page, unsigned char* data);
/* Reads one 65,536-byte page, 0..15, of the analyzer's flash (a higher page reads nothing); only while
 * the device is idle. qmDeviceNotOpenErr, qmNullPtrErr, qmDeviceNotIdleErr (a mode runs),
 * qmInvalidDeviceErr (no complete reply came; data is left alone), qmNoError. */
QM_API qmStatus qmReadFlash(int device, int page, unsigned char* data);
/* Erases the analyzer's flash and waits a second for it; only while the device is idle.
 * qmDeviceNotOpenErr, qmDeviceNotIdleErr (a mode runs), qmInvalidDeviceErr (the analyzer did not take
 * the command), qmNoError. */
QM_API qmStatus qmClearFlash(int device);
/* The FPGA id of the last data packet, 0 before any data. qmDeviceNotOpenErr, qmNullPtrErr,
 * qmNoError. */
QM_API qmStatus qmGetFPGAid(int device, unsigned int* id);
/* IF and frequency offsets in Hz for the sweep plan; an invalid handle is ignored. */
QM_API void qmSetIFOffset(int device, double ifOffset, double frequencyOffset);
#endif

#endif /* QM_API_H */
