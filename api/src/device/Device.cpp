#include "device/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "corrections/Corrections.h"
#include "engines/RawSweepBuffer.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr int kRawCorrectionEntries = 2048;
constexpr int kRawTableEntries = 1024;
constexpr double kRawTableSpacing = 19531.25;     // Hz between entries of the 20 MHz table
constexpr float kRawSevenSpacing = 4882.8125f;    // Hz between entries of the 7 MHz corrections
constexpr float kRawSevenHalfWidth = 3500000.0f;  // Hz each side of the stream centre
constexpr int kRawSevenFirstEntry = 308;
constexpr std::chrono::milliseconds kFlashWriteTime{25};
constexpr std::chrono::milliseconds kFlashEraseTime{1000};
// How often one trace fetch takes its sweep or capture again after the engine lost packets of it.
constexpr int kLostAcquisitionRetakes = 2;

// The packets of a pair, in time order from A0, whose bytes arrived: all of an intact pair; of a
// short or missing one, those before the first that did not.
int WholePackets(const TransferPair& pair) {
  if (pair.intact) return kPairPackets;
  const std::size_t inA = pair.bytesA / kDataPacketBytes;
  const std::size_t inB = pair.bytesB / kDataPacketBytes;
  int j = 0;
  while (j < kPairPackets && static_cast<std::size_t>(j >> 1) < ((j & 1) ? inB : inA)) ++j;
  return j;
}

// The commands whose sending starts a finite read in the link (which then asks PacketsPerStep).
bool IsFiniteCommand(const CommandBlock& block) {
  return (block.Opcode() == kOpcodeAcquire && block.Argument1() == kAcquireFinite) ||
         block.Opcode() == kOpcodeIfMeasure;
}

}  // namespace

Device::Device(std::unique_ptr<UsbLink> usbLink)
    : link(std::move(usbLink)),
      dispatch_(DispatchReadings{fpgaId, framingOk, adcOverflow, temperature, diagnostic1, diagnostic2,
                                 usbVoltage, usbCurrent, ioByte, gpsOffset}) {
  steps.reserve(64);
  if (link) link->SetOwner(this);
}

Device::~Device() {
  CloseWithoutModel();
}

std::shared_ptr<UsbLink> Device::Link() const {
  std::lock_guard lock(linkMutex_);
  return link;
}

qmStatus Device::StatusOf(LinkResult result) {
  switch (result) {
    case LinkResult::Ok:
      return qmNoError;
    case LinkResult::Busy:
      return qmDeviceNotIdleErr;
    case LinkResult::Closed:
    case LinkResult::Timeout:
    case LinkResult::Failed:
      break;
  }
  return qmInvalidDeviceErr;
}

// ---- Commands ----

qmStatus Device::PostCommand() {
  const std::shared_ptr<UsbLink> usb = Link();
  if (!usb) return qmDeviceNotOpenErr;
  // In the raw-sweep loop the only such command is the loop's stop, which starts no read.
  const bool finite = IsFiniteCommand(command) && mode.load() != qmRawSweepLoop;
  if (finite) {
    std::lock_guard lock(finiteMutex_);
    const int size = static_cast<int>(finiteQueue_.size());
    if (finiteCount_ == size) {
      // More finite commands than the one-slot mailbox can hold in flight: the oldest entry
      // belongs to a command the link never read.
      finiteHead_ = (finiteHead_ + 1) % size;
      --finiteCount_;
    }
    finiteQueue_[(finiteHead_ + finiteCount_) % size] = generation_.load(std::memory_order_acquire);
    ++finiteCount_;
  }
  const LinkResult result = usb->PostCommand(command, stallLimit);
  if (result != LinkResult::Ok && finite) {
    // Not posted: its read will never start.
    std::lock_guard lock(finiteMutex_);
    if (finiteCount_ > 0) --finiteCount_;
  }
  return StatusOf(result);
}

qmStatus Device::WaitCommandTaken() {
  const std::shared_ptr<UsbLink> usb = Link();
  if (!usb) return qmDeviceNotOpenErr;
  return StatusOf(usb->WaitCommandTaken(stallLimit));
}

