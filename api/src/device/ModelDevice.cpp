// The initiate operations and command slots both analyzer models share: each reads the model's
// description where the models differ (band and spur tables, tuning words, control bytes, trailer,
// real-time limits).

#include "device/ModelDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "corrections/Corrections.h"
#include "device/StepCommands.h"
#include "engines/NarrowSweepEngine.h"
#include "engines/RawDataEngine.h"
#include "engines/RawSeven.h"
#include "engines/RealTimeEngine.h"
#include "engines/SweepEngine.h"
#include "engines/ZeroSpanEngine.h"
#include "plan/SweepPlanner.h"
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

ModelDevice::ModelDevice(std::unique_ptr<UsbLink> usbLink, const ModelDescription& description)
    : Device(std::move(usbLink)), model(description) {}

PlanTarget ModelDevice::Target() {
  return {*settings, plan, spurStepCount, spurRows, referenceFactor, &model, planSpurSteps};
}

qmStatus ModelDevice::InitiateSweep() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target = Target();
  const SweepPlanResult planned = PlanSweep(target);
  if (planned.status != qmNoError) return planned.status;
  for (int k = 0; k < std::clamp(spurStepCount, 0, kMaxSpurSteps); ++k) {
    const SpurRow& spur = model.spurs[std::size_t(std::clamp(spurRows[k], 0, int(model.spurs.size()) - 1))];
    spurShifted[k] = spur.tracePosition != spur.stepFrequency;
  }

  corrections->SetOperatingPoint(double(temperature.load()), *settings, plan);
  BuildSweepCommand();
  // A narrow span sits up to 200 kHz off its step's centre in the IF; its LO says where.
  BuildCorrectionTable(qmSweeping, planned.narrow ? std::optional(planned.narrowLoKHz[0]) : std::nullopt);

  std::shared_ptr<Engine> engine;
  try {
    if (planned.narrow) {
      // Decimated sweeps: the whole span lies in one step, mixed down by the engine's own LOs.
      auto narrow = std::make_shared<NarrowSweepEngine>(*settings, plan);
      narrow->SetLoKHz(0, planned.narrowLoKHz[0]);
      narrow->SetLoKHz(1, planned.narrowLoKHz[1]);
      narrow->BuildLoTables();
      engine = std::move(narrow);
    } else {
      auto full = std::make_shared<SweepEngine>(*settings, plan);
      full->SetLowStart(planned.lowStartFlag);
      engine = std::move(full);
    }
  } catch (const std::invalid_argument&) {
    return qmInvalidParameterErr;
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }
  mode.store(qmSweeping);
  AttachEngine(std::move(engine));
  return qmNoError;
}

qmStatus ModelDevice::InitiateRealTime(int) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target = Target();
  const RealTimePlanResult planned = PlanRealTime(target);
  if (planned.status != qmNoError) return planned.status;

  corrections->SetOperatingPoint(double(temperature.load()), *settings, plan);
  qmStatus status = TuneSingle(planned.tunedFrequency);
  if (status != qmNoError) return status;
  // The engine is made before the stream starts: a plan it cannot run, or memory it cannot have,
  // leaves the device idle with nothing sent.
  std::shared_ptr<RealTimeEngine> engine;
  try {
    const auto framesPerTrace = static_cast<int>(std::clamp<int64_t>(planned.framesPerTrace, 1, INT32_MAX));
    engine = std::make_shared<RealTimeEngine>(plan, *settings, framesPerTrace);
  } catch (const std::invalid_argument&) {
    return qmInvalidParameterErr;
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }
  status = PostCommand();
  if (status != qmNoError) {
    engine->Release();
    return status;
  }
  Dispatch().SetTriggerLatency(corrections->GetTriggerLatency(planned.tunedFrequency));
  BuildCorrectionTable(qmRealTime);
  mode.store(qmRealTime);
  AttachEngine(std::move(engine));
  return planned.sweepTimeRaised && model.realTime.warnRaisedSweepTime ? qmAdjustedParameterWarn : qmNoError;
}

