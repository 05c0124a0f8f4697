#pragma once

#include <cstdint>

namespace qm {

// Audio demodulation settings as the caller last gave them (qmConfigureDemod); the audio engine
// clamps its own copy.
struct DemodSettings {
  double centerFreq = 0.0;    // Hz
  int32_t modulation = 0;     // qmDemodAM ... qmDemodCW
  float ifBandwidth = 0.0f;   // Hz
  float highPassFreq = 0.0f;  // Hz
  float lowPassFreq = 0.0f;   // Hz
  float fmDeemphasis = 0.0f;  // microseconds

  // Limits the filters to what the audio chain can run (a NaN becomes the lower end); CW becomes
  // LSB 520 Hz higher.
  void Clamp();
};

}  // namespace qm
