#pragma once

#include <cstdint>

#include "qm_api.h"

namespace qm {

// What qmConfigureRawSweep set. It is kept apart from the SweepPlan, which every other initiate
// rewrites, so that a raw sweep after another mode still sweeps as configured.
struct RawSweepConfig {
  bool configured = false;
  int32_t packetsPerStep = 0;
  int32_t stepCount = 0;
  double centre = 0.0;  // Hz, the plan's firstStep of a raw sweep

  // Takes a caller's raw sweep of `steps` 20 MHz steps from startMHz and gives the span it covers
  // (startHz, stopHz) for the pending settings. qmInvalidParameterErr, changing nothing, for a start
  // off the 20 MHz grid or below its first step, no packets or steps, more packets a step than a step
  // record holds, packets that do not fill whole pairs, flags, or a stop above 6 GHz.
  qmStatus Set(int startMHz, int packetsPerStep, int steps, int flags, double& startHz, double& stopHz);
};

}  // namespace qm