qmStatus ModelDevice::InitiateRawStreaming(int flag) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target = Target();
  const RawStreamingPlanResult planned = PlanRawStreaming(target, flag, ioByte.load());
  if (planned.status != qmNoError) return planned.status;

  // The engine is built before the stream starts, so its first pairs are not lost; one that cannot
  // be built leaves the device idle with nothing sent.
  std::shared_ptr<RawEngine> engine;
  try {
    if (planned.sevenMHz) {
      engine = std::make_shared<RawSeven>(planned.residueHz);
    } else {
      engine = std::make_shared<RawDataEngine>();
    }
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }

  Dispatch().SetPpsTimestamps(planned.ppsTimestamps);
  corrections->SetOperatingPoint(double(temperature.load()), *settings, plan);
  streamingCenter = planned.streamingCenter;
  // Set before the stream starts: the first pairs' triggers already need it.
  Dispatch().SetTriggerLatency(corrections->GetTriggerLatency(planned.tunedFrequency));
  const qmStatus tuned = TuneSingle(planned.tunedFrequency);
  if (tuned != qmNoError) return tuned;
  mode.store(qmRawStreaming);
  BuildCorrectionTable(qmRawStreaming);
  plan.binOffset = planned.binOffsetAfterTuning;
  AttachEngine(std::move(engine));
  return PostCommand();
}

qmStatus ModelDevice::InitiateZeroSpan(int flag) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  Settings& s = *settings;
  // Filters and captures for bandwidths below about 1 Hz cannot be sized.
  if (!(s.rbw >= 1.0) || !(s.vbw >= 1.0)) return qmBandwidthErr;
  const int type = TriggerType();
  // A triggered capture waits up to the time-out for its trigger and then needs the whole sweep
  // time behind it: sized for the longer of the two, it never leaves the trace tail of the
  // previous capture in place.
  const double wait = type != qmNoTrigger ? std::max(Trigger().timeout, s.sweepTime) : 0.0;
  PlanTarget target = Target();
  const ZeroSpanPlanResult planned = PlanZeroSpan(target, flag, TriggerSettings{type, wait});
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
  params.triggerEdge = Trigger().edge;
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
    engine->SetTriggerLevel(Trigger().level - (haveTable ? table[0] : 0.0));
  } else {
    const double c = haveTable && table[0] != 0.0 ? table[0] : 1.0;
    engine->SetTriggerLevel(std::pow(10.0, (Trigger().level + 46.9897) * 0.05) / c);
  }
  // The external trigger's marks are moved by the trigger path's latency at this frequency; a value
  // left by another mode would misplace them.
  Dispatch().SetTriggerLatency(corrections->GetTriggerLatency(plan.firstStep));

  mode.store(qmZeroSpan);
  AttachEngine(std::move(engine));
  return qmNoError;
}

StepCommandContext ModelDevice::CommandContext() {
  return {plan,     command,           steps, *corrections, ioByte.load(), spurStepCount,
          spurRows, spurStepPositions, &model};
}

qmStatus ModelDevice::BuildSweepCommand() {
  if (!corrections) return qmDeviceNotOpenErr;
  StepCommandContext context = CommandContext();
  BuildSweepStepCommand(context);
  return qmNoError;
}

qmStatus ModelDevice::TuneSingle(double frequency) {
  if (!corrections) return qmDeviceNotOpenErr;
  const qmStatus taken = WaitCommandTaken();
  if (taken != qmNoError) return taken;
  StepCommandContext context = CommandContext();
  BuildSingleTuningCommand(context, frequency);
  return qmNoError;
}

qmStatus ModelDevice::StopStreaming() {
  running.store(false, std::memory_order_release);
  MakeStopStreamingCommand(command);
  const qmStatus status = PostCommandAndWaitTaken();
  plan.frequencyOffset = 0.0;
  return status;
}

}  // namespace qm