qmStatus Device::PostCommandAndWaitTaken() {
  const qmStatus posted = PostCommand();
  return posted == qmNoError ? WaitCommandTaken() : posted;
}

void Device::ClearFiniteQueue() {
  std::lock_guard lock(finiteMutex_);
  finiteHead_ = 0;
  finiteCount_ = 0;
}

qmStatus Device::ReadFlashPage(unsigned page, uint8_t* data) {
  if (page >= kFlashReadPages) return qmNoError;
  // While a stream runs the link would hold the command in front of the stream's stop.
  if (!IsIdle()) return qmDeviceNotIdleErr;
  const std::shared_ptr<UsbLink> usb = Link();
  if (!usb) return qmDeviceNotOpenErr;
  command.SetOpcode(kOpcodeReadFlash);
  command.SetArgument1(static_cast<uint16_t>(page));
  return StatusOf(usb->ReadFlashReply(command, data, stallLimit));
}

qmStatus Device::WriteFlashPage(unsigned page, const uint8_t* data) {
  if (page >= kFlashWritePages) return qmNoError;
  if (!IsIdle()) return qmDeviceNotIdleErr;
  command.SetOpcode(kOpcodeWriteFlash);
  command.SetArgument1(static_cast<uint16_t>(page));
  command.SetArgument2(kFlashGuardWord);
  std::memcpy(command.Payload(), data, kFlashWriteBytes);
  const qmStatus status = PostCommandAndWaitTaken();
  // The device programs the page after it took the command; nothing confirms the end.
  if (status == qmNoError) std::this_thread::sleep_for(kFlashWriteTime);
  return status;
}

qmStatus Device::ClearFlash() {
  if (!IsIdle()) return qmDeviceNotIdleErr;
  command.SetOpcode(kOpcodeEraseFlash);
  command.SetArgument1(kFlashGuardWord);
  command.SetArgument2(kFlashGuardWord);
  const qmStatus status = PostCommandAndWaitTaken();
  if (status == qmNoError) std::this_thread::sleep_for(kFlashEraseTime);
  return status;
}

qmStatus Device::Preset() {
  if (!IsIdle()) return qmDeviceNotIdleErr;
  return PresetDevice();
}

// ---- Acquisition control ----

qmStatus Device::Abort() {
  if (mode.load() == qmIdle) return qmDeviceNotConfiguredErr;
  running.store(false, std::memory_order_release);
  // Pairs of any finite read posted until now belong to the acquisition being ended.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  const int current = mode.load();
  // The stop is posted while `mode` still names the stream: the link recognises it by that.
  if (current == qmRealTime || current == qmRawStreaming || current == qmAudioDemod) {
    StopStreaming();
  } else if (current == qmRawSweepLoop && RawSweepLoopStarted()) {
    // Sent while no loop runs, the stop would read as a single raw sweep.
    StopRawSweepLoop();
  }
  mode.store(qmIdle);
  ReleaseEngines();
  steps.clear();
  return qmNoError;
}

bool Device::RawSweepLoopStarted() const {
  const auto capture = std::dynamic_pointer_cast<RawSweepBuffer>(CurrentEngine());
  return capture && capture->Looping();
}

