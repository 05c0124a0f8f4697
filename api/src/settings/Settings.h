#pragma once

#include "qm_api.h"

namespace qm {

// The acquisition configuration of one device. Each open handle has a pending copy that the configure
// calls validate and write, and the device's own copy that an initiate overwrites with it; planners,
// corrections and engines read only the device copy. Validation happens here, once: every setter either
// stores all of its values or changes nothing.
class Settings {
 public:
  Settings() = default;
  Settings(const Settings&) = delete;
  virtual ~Settings() = default;

  // Defaults of a new handle.
  virtual qmStatus Preset();
  // The configuration the first model's IF self-calibration runs with.
  virtual qmStatus Reset();
  virtual qmStatus SetAcquisition(int detector, int scale);
  virtual qmStatus SetCenterSpan(double center, double span) = 0;
  virtual qmStatus SetLevel(double refLevel, double attenuation);
  virtual qmStatus SetGain(int gain) = 0;
  virtual qmStatus SetSweepCoupling(double rbw, double vbw, double sweepTime, int rbwType, int rejection);
  virtual qmStatus SetWindow(int window);
  virtual qmStatus SetProcUnits(int units);

  // Copies every field of the source; this object keeps its own model.
  void CopyFrom(const Settings& source);

  double start = 0;
  double stop = 0;
  double center = 0;
  double span = 0;
  double refLevel = 0;
  double attenuation = 0;  // dB; -1 automatic
  int gain = 0;            // index; -1 automatic
  double rbw = 0;
  double vbw = 0;
  double sweepTime = 0;  // s
  int rbwType = 0;
  bool spurReject = false;
  int window = 0;
  // For a non-native RBW: the low-pass cut-off of the window in FFT bins.
  double effectiveBandwidth = 0;
  int procUnits = 0;
  int detector = 0;
  bool logScale = false;
  bool fullScale = false;

 protected:
  // Only CopyFrom assigns, so that a copy never changes the model of the object.
  Settings& operator=(const Settings&) = default;

  qmStatus SetCenterSpanWithin(double center, double span, double maxStop);
  qmStatus SetGainWithin(int gain, int maxGain);
};

// First model: 9 kHz to 6.5 GHz, gain -1 (automatic) to 3.
class Settings40 : public Settings {
 public:
  static constexpr double kMaxFrequency = 6.5e9;
  static constexpr int kMaxGain = 3;

  Settings40() { Preset(); }
  qmStatus SetCenterSpan(double center, double span) override;
  qmStatus SetGain(int gain) override;
};

// Second model: 9 kHz to 12.4 GHz, gain -1 (automatic) to 4.
class Settings90 : public Settings {
 public:
  static constexpr double kMaxFrequency = 12.4e9;
  static constexpr int kMaxGain = 4;

  Settings90() { Preset(); }
  qmStatus SetCenterSpan(double center, double span) override;
  qmStatus SetGain(int gain) override;
};

}  // namespace qm
