#pragma once

#include <cstdint>

#include "qm_api.h"

namespace qm {

// What qmConfigureTrigger set.
struct TriggerSettings {
  int32_t type = 0;      // qmNoTrigger ... qmExternalTrigger
  double timeout = 0.0;  // s, within what the engines wait for a trigger
  int32_t edge = 0;
  double level = 0.0;  // dBm

  // Takes a caller's trigger, clamping the timeout; qmInvalidParameterErr, changing nothing, for a
  // type or edge the analyzer has not, or a level or timeout that is not a number (either would pass
  // the clamp and reach the engine's sample arithmetic).
  qmStatus Set(int type, int edge, double level, double timeout);
};

}  // namespace qm
