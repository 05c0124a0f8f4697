#include "device/Device40.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/StepCommands40.h"
#include "device/StepRecord.h"
#include "device/SweepPlanner40.h"
#include "dsp/NativeBandwidthTable.h"
#include "engines/NarrowSweepEngine.h"
#include "engines/RawDataEngine.h"
#include "engines/RawSeven.h"
#include "engines/RawSweepBuffer.h"
#include "engines/RealTimeEngine.h"
#include "engines/SweepEngine.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr std::size_t kFlashPageBytes = 65536;

// The IF response measurement: 288 one-packet steps per half, each a test tone 39,062.5 Hz above
// the last, measured through band 0 at gain index 1 and 30 dB attenuation.
constexpr int kIfHalfPoints = SweepEngine::kSelfCalPoints;  // 288
constexpr double kIfPointSpacing = 39062.5;                 // Hz
constexpr double kIfMeasureRbw = 50000.0;
constexpr uint8_t kIfMeasureBandCode = 0x89;
constexpr uint8_t kIfMeasureLevelCode = 0x7C;
constexpr uint16_t kIfMeasureSecondLo = 23000;  // 2.30 GHz in 100 kHz units
constexpr uint16_t kIfMeasureFirstLo = 24400;   // 2.44 GHz
constexpr int32_t kIfHalfBinOffset = 512;       // each half looks 5 MHz off the IF centre
// A passband edge: the first point more than 2 dB below the mean.
constexpr double kIfEdgeDb = -2.0;
constexpr int kLowerEdgeScanFrom = 64;
constexpr int kUpperEdgeScanFrom = 512;

constexpr uint16_t kPresetArgument = 2;
constexpr uint8_t kExternalReferenceBit = 0x08;
constexpr std::size_t kIoPayloadBytes = 16;
// The device needs a moment before and after an IO change.
constexpr std::chrono::milliseconds kIoSettle{10};

// What a self-calibration or flash read answers when the analyzer did not deliver at all (as
// opposed to delivering something broken).
bool NotAnswering(qmStatus status) {
  return status < 0 && status != qmPacketFramingErr;
}

}  // namespace

double Device40::FlattenIfResponse(std::array<double, kIfFlatnessPoints>& points) {
  // The central 288 points, a quarter in from each end, give the reference level.
  double sum = 0.0;
  for (int k = kIfHalfPoints / 2; k < kIfHalfPoints / 2 + kIfHalfPoints; ++k) sum += points[k];
  const double mean = sum / double(kIfHalfPoints);
  for (double& p : points) p -= mean;

  int lower = 0;
  for (int k = kLowerEdgeScanFrom; k >= 1; --k) {
    if (points[k] < kIfEdgeDb) {
      lower = k;
      break;
    }
  }
  int upper = kIfFlatnessPoints;
  for (int k = kUpperEdgeScanFrom; k < kIfFlatnessPoints; ++k) {
    if (points[k] < kIfEdgeDb) {
      upper = k;
      break;
    }
  }
  return (lower + 1 + upper - (kIfFlatnessPoints + 1)) * 0.5 * kIfPointSpacing / 20e6;
}

Device40::Device40(std::unique_ptr<UsbLink> usbLink) : Device(std::move(usbLink)) {}

Device40::~Device40() {
  Close();
}

qmStatus Device40::Open() {
  try {
    ResetState();
    corrections = std::make_unique<Corrections40>();
  } catch (const std::bad_alloc&) {
    return qmDeviceNotOpenErr;
  }
  // The first self-calibration lets the calibration load see a flat IF; its own result is
  // replaced by the second, which runs with the loaded tables.
  if (NotAnswering(SelfCal())) return qmDeviceNotOpenErr;
  if (NotAnswering(static_cast<qmStatus>(LoadCalibration()))) return qmDeviceNotOpenErr;
  if (NotAnswering(SelfCal())) return qmDeviceNotOpenErr;
  if (ConfigureIO(0, 0, true) != qmNoError) return qmDeviceNotOpenErr;
  referenceFactor = corrections->GetReferenceFactor();
  return qmNoError;
}

