#include "device/Device40.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "dsp/NativeBandwidthTable.h"
#include "engines/RawSweepBuffer.h"
#include "engines/SweepEngine.h"
#include "plan/StepRecord.h"
#include "plan/SweepPlanner.h"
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

Device40::Device40(std::unique_ptr<UsbLink> usbLink) : ModelDevice(std::move(usbLink), kModel40) {}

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

// Nothing is sent here: each qmFetchRawSweep posts the single sweep, qmStartRawSweepLoop the loop.
qmStatus Device40::InitiateRawSweep(int loop) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  PlanTarget target{*settings, plan, spurStepCount, spurRows, referenceFactor};
  const RawSweepPlanResult planned = PlanRawSweep40(target, RawSweep(), loop != 0);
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

qmStatus Device40::BuildRawSweepCommand(int loop) {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  StepCommandContext context = CommandContext();
  BuildRawSweepCommand40(context, *settings, loop != 0);
  return qmNoError;
}

qmStatus Device40::StopRawSweepLoop() {
  running.store(false, std::memory_order_release);
  MakeStopRawSweepLoopCommand(command);
  return PostCommandAndWaitTaken();
}

}  // namespace qm
