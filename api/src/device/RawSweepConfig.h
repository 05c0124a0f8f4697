#pragma once

#include <cstdint>

namespace qm {

// What qmConfigureRawSweep set. It is kept apart from the SweepPlan, which every other initiate
// rewrites, so that a raw sweep after another mode still sweeps as configured.
struct RawSweepConfig {
  bool configured = false;
  int32_t packetsPerStep = 0;
  int32_t stepCount = 0;
  double centre = 0.0;  // Hz, the plan's firstStep of a raw sweep
};

}  // namespace qm