qmStatus Device::Initiate(const Settings& pending, int newMode, int flag) {
  // Abort before anything of the new acquisition is written: the old engine may still be reading
  // the settings copy and the plan.
  Abort();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  // Let a finite read of the ended acquisition run out (bounded by the link's progress); then no
  // command of it is left and the finite queue starts afresh.
  if (const std::shared_ptr<UsbLink> usb = Link(); usb && usb->WaitIdle(stallLimit) == LinkResult::Ok) {
    ClearFiniteQueue();
  }
  dispatch_.RestartSequence();
  framingOk.store(true, std::memory_order_release);
  if (!settings) return qmDeviceNotOpenErr;
  settings->CopyFrom(pending);

  qmStatus result;
  switch (newMode) {
    case qmSweeping:
      result = InitiateSweep();
      break;
    case qmRealTime:
      result = InitiateRealTime(flag);
      break;
    case qmZeroSpan:
      result = InitiateZeroSpan(flag);
      break;
    case qmTimeGate:
      result = InitiateTimeGate();
      break;
    case qmRawStreaming:
      result = InitiateRawStreaming(flag);
      break;
    case qmRawSweep:
      result = InitiateRawSweep(0);
      break;
    case qmRawSweepLoop:
      result = InitiateRawSweep(1);
      break;
    case qmAudioDemod:
      result = InitiateAudioDemod();
      break;
    default:
      return qmInvalidModeErr;
  }
  if (result >= 0) running.store(true, std::memory_order_release);
  return result;
}

void Device::AttachEngine(std::shared_ptr<Engine> engine) {
  std::shared_ptr<Engine> previous;
  {
    std::lock_guard lock(engineMutex_);
    previous = std::move(engine_);
    engine_ = std::move(engine);
  }
  if (previous) previous->Release();
}

std::shared_ptr<Engine> Device::CurrentEngine() const {
  std::lock_guard lock(engineMutex_);
  return engine_;
}

void Device::ReleaseEngines() {
  running.store(false, std::memory_order_release);
  std::shared_ptr<Engine> released;
  {
    // Taking the lock waits for a dispatch that is feeding the engine right now.
    std::lock_guard lock(engineMutex_);
    released = std::move(engine_);
  }
  // Wakes every fetch that waits in it; each holds its own reference until it has left.
  if (released) released->Release();
}

void Device::BuildCorrectionTable(int forMode, std::optional<double> narrowLoKHz) {
  CorrectionTableInputs inputs;
  inputs.mode = forMode;
  inputs.settings = settings.get();
  inputs.plan = &plan;
  inputs.steps = steps;
  if (narrowLoKHz) inputs.narrowLoKHz = *narrowLoKHz;
  corrections->BuildCorrectionTable(inputs);
}

void Device::SetTrigger(const TriggerSettings& trigger) {
  trigger_ = trigger;
  triggerType_.store(trigger.type);
}

void Device::SetGate(const GateSettings& gate) {
  gate_ = gate;
}

void Device::SetRawSweep(const RawSweepConfig& config) {
  // Not the live plan: a running acquisition reads that, and every other initiate rewrites it.
  rawSweep_ = config;
}

void Device::SetDemod(const DemodSettings& settings) {
  demod_ = settings;
  UpdateDemod();  // qmDeviceNotStreamingErr while no audio runs: the values wait for the initiate
}

qmStatus Device::PassDemodToEngine() {
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (!engine) return qmDeviceNotStreamingErr;
  return engine->UpdateDemod(demod_);
}

// ---- Fetches ----

