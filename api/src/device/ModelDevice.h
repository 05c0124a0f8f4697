#pragma once

#include <memory>

#include "device/Device.h"
#include "plan/ModelDescription.h"

namespace qm {

struct PlanTarget;
struct StepCommandContext;

// What both analyzer models do alike: swept analysis, real time, zero span and raw streaming, the
// sweep and single-frequency commands and the stop of a stream. The models derive from it with
// their description and add their own life cycle and the modes only one of them has.
class ModelDevice : public Device {
 public:
  ModelDevice(std::unique_ptr<UsbLink> link, const ModelDescription& description);

  qmStatus InitiateSweep() override;
  // qmAdjustedParameterWarn when the model reports a sweep time raised to 1 ms.
  qmStatus InitiateRealTime(int flag) override;
  qmStatus InitiateZeroSpan(int flag) override;
  qmStatus InitiateRawStreaming(int flag) override;
  qmStatus BuildSweepCommand() override;
  qmStatus TuneSingle(double frequency) override;
  qmStatus StopStreaming() override;

  const ModelDescription& model;
  // Cleared only by tests, to see what a sweep shows without the spur steps its plan would have.
  bool planSpurSteps = true;

 protected:
  // What the planners read and write of this device; `settings` must exist.
  PlanTarget Target();
  // What the step-command builders read and write of this device; `corrections` must be loaded.
  StepCommandContext CommandContext();
};

}  // namespace qm
