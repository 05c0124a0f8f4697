#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "device/PacketDispatch.h"
#include "engines/Engine.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "settings/DemodSettings.h"
#include "settings/GateSettings.h"
#include "settings/RawSweepConfig.h"
#include "settings/TriggerSettings.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"
#include "usb/UsbLink.h"

namespace qm {

class Settings;
class Corrections;

inline constexpr int kFlashReadPages = 16;     // 64 KiB pages
inline constexpr int kFlashWritePages = 4096;  // 256-byte pages
inline constexpr int kFlashWriteBytes = 256;

// One open analyzer: the record every part of the library reads and writes, the operations both
// models share, and the packet dispatch that the USB thread calls for every TransferPair.
//
// Threads: caller threads run the operations; the USB thread runs OnTransferComplete. Fields that
// cross threads are atomics. The engine is held by shared_ptr (see Engine.h for the lifetime rule).
class Device : public LinkOwner {
 public:
  // Stores the link and makes this device its owner. The link may be null in tests of the parts
  // that need no USB (every command then fails with qmDeviceNotOpenErr).
  explicit Device(std::unique_ptr<UsbLink> link);
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // ---- Virtual slots, in the order of the design. The models implement the abstract ones. ----
  virtual qmStatus Open() = 0;  // state reset, corrections, model start-up
  virtual qmStatus Close();     // shared; safe to call twice
  virtual int LoadCalibration() = 0;
  // Device preset command, only while idle (see Preset below for the guard).
  virtual qmStatus PresetDevice() = 0;
  virtual void ResetState() = 0;  // the reset values; models call ResetCommonState
  virtual void ResetSettings();
  virtual qmStatus SelfCal() = 0;
  virtual qmStatus MeasureIfResponse(int ifHalf) = 0;
  virtual qmStatus InitiateSweep() = 0;
  virtual qmStatus InitiateRealTime(int flag) = 0;
  virtual qmStatus InitiateZeroSpan(int flag) = 0;
  virtual qmStatus InitiateTimeGate() = 0;
  virtual qmStatus InitiateRawStreaming(int flag) = 0;
  virtual qmStatus InitiateRawSweep(int loop) = 0;
  virtual qmStatus InitiateAudioDemod() = 0;
  virtual qmStatus UpdateDemod() = 0;  // passes `demod` to a running audio engine (PassDemodToEngine)
  virtual qmStatus ConfigureIO(unsigned port1, unsigned port2, bool force) = 0;
  virtual qmStatus BuildSweepCommand() = 0;
  virtual qmStatus TuneSingle(double frequency) = 0;
  virtual qmStatus BuildRawSweepCommand(int loop) = 0;
  // Post the stop of the running stream while `mode` still names it, and return once the link has
  // taken it (WaitCommandTaken); a failure is reported, never waited out for ever.
  virtual qmStatus StopStreaming() = 0;
  virtual qmStatus StopRawSweepLoop() = 0;

  // ---- Operations shared by both models (called by the exported interface) ----

  // Copies `command` into the link's mailbox once it is free. The wait ends when the link makes no
  // progress for `stallLimit`: qmInvalidDeviceErr (device lost or not answering), qmDeviceNotIdleErr
  // (a stream runs and this is not its stop), qmDeviceNotOpenErr without a link. A finite command
  // is tagged with the current generation, so that pairs of a read posted before the last abort or
  // initiate never reach an engine.
  qmStatus PostCommand();
  // Waits until the link has taken the posted command (bounded as PostCommand); qmNoError or the
  // failure.
  qmStatus WaitCommandTaken();
  // PostCommand, then WaitCommandTaken once the command is posted: the first failure.
  qmStatus PostCommandAndWaitTaken();

  // How long a wait on the link may see no progress before it gives up (tests shorten it).
  std::chrono::milliseconds stallLimit{5000};

  // 64 KiB flash page 0 ... 15 into data. A page above 15 sends nothing and answers qmNoError
  // (data untouched). qmDeviceNotIdleErr while a mode runs; qmInvalidDeviceErr when the device gave
  // no complete reply in time (data untouched: never a stale reply).
  qmStatus ReadFlashPage(unsigned page, uint8_t* data);
  // 256-byte flash page 0 ... 4095. Above 4095: nothing sent, qmNoError. qmDeviceNotIdleErr while
  // a mode runs.
  qmStatus WriteFlashPage(unsigned page, const uint8_t* data);
  // Erases the flash (qmClearFlash); qmDeviceNotIdleErr while a mode runs.
  qmStatus ClearFlash();
  // Preset command of the model (qmPreset): qmDeviceNotIdleErr while a mode runs, so no command can
  // sit in the mailbox in front of a later stop.
  qmStatus Preset();

  qmStatus Abort();
  // Aborts what runs, then copies the pending settings and dispatches to the model's initiate.
  qmStatus Initiate(const Settings& pending, int mode, int flag);

  qmStatus FetchTrace(int arraySize, double* min, double* max);
  qmStatus FetchRaw(float* buffer, int* triggers);
  qmStatus FetchAudio(float* audio);
  qmStatus FetchRawSweep(int16_t* buffer);
  qmStatus StartRawSweepLoop(int16_t* buffer, int bufferSamples, int* position, int* passes);
  // corrections: 2,048 floats.
  qmStatus FetchRawCorrections(float* corrections, int* index, double* start);
  // Time stamp of the last fetched raw block (qmQueryTimestamp); 0, 0 without a raw engine.
  qmStatus QueryTimestamp(int* seconds, int* nanoseconds);