qmStatus Device::FetchTrace(int arraySize, double* min, double* max) {
  const std::shared_ptr<Engine> engine = CurrentEngine();
  const int current = mode.load();
  if (!engine) return qmDeviceNotConfiguredErr;

  TraceRequest request;
  request.arraySize = arraySize;
  request.min = min;
  request.max = max;
  if (corrections) {
    request.corrections = corrections->GetCorrectionTable();
    request.correctionLength = request.corrections ? corrections->GetCorrectionLength() : 0;
  }
  request.startBin = plan.startBin;
  request.traceLength = plan.traceLength;
  request.spurReject = settings && settings->spurReject;
  request.spurStepCount = spurStepCount;
  request.spurStepPositions = spurStepPositions.data();
  request.spurRows = spurRows.data();
  request.spurShifted = spurShifted.data();

  bool finite = false;
  switch (current) {
    case qmSweeping:
    case qmZeroSpan:
    case qmTimeGate:
      finite = true;
      break;
    case qmRealTime:
      break;
    default:
      return qmDeviceNotConfiguredErr;
  }

  // The engine's own result is not passed on (a time gate without trigger still gives a trace),
  // except that a fetch ended by a release reports it and copies nothing more, and a stalled device
  // or a trace with lost packets is reported as such.
  qmStatus fetched = qmNoError;
  // What is still to be reported from before this fetch (lost packets left behind an overflow).
  const bool overflowBefore = adcOverflow.load(std::memory_order_acquire);
  const bool framingBefore = framingOk.load(std::memory_order_acquire);
  for (int take = 0;; ++take) {
    if (take > 0) {
      // A take acquired again is discarded whole, with what its pairs raised (an ADC overflow,
      // packets lost on the way): the retake reports its own statuses only. Its pairs have all been
      // dispatched, since the engine finished with them.
      adcOverflow.store(overflowBefore, std::memory_order_release);
      framingOk.store(framingBefore, std::memory_order_release);
    }
    if (finite) {
      // Every fetch acquires one more sweep or capture.
      engine->PrepareAcquisition();
      const qmStatus posted = PostCommand();
      if (posted != qmNoError) return posted;
    }
    fetched = engine->FetchTrace(request);
    if (fetched == qmDeviceNotConfiguredErr || mode.load() == qmIdle || CurrentEngine() != engine) {
      return qmDeviceNotConfiguredErr;
    }
    // An engine that gave up on a device which stopped delivering says so; the trace is incomplete.
    if (fetched == qmInvalidDeviceErr) return qmInvalidDeviceErr;
    // An engine that reports lost packets itself lost them on this host: its worker fell a whole
    // ring behind while the link still brought the analyzer's stream in whole. That says nothing
    // about the analyzer, and a finite acquisition can simply be taken again; only a host that
    // stays too slow take after take gets the damaged trace, reported as such.
    if (fetched != qmPacketFramingErr || !finite || take == kLostAcquisitionRetakes) break;
  }
  return DeliveredStatus(fetched == qmPacketFramingErr);
}

qmStatus Device::DeliveredStatus(bool engineLost) {
  if (engineLost) framingOk.store(false, std::memory_order_release);
  if (adcOverflow.exchange(false, std::memory_order_acq_rel)) return qmAdcOverflowWarn;
  if (!framingOk.exchange(true, std::memory_order_acq_rel)) return qmPacketFramingErr;
  return qmNoError;
}

qmStatus Device::FetchRaw(float* buffer, int* triggerList) {
  if (!running.load(std::memory_order_acquire)) return qmDeviceNotConfiguredErr;
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (!engine || mode.load() != qmRawStreaming) return qmDeviceNotConfiguredErr;
  // The engine answers qmPacketFramingErr itself when a slow caller lost blocks.
  const qmStatus fetched = engine->FetchRaw(buffer, triggerList);
  if (fetched < 0 && fetched != qmPacketFramingErr) return fetched;
  return DeliveredStatus(fetched == qmPacketFramingErr);
}

qmStatus Device::FetchAudio(float* audio) {
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (!engine) return qmDeviceNotConfiguredErr;
  // The engine says which blocks lost input; the ADC overflow is not an audio fetch's to report.
  const qmStatus fetched = engine->FetchAudio(audio);
  return fetched == qmDeviceNotConfiguredErr || fetched == qmPacketFramingErr ? fetched : qmNoError;
}

qmStatus Device::FetchRawSweep(int16_t* buffer) {
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (!engine) return qmDeviceNotConfiguredErr;
  const qmStatus fetched = engine->FetchRawSweep(buffer, [this] { return PostCommand(); });
  if (fetched < 0) return fetched;
  if (!framingOk.exchange(true, std::memory_order_acq_rel)) return qmPacketFramingErr;
  return qmNoError;
}

qmStatus Device::StartRawSweepLoop(int16_t* buffer, int bufferSamples, int* position, int* passes) {
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (!engine) return qmDeviceNotConfiguredErr;
  const qmStatus started =
      engine->StartRawSweepLoop(buffer, bufferSamples, position, passes, [this] { return PostCommand(); });
  if (started < 0) return started;
  if (!framingOk.exchange(true, std::memory_order_acq_rel)) return qmPacketFramingErr;
  return qmNoError;
}

