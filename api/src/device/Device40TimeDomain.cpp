// The first model's zero-span and time-gate initiates: one-step captures whose command every
// qmFetchTrace posts again.

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "device/Device40.h"
#include "device/SweepPlanner40.h"
#include "engines/TimeGateEngine.h"
#include "engines/ZeroSpanEngine.h"
#include "settings/Settings.h"

namespace qm {

namespace {

// Memory one zero-span engine may take (the capture ring and the RBW and video FIRs).
constexpr std::int64_t kZeroSpanMemoryLimit = std::int64_t{1} << 30;

std::int64_t PowerOfTwoAtLeast(std::int64_t n) {
  std::int64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

qmStatus Device40::InitiateZeroSpan(int flag) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  Settings& s = *settings;
  // Filters and captures for bandwidths below about 1 Hz cannot be sized.
  if (!(s.rbw >= 1.0) || !(s.vbw >= 1.0)) return qmBandwidthErr;
  const int type = triggerType.load();
  // A triggered capture waits up to the time-out for its trigger and then needs the whole sweep
  // time behind it: sized for the longer of the two, it never leaves the trace tail of the
  // previous capture in place.
  const double wait = type != qmNoTrigger ? std::max(triggerTimeout, s.sweepTime) : 0.0;
  PlanTarget target{s, plan, spurStepCount, spurRows, referenceFactor};
  const ZeroSpanPlanResult planned = PlanZeroSpan40(target, flag, TriggerSettings{type, wait});
  if (planned.status != qmNoError) return planned.status;

  // The capture must also hold the filters' settling and the delay of their response.
  const std::int64_t needed = ZeroSpanEngine::MinimumCapturePackets(
      planned.decimation, planned.outputDecimation, plan.traceLength, float(s.rbw), float(s.vbw), wait);
  const std::int64_t packets = std::max<std::int64_t>(plan.packetsPerStep, PowerOfTwoAtLeast(needed));
  if (packets > kMaxPacketsPerStep ||
      ZeroSpanEngine::FootprintBytes(packets, planned.decimation, float(s.rbw), float(s.vbw)) >
          kZeroSpanMemoryLimit) {
    return qmBandwidthErr;
  }
  plan.packetsPerStep = int32_t(packets);
  plan.samplesPerStep = int32_t(packets * kPacketSamples);

  ZeroSpanParams params;
  params.captureSamples = std::int64_t{plan.samplesPerStep};
  params.decimation = planned.decimation;
  params.outputDecimation = planned.outputDecimation;
  params.traceLength = plan.traceLength;
  params.frequencyAxis = planned.frequencyAxis;
  params.triggerType = type;
  params.triggerEdge = triggerEdge;
  params.rbw = float(s.rbw);
  params.vbw = float(s.vbw);
  params.logScale = s.logScale;
  std::shared_ptr<ZeroSpanEngine> engine;
  try {
    engine = std::make_shared<ZeroSpanEngine>(params);
  } catch (const std::invalid_argument&) {
    return qmBandwidthErr;
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }
  engine->SetLoKHz(int(std::lround(planned.oscillatorKHz)));
  engine->BuildLoTables();

  corrections->SetOperatingPoint(double(temperature.load()), s, plan);
  BuildSweepCommand();
  BuildCorrectionTable(qmZeroSpan);
  // The video trigger compares the uncorrected signal: the level goes the other way through the
  // correction (dB on the log scales, a factor on the linear ones).
  const double* table = corrections->GetCorrectionTable();
  const bool haveTable = table != nullptr && corrections->GetCorrectionLength() > 0;
  if (s.logScale) {
    engine->SetTriggerLevel(triggerLevel - (haveTable ? table[0] : 0.0));
  } else {
    const double c = haveTable && table[0] != 0.0 ? table[0] : 1.0;
    engine->SetTriggerLevel(std::pow(10.0, (triggerLevel + 46.9897) * 0.05) / c);
  }
  // The external trigger's marks are moved by the trigger path's latency at this frequency; a value
  // left by another mode would misplace them.
  triggerLatency = corrections->GetTriggerLatency(plan.firstStep);

  mode.store(qmZeroSpan);
  AttachEngine(std::move(engine));
  return qmNoError;
}

qmStatus Device40::InitiateTimeGate() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  Settings& s = *settings;
  PlanTarget target{s, plan, spurStepCount, spurRows, referenceFactor};
  const TimeGatePlanResult planned = PlanTimeGate40(target, GateSettings{gateDelay, gateLength, gateTimeout});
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
  triggerLatency = corrections->GetTriggerLatency(planned.tunedFrequency);

  mode.store(qmTimeGate);
  AttachEngine(std::move(engine));
  return qmNoError;
}

}  // namespace qm