int Device40::LoadCalibration() {
  std::vector<uint8_t> image(kCalibrationImageBytes);
  for (int page = 0; page < kCalibrationPages; ++page) {
    const qmStatus read = ReadFlashPage(unsigned(kCalibrationFirstPage + page),
                                        image.data() + std::size_t(page) * kFlashPageBytes);
    // A missing reply leaves nothing worth loading; the corrections keep what they had.
    if (read != qmNoError) return read;
  }
  if (IsBlankCalibrationImage(image)) {
    valid.store(false);
  } else {
    serialNumber = CalibrationSerialNumber(image);
  }
  // An image the corrections refuse leaves them uncalibrated (all RF tables zero): every level
  // would read tens of dB wrong, so such a device measures nothing until it is recalibrated.
  if (!corrections->LoadCalibrationImage(image, fpgaId.load())) valid.store(false);
  return qmNoError;
}

qmStatus Device40::PresetDevice() {
  command.SetOpcode(kOpcodePreset);
  command.SetArgument1(kPresetArgument);
  return PostCommand();
}

void Device40::ResetState() {
  ResetCommonState();
  settings = std::make_unique<Settings40>();
}

qmStatus Device40::StartIfMeasurement(int ifHalf, std::shared_ptr<SweepEngine>& engine) {
  Abort();
  mode.store(qmSweeping);

  command.SetOpcode(kOpcodeIfMeasure);
  command.SetArgument1(static_cast<uint16_t>(ifHalf));
  command.SetArgument2(1);
  StepRecord record;
  record.control = static_cast<uint8_t>(ioByte.load() | 1);
  record.bandCode = kIfMeasureBandCode;
  record.levelCode = kIfMeasureLevelCode;
  record.loWord2 = kIfMeasureSecondLo;
  record.loWord1 = kIfMeasureFirstLo;
  record.stepWidthWord = 0;
  record.packetsPerStep = 1;
  record.stepsInRecord = kIfHalfPoints;
  record.EncodeTo(command.Record(0));

  const FftSizeAndBandwidth fft = FftSizeForBandwidth(kIfMeasureRbw);
  plan.packetsPerStep = 1;
  plan.fftSize = fft.fftSize;
  plan.samplesPerStep = kPacketSamples;
  plan.stepCount = kIfHalfPoints;
  plan.binOffset = ifHalf == 1 ? kIfHalfBinOffset : -kIfHalfBinOffset;
  settings->effectiveBandwidth = fft.effectiveBandwidth;
  settings->rbw = kIfMeasureRbw;
  settings->vbw = kIfMeasureRbw;
  settings->detector = qmAverage;
  settings->logScale = true;
  settings->procUnits = qmPowerUnits;
  settings->window = qmFlatTop;

  try {
    engine = std::make_shared<SweepEngine>(*settings, plan);
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }
  engine->SetStallLimit(measurementStallLimit);
  AttachEngine(engine);
  running.store(true, std::memory_order_release);
  return PostCommand();
}

qmStatus Device40::MeasureIfResponse(int ifHalf) {
  std::shared_ptr<SweepEngine> engine;
  return StartIfMeasurement(ifHalf, engine);
}

void Device40::EndMeasurement() {
  Abort();
  ReleaseEngines();
  steps.clear();
}

qmStatus Device40::SelfCal() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  corrections->ClearIfFlatness();
  Abort();
  ResetSettings();

  std::array<double, kIfFlatnessPoints> points{};
  // The measurement's own framing decides whether its points can be trusted.
  framingOk.store(true);
  std::shared_ptr<SweepEngine> engine;
  qmStatus status = StartIfMeasurement(0, engine);
  if (status == qmNoError) status = engine->CollectPeaks(points.data());
  if (status == qmNoError) status = StartIfMeasurement(1, engine);
  if (status == qmNoError) status = engine->CollectPeaks(points.data() + kIfHalfPoints);
  const bool broken = !framingOk.exchange(true);
  engine.reset();
  EndMeasurement();
  if (status != qmNoError) return status;
  // A broken measurement would bend every trace by its garbage: the IF stays uncorrected instead.
  if (broken) return qmPacketFramingErr;

  plan.selfCalIfOffset = FlattenIfResponse(points);
  corrections->SetIfFlatness(points.data());
  return qmNoError;
}

qmStatus Device40::InitiateSweep() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target{*settings, plan, spurStepCount, spurRows, referenceFactor};
  const SweepPlanResult planned = PlanSweep40(target);
  if (planned.status != qmNoError) return planned.status;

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

qmStatus Device40::InitiateRealTime(int) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target{*settings, plan, spurStepCount, spurRows, referenceFactor};
  const RealTimePlanResult planned = PlanRealTime40(target);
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
  triggerLatency = corrections->GetTriggerLatency(planned.tunedFrequency);
  BuildCorrectionTable(qmRealTime);
  mode.store(qmRealTime);
  AttachEngine(std::move(engine));
  return qmNoError;
}

