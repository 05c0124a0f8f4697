// The first model's time-gate initiate: a one-step capture whose command every qmFetchTrace posts
// again.

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "device/Device40.h"
#include "engines/TimeGateEngine.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace qm {

qmStatus Device40::InitiateTimeGate() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  Settings& s = *settings;
  PlanTarget target = Target();
  const TimeGatePlanResult planned = PlanTimeGate40(target, Gate());
  if (planned.status != qmNoError) return planned.status;
  // A gate longer than the store could only be read from before its start.
  if (planned.lengthSamples > std::int64_t{planned.transfers} * kPairSamples) return qmInvalidParameterErr;

  ReleaseEngines();
  TimeGateParams params;
  params.transfers = planned.transfers;
  params.fftSize = plan.fftSize;
  params.lengthSamples = planned.lengthSamples;
  params.delaySamples = planned.delaySamples;
  params.rbw = s.rbw;
  params.vbw = s.vbw;
  params.effectiveBandwidth = s.effectiveBandwidth;
  params.binOffset = plan.binOffset;
  params.procUnits = s.procUnits;
  params.detector = s.detector;
  params.logScale = s.logScale;
  params.window = s.window;
  params.rbwType = s.rbwType;
  std::shared_ptr<TimeGateEngine> engine;
  try {
    engine = std::make_shared<TimeGateEngine>(params);
  } catch (const std::invalid_argument&) {
    return qmInvalidParameterErr;
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }

  corrections->SetOperatingPoint(double(temperature.load()), s, plan);
  BuildSweepCommand();
  BuildCorrectionTable(qmTimeGate);
  // The trigger marks the gate is placed from are moved by the trigger path's latency.
  Dispatch().SetTriggerLatency(corrections->GetTriggerLatency(planned.tunedFrequency));

  mode.store(qmTimeGate);
  AttachEngine(std::move(engine));
  return qmNoError;
}

}  // namespace qm
