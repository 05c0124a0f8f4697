/*
 * Holds the device's sweep settings behind setters that check every argument before writing any
 * field. A failing status therefore leaves the settings unchanged, and it reports the first error
 * in the order the checks run. Preset and Reset restore defaults. Settings40 and Settings90
 * forward to the shared range checks, passing the kMaxFrequency and kMaxGain named in their own
 * scope.
 */
#include "settings/Settings.h"

#include <cmath>

#include "dsp/NativeBandwidthTable.h"

namespace qm {

namespace {

constexpr double kMinSpan = 20.0;
constexpr double kMinFrequency = 9000.0;
constexpr double kMaxRefLevel = 20.0;
constexpr double kMaxAttenuation = 30.0;
constexpr double kMinSweepTime = 0.00001;
constexpr double kMaxSweepTime = 0.1;

}  // namespace

qmStatus Settings::Preset() {
  start = 890e6;
  stop = 910e6;
  center = 900e6;
  span = 20e6;
  refLevel = 0;
  // Gain -1 is the lowest value that SetGainWithin accepts.
  attenuation = -1;
  gain = -1;
  rbw = 10000;
  vbw = 10000;
  sweepTime = 0.001;
  rbwType = qmNativeRbw;
  spurReject = false;
  window = qmNuttall;
  effectiveBandwidth = 0;
  procUnits = qmPowerUnits;
  detector = qmMinMax;
  logScale = true;
  fullScale = false;
  return qmNoError;
}

qmStatus Settings::Reset() {
  Preset();
  attenuation = 0;
  procUnits = qmLogUnits;
  return qmNoError;
}

qmStatus Settings::SetAcquisition(int newDetector, int scale) {
  if (newDetector != qmMinMax && newDetector != qmAverage) return qmInvalidDetectorErr;
  if (scale < qmLogScale || scale > qmLinFullScale) return qmInvalidScaleErr;
  detector = newDetector;
  // A scale inside the checked range that matches neither pair clears the corresponding flag.
  logScale = scale == qmLogScale || scale == qmLogFullScale;
  fullScale = scale == qmLogFullScale || scale == qmLinFullScale;
  return qmNoError;
}

// Non-finite values are refused: they would pass every comparison below and later become integer
// conversions in the planners.
qmStatus Settings::SetCenterSpanWithin(double newCenter, double newSpan, double maxStop) {
  // The span is checked first, so a call with both a bad span and a bad centre reports
  // qmInvalidSpanErr.
  if (!std::isfinite(newSpan) || newSpan < kMinSpan) return qmInvalidSpanErr;
  if (!std::isfinite(newCenter)) return qmFrequencyRangeErr;
  // For example, centre 900 MHz with span 20 MHz gives start 890 MHz and stop 910 MHz. Centre 15
  // kHz with span 20 kHz gives start 5 kHz, which is below 9 kHz and is refused.
  const double newStart = newCenter - newSpan / 2;
  const double newStop = newCenter + newSpan / 2;
  if (newStart < kMinFrequency || newStop > maxStop) return qmFrequencyRangeErr;
  center = newCenter;
  span = newSpan;
  start = newStart;
  stop = newStop;
  return qmNoError;
}

qmStatus Settings::SetLevel(double newRefLevel, double newAttenuation) {
  // Only upper bounds are checked, so any finite negative reference level or attenuation is
  // accepted.
  if (!std::isfinite(newRefLevel) || newRefLevel > kMaxRefLevel) return qmReferenceLevelErr;
  if (!std::isfinite(newAttenuation) || newAttenuation > kMaxAttenuation) return qmInvalidAttenuationErr;
  refLevel = newRefLevel;
  attenuation = newAttenuation;
  return qmNoError;
}

qmStatus Settings::SetGainWithin(int newGain, int maxGain) {
  // The range is inclusive at both ends, from -1 up to maxGain.
  if (newGain < -1 || newGain > maxGain) return qmInvalidGainErr;
  gain = newGain;
  return qmNoError;
}

qmStatus Settings::SetSweepCoupling(double newRbw, double newVbw, double newSweepTime, int newRbwType,
                                    int rejection) {
  if (!std::isfinite(newRbw) || newRbw < kMinNativeRbw || newRbw > kMaxNativeRbw) return qmBandwidthErr;
  // The VBW is compared with the requested RBW before either is snapped to a native table entry.
  if (!std::isfinite(newVbw) || newVbw < kMinNativeRbw || newVbw > newRbw) return qmBandwidthErr;
  // An out-of-range sweep time is clamped without a warning; only a non-number is refused.
  if (!std::isfinite(newSweepTime)) return qmInvalidParameterErr;
  // A sweep time of 5 s becomes 0.1 s and one of 1 µs becomes 10 µs. The clamped value is written
  // only after the rejection and RBW-type checks pass.
  const double clampedSweepTime = std::fmin(std::fmax(newSweepTime, kMinSweepTime), kMaxSweepTime);
  if (rejection != qmNoSpurReject && rejection != qmSpurReject) return qmInvalidParameterErr;
  if (newRbwType != qmNativeRbw && newRbwType != qmNonNativeRbw) return qmInvalidBandwidthTypeErr;

  rbwType = newRbwType;
  // The non-native path keeps the requested bandwidths and stores the FFT's effective bandwidth.
  // The native path replaces each bandwidth with its table row's rbw and leaves effectiveBandwidth
  // unchanged.
  if (newRbwType == qmNonNativeRbw) {
    rbw = newRbw;
    vbw = newVbw;
    effectiveBandwidth = FftSizeForBandwidth(newRbw).effectiveBandwidth;
  } else {
    rbw = NativeBandwidthTable[FindNativeBandwidth(newRbw)].rbw;
    vbw = NativeBandwidthTable[FindNativeBandwidth(newVbw)].rbw;
  }
  sweepTime = clampedSweepTime;
  spurReject = rejection == qmSpurReject;
  return qmNoError;
}

qmStatus Settings::SetWindow(int newWindow) {
  if (newWindow < qmNuttall || newWindow > qmFlatTop) return qmInvalidWindowErr;
  window = newWindow;
  return qmNoError;
}

qmStatus Settings::SetProcUnits(int units) {
  if (units < qmLogUnits || units > qmBypass) return qmInvalidProcUnitsErr;
  procUnits = units;
  return qmNoError;
}

void Settings::CopyFrom(const Settings& source) {
  *this = source;
}

qmStatus Settings40::SetCenterSpan(double newCenter, double newSpan) {
  return SetCenterSpanWithin(newCenter, newSpan, kMaxFrequency);
}

qmStatus Settings40::SetGain(int newGain) {
  return SetGainWithin(newGain, kMaxGain);
}

qmStatus Settings90::SetCenterSpan(double newCenter, double newSpan) {
  return SetCenterSpanWithin(newCenter, newSpan, kMaxFrequency);
}

qmStatus Settings90::SetGain(int newGain) {
  return SetGainWithin(newGain, kMaxGain);
}

}  // namespace qm
