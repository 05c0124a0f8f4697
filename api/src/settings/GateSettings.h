#pragma once

#include "qm_api.h"

namespace qm {

// What qmConfigureTimeGate set.
struct GateSettings {
  double delay = 0.0;    // s
  double length = 0.0;   // s
  double timeout = 0.0;  // s

  // Takes a caller's gate; qmInvalidParameterErr, changing nothing, for a negative length, a timeout
  // shorter than the length or above 3 s, or a value that is not a number (the gate times become
  // sample counts in the engine).
  qmStatus Set(double delay, double length, double timeout);
};

}  // namespace qm