qmStatus Device40::InitiateRawStreaming(int flag) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target{*settings, plan, spurStepCount, spurRows, referenceFactor};
  const RawStreamingPlanResult planned = PlanRawStreaming40(target, flag, ioByte.load());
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

  ppsTimestamps = planned.ppsTimestamps;
  corrections->SetOperatingPoint(double(temperature.load()), *settings, plan);
  streamingCenter = planned.streamingCenter;
  // Set before the stream starts: the first pairs' triggers already need it.
  triggerLatency = corrections->GetTriggerLatency(planned.tunedFrequency);
  const qmStatus tuned = TuneSingle(planned.tunedFrequency);
  if (tuned != qmNoError) return tuned;
  mode.store(qmRawStreaming);
  BuildCorrectionTable(qmRawStreaming);
  plan.binOffset = planned.binOffsetAfterTuning;
  AttachEngine(std::move(engine));
  return PostCommand();
}

// Nothing is sent here: each qmFetchRawSweep posts the single sweep, qmStartRawSweepLoop the loop.
qmStatus Device40::InitiateRawSweep(int loop) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target{*settings, plan, spurStepCount, spurRows, referenceFactor};
  const RawSweepPlanResult planned = PlanRawSweep40(target, rawSweep, loop != 0);
  if (planned.status != qmNoError) return planned.status;
  std::shared_ptr<RawSweepBuffer> engine;
  try {
    engine = std::make_shared<RawSweepBuffer>(loop != 0, planned.capturePackets);
  } catch (const std::exception&) {
    return qmAllocationLimitErr;
  }
  engine->SetStallLimit(stallLimit);
  BuildRawSweepCommand(loop);
  mode.store(loop != 0 ? qmRawSweepLoop : qmRawSweep);
  AttachEngine(std::move(engine));
  return qmNoError;
}

qmStatus Device40::UpdateDemod() {
  return PassDemodToEngine();
}

qmStatus Device40::ConfigureIO(unsigned port1, unsigned port2, bool force) {
  const int32_t io = static_cast<int32_t>(port1 | port2);
  if (io == ioByte.load() && !force) return qmNoError;
  const qmStatus taken = WaitCommandTaken();
  if (taken != qmNoError) return taken;
  referenceFactor =
      (port1 & kExternalReferenceBit) != 0 || !corrections ? 1.0 : corrections->GetReferenceFactor();
  ioByte.store(io);
  command.SetOpcode(kOpcodeConfigureIO);
  uint8_t* payload = command.Payload();
  std::fill(payload, payload + kIoPayloadBytes, uint8_t{0});
  payload[0] = static_cast<uint8_t>(io & 0xFF);
  std::this_thread::sleep_for(kIoSettle);
  const qmStatus posted = PostCommand();
  std::this_thread::sleep_for(kIoSettle);
  return posted;
}

StepCommandContext Device40::CommandContext() {
  return {plan, command, steps, *corrections, ioByte.load(), spurStepCount, spurRows, spurStepPositions};
}

qmStatus Device40::BuildSweepCommand() {
  if (!corrections) return qmDeviceNotOpenErr;
  StepCommandContext context = CommandContext();
  BuildSweepCommand40(context);
  return qmNoError;
}

qmStatus Device40::TuneSingle(double frequency) {
  if (!corrections) return qmDeviceNotOpenErr;
  const qmStatus taken = WaitCommandTaken();
  if (taken != qmNoError) return taken;
  StepCommandContext context = CommandContext();
  BuildSingleTuningCommand40(context, frequency);
  return qmNoError;
}

qmStatus Device40::BuildRawSweepCommand(int loop) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  StepCommandContext context = CommandContext();
  BuildRawSweepCommand40(context, *settings, loop != 0);
  return qmNoError;
}

qmStatus Device40::StopStreaming() {
  running.store(false, std::memory_order_release);
  MakeStopStreamingCommand(command);
  const qmStatus status = PostCommandAndWaitTaken();
  plan.frequencyOffset = 0.0;
  return status;
}

qmStatus Device40::StopRawSweepLoop() {
  running.store(false, std::memory_order_release);
  MakeStopRawSweepLoopCommand(command);
  return PostCommandAndWaitTaken();
}

}  // namespace qm
