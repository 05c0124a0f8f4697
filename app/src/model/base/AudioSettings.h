#pragma once

#include "qm_api.h"

// The audio player's demodulation set-up, kept by the document and saved with presets.
struct AudioSettings {
  int mode = qmDemodFM;
  double ifBandwidth = 120000;  // Hz
  double lowPass = 8000;        // Hz
  double highPass = 20;         // Hz
  double deemphasis = 75;       // microseconds
};