qmStatus Device::FetchRawCorrections(float* out, int* index, double* start) {
  std::fill(out, out + kRawCorrectionEntries, 0.0f);
  const int32_t b = plan.binOffset;
  *start = plan.start;
  const std::shared_ptr<Engine> engine = CurrentEngine();
  const bool seven = engine && engine->RawBandwidthMHz() == 7;
  *index = seven ? kRawSevenFirstEntry : b + kRawTableEntries / 2;

  const double* table = corrections ? corrections->GetCorrectionTable() : nullptr;
  const int64_t length = table ? std::min<int64_t>(corrections->GetCorrectionLength(), kRawTableEntries) : 0;
  if (length <= 0) return qmNoError;

  if (!seven) {
    // The bin offset comes from the IF offset; entries that would fall outside the 2,048 are dropped.
    for (int64_t i = 0; i < length; ++i) {
      const int64_t entry = static_cast<int64_t>(*index) + i;
      if (entry >= 0 && entry < kRawCorrectionEntries) out[entry] = static_cast<float>(table[i]);
    }
    return qmNoError;
  }

  // Resampled to the 7 MHz stream's 4,882.8125 Hz spacing around entry 1,024 (the stream centre).
  const auto interpolate = [&](float f) {
    const double position = kRawTableEntries / 2 + b + f / kRawTableSpacing;
    const double clamped = std::clamp(position, 0.0, static_cast<double>(length - 1));
    const int64_t i0 = std::min<int64_t>(static_cast<int64_t>(std::floor(clamped)), length - 1);
    const int64_t i1 = std::min<int64_t>(i0 + 1, length - 1);
    const double fraction = clamped - static_cast<double>(i0);
    return static_cast<float>(table[i0] * (1.0 - fraction) + table[i1] * fraction);
  };
  const int centre = kRawCorrectionEntries / 2;
  int n = 0;
  for (float f = 0.0f; f < kRawSevenHalfWidth && centre + n < kRawCorrectionEntries;
       f += kRawSevenSpacing, ++n) {
    out[centre + n] = interpolate(f);
  }
  n = 0;
  for (float f = 0.0f; f > -kRawSevenHalfWidth && centre - n >= 0; f -= kRawSevenSpacing, ++n) {
    out[centre - n] = interpolate(f);
  }
  return qmNoError;
}

qmStatus Device::QueryTimestamp(int* seconds, int* nanoseconds) {
  *seconds = 0;
  *nanoseconds = 0;
  const std::shared_ptr<Engine> engine = CurrentEngine();
  if (engine) engine->LastTimestamp(seconds, nanoseconds);
  return qmNoError;
}

// ---- State ----

void Device::ResetSettings() {
  if (settings) settings->Reset();
  plan.Reset();
  command.Clear();
}

// ---- Packet dispatch (USB thread) ----

int Device::PacketsPerStep() {
  {
    std::lock_guard lock(finiteMutex_);
    if (finiteCount_ > 0) {
      dispatch_.BeginRead(finiteQueue_[finiteHead_]);
      finiteHead_ = (finiteHead_ + 1) % static_cast<int>(finiteQueue_.size());
      --finiteCount_;
    } else {
      // A read nobody queued (posted around PostCommand): it belongs to whatever runs now.
      dispatch_.BeginRead(generation_.load(std::memory_order_acquire));
    }
  }
  // Streams pass 0 with their pairs, so a finite read always passes at least 1.
  return std::max(1, plan.samplesPerStep / kPacketSamples);
}