  // Attaches the engine of the mode being initiated (the model's initiate operations call it).
  void AttachEngine(std::shared_ptr<Engine> engine);
  // The current engine (a copy: safe to use after a concurrent release).
  std::shared_ptr<Engine> CurrentEngine() const;
  // Detaches the engine once no dispatch is inside it, then releases it (waking its waiters).
  void ReleaseEngines();
  // Hands the demodulation settings to the running engine; the models' UpdateDemod call it.
  qmStatus PassDemodToEngine();

  // Store settings the caller's records have checked. The trigger, the gate and the raw sweep wait
  // for the next initiate; new demodulation settings also reach a running audio engine.
  void SetTrigger(const TriggerSettings& trigger);
  void SetGate(const GateSettings& gate);
  void SetRawSweep(const RawSweepConfig& config);
  void SetDemod(const DemodSettings& settings);
  const TriggerSettings& Trigger() const { return trigger_; }
  // The trigger type as the USB thread reads it.
  int32_t TriggerType() const { return triggerType_.load(std::memory_order_relaxed); }
  const GateSettings& Gate() const { return gate_; }
  const RawSweepConfig& RawSweep() const { return rawSweep_; }
  const DemodSettings& Demod() const { return demod_; }

  void PushStepDescriptor(const StepDescriptor& descriptor) { steps.push_back(descriptor); }
  // Builds the correction table of the acquisition just planned and commanded, for `forMode`.
  // `narrowLoKHz`: the narrow-span engine's LO of step 0, for a plan that decimates.
  void BuildCorrectionTable(int forMode, std::optional<double> narrowLoKHz = std::nullopt);
  bool IsIdle() const { return mode.load() == qmIdle; }
  // The link, or null once closed.
  std::shared_ptr<UsbLink> Link() const;

  // ---- Packet dispatch (USB thread) ----

  // One TransferPair. Returns the swept engine's cursor for the next pair of the same read, else 0.
  // Pairs of a finite read whose command was posted before the last abort or initiate are dropped.
  int OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) override;
  // Start of a finite read: binds the read to the generation its command was posted in.
  int PacketsPerStep() override;
  // What the USB thread worked out from the pairs (read it from the USB thread, or while no pair
  // can arrive); the models set the trigger latency and stamps through it before a stream starts.
  PacketDispatch& Dispatch() { return dispatch_; }
  const PacketDispatch& Dispatch() const { return dispatch_; }

  // Process-wide: the status of a link result.
  static qmStatus StatusOf(LinkResult result);

  // ---- The record ----
  std::atomic<bool> valid{true};
  std::atomic<uint32_t> fpgaId{0};
  int32_t serialNumber = 0;
  std::atomic<int32_t> mode{qmIdle};
  // Shared so that a call still posting while another thread closes the device keeps the link alive
  // until it has left; use Link() from code that may race with Close.
  std::shared_ptr<UsbLink> link;
  std::unique_ptr<Settings> settings;
  SweepPlan plan;
  double streamingCenter = 0.0;
  std::vector<StepDescriptor> steps;
  CommandBlock command;
  std::atomic<int32_t> ioByte{0};
  std::atomic<float> temperature{0.0f};
  std::atomic<float> diagnostic1{0.0f};
  std::atomic<float> diagnostic2{0.0f};
  std::atomic<float> usbVoltage{0.0f};
  std::atomic<float> usbCurrent{0.0f};
  std::unique_ptr<Corrections> corrections;
  std::atomic<bool> running{false};
  std::atomic<bool> adcOverflow{false};
  std::atomic<double> gpsOffset{0.0};
  double referenceFactor = 1.0;
  // Sticky: cleared by any framing fault, set again only by the fetch that reports it.
  std::atomic<bool> framingOk{true};
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurStepPositions{};
  std::array<int32_t, kMaxSpurSteps> spurRows{};
  std::array<bool, kMaxSpurSteps> spurShifted{};  // the spur step is tuned off its trace position

 protected:
  // The reset values shared by both models (everything but the Settings variant and the
  // demodulation settings).
  void ResetCommonState();

 private:
  void CloseWithoutModel();
  bool RawSweepLoopStarted() const;
  // The status of a fetch whose engine delivered: an ADC overflow first, then lost packets (the
  // engine's own report, engineLost, or the dispatch's), which wait for the next fetch when the
  // overflow went first.
  qmStatus DeliveredStatus(bool engineLost);
  void ClearFiniteQueue();

  mutable std::mutex linkMutex_;
  // Guards the engine pointer; the dispatch holds it while it feeds the engine, so a release never
  // destroys an engine under a running dispatch.
  mutable std::mutex engineMutex_;
  std::shared_ptr<Engine> engine_;
  // Raised by every abort and initiate. Each posted finite command queues the generation it was
  // posted in; the start of its read (PacketsPerStep) takes it, and the dispatch drops the read's
  // pairs when it is not the current generation.
  std::atomic<uint32_t> generation_{1};
  std::mutex finiteMutex_;
  std::array<uint32_t, 4> finiteQueue_{};
  int finiteHead_ = 0;
  int finiteCount_ = 0;

  TriggerSettings trigger_;
  // A copy of trigger_.type for the USB thread, which reads it while a caller may set a new one.
  std::atomic<int32_t> triggerType_{0};
  GateSettings gate_;
  // What qmConfigureRawSweep set; the raw-sweep initiates plan from it.
  RawSweepConfig rawSweep_;
  DemodSettings demod_;
  // Declared after the atomics it refers to.
  PacketDispatch dispatch_;
  bool closed_ = false;
};

}  // namespace qm