int Device::OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) {
  if (!running.load(std::memory_order_acquire)) return 0;
  // A pair of a finite read posted before the last abort or initiate (still running out in the
  // link) belongs to an engine that no longer exists.
  const bool finiteRead = packetsPerStep > 0;
  if (finiteRead && dispatch_.ReadGeneration() != generation_.load(std::memory_order_acquire)) return 0;

  std::lock_guard lock(engineMutex_);
  // Re-read under the lock: a release clears `running` before it takes the lock.
  if (!running.load(std::memory_order_acquire)) return 0;

  const bool newRead = dispatch_.TakeNewChain(finiteRead);
  dispatch_.Unpack(pair);
  dispatch_.ParseStatusWord(pair.a, pair.b);
  const bool follows =
      dispatch_.CheckBlockSequence(pair.a, pair.b, newRead, WholePackets(pair)) && pair.intact;
  if (!follows) framingOk.store(false, std::memory_order_release);
  dispatch_.ClearTriggers();

  int firstTrigger = -1;
  const int currentMode = mode.load(std::memory_order_acquire);
  bool stamped = false;
  switch (currentMode) {
    case qmZeroSpan:
      if (TriggerType() == qmExternalTrigger) {
        firstTrigger = dispatch_.ScanTriggerMarkers(pair.a, pair.b);
      }
      break;
    case qmTimeGate:
      firstTrigger = dispatch_.ScanTriggerMarkers(pair.a, pair.b);
      break;
    case qmRawStreaming:
      firstTrigger = dispatch_.ScanTriggerMarkers(pair.a, pair.b);
      dispatch_.UpdateTimestamp(firstTrigger);
      stamped = true;
      break;
    default:
      break;
  }

  Engine* engine = engine_.get();
  if (engine == nullptr) return 0;

  PairContext context;
  context.samples = dispatch_.SampleData();
  context.packetsPerStep = packetsPerStep;
  context.cursor = cursor;
  context.missing = !pair.intact && pair.bytesA + pair.bytesB == 0;
  context.gapBefore = !follows;
  context.firstTrigger = firstTrigger;
  context.triggers = dispatch_.Triggers().data();
  context.triggerCount = dispatch_.TriggerCount();
  if (stamped) {
    context.stampSeconds = dispatch_.StampSeconds();
    context.stampNanoseconds = dispatch_.StampNanoseconds();
  }
  const int next = engine->PushTransfer(context);
  // Both number the pairs of a finite read through the cursor.
  return currentMode == qmSweeping || currentMode == qmRawSweep ? next : 0;
}

void Device::ResetCommonState() {
  ReleaseEngines();
  valid.store(true);
  fpgaId.store(0);
  serialNumber = 0;
  mode.store(qmIdle);
  plan.Reset();
  steps.clear();
  command.Clear();
  SetTrigger(TriggerSettings{});
  SetGate(GateSettings{2e-6, 96e-6, 1.1});
  ioByte.store(0);
  temperature.store(0.0f);
  diagnostic1.store(0.0f);
  diagnostic2.store(0.0f);
  usbVoltage.store(0.0f);
  usbCurrent.store(0.0f);
  running.store(false);
  adcOverflow.store(false);
  dispatch_.Reset();
  gpsOffset.store(0.0);
  referenceFactor = 1.0;
  framingOk.store(true);
  spurStepCount = 0;
  spurStepPositions.fill(0);
  spurRows.fill(0);
  spurShifted.fill(false);
  generation_.fetch_add(1);
}

qmStatus Device::Close() {
  if (closed_) return qmNoError;
  Abort();
  CloseWithoutModel();
  return qmNoError;
}

void Device::CloseWithoutModel() {
  if (closed_) return;
  closed_ = true;
  // Without the model (a destructor reached without Close) no stop can be sent: the link's own
  // shutdown ends any stream. Engines go first so that no fetch is left waiting.
  ReleaseEngines();
  mode.store(qmIdle);
  std::shared_ptr<UsbLink> closing;
  {
    std::lock_guard lock(linkMutex_);
    closing = std::move(link);
  }
  if (closing) {
    // No pair reaches this device after SetOwner returns; the link stops here unless a call that
    // is still leaving holds it, and then when that call lets go.
    closing->SetOwner(nullptr);
    closing.reset();
  }
  // The settings copy and the corrections stay until the object goes: a fetch that a close woke
  // may still be reading them on its way out.
  steps.clear();
}

}  // namespace qm
