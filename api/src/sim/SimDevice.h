#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/SimCalibration.h"
#include "sim/SimScene.h"
#include "sim/SimStepDecoder.h"
#include "sim/SimSynth.h"
#include "usb/UsbTransport.h"

// One simulated analyzer: its firmware (command handling, flash, acquisition) and the two bulk IN
// endpoints it answers on. UsbTransport objects (SimTransport.h) sit in front of it.
namespace qm::sim {

inline constexpr std::size_t kFlashBytes = 1u << 20;
inline constexpr std::size_t kFlashReadPageBytes = 65536;
inline constexpr uint32_t kSimFpgaId = 0x51400A07;
// One TransferPair of samples takes this long at 80 MS/s.
inline constexpr std::chrono::nanoseconds kPairPeriod{3737600};

struct SimConfig {
  SimModel model = SimModel::QM40;
  CalibrationSpec calibration{};  // first model only: the image written to flash pages 8 … 15
  double temperature = 35.0;      // °C
  double ifShift = 0.0;           // Hz: moves the IF passband (the self-calibration must find it)
  // Time per TransferPair as a multiple of the hardware's 3.7376 ms; 0 streams as fast as the host
  // reads. Default from QM_SIM_PACE.
  double pace = 1.0;
};

// The pace QM_SIM_PACE asks for: unset or invalid → 1 (the hardware's), "0" → unpaced, else a factor.
double PaceFromEnvironment();

// Faults a test can inject (SimDevice::Faults). Each counter is consumed as the fault happens.
struct SimFaults {
  int dropPairs = 0;           // pairs acquired but lost before the host sees them
  int duplicatePairs = 0;      // pairs delivered a second time (same bytes, same sequence numbers)
  int shortTransferA = -1;     // ≥ 0: the next transfer on IN A ends after this many bytes
  int shortTransferB = -1;     // ≥ 0: the same on IN B
  bool stopAnswering = false;  // no data and no replies until cleared
  int staleFlashReplies = 0;   // flash reads answered with the previous reply's bytes
};

enum class SimEndpoint { A = 0, B = 1 };

// The state of one host read, shared between a transport's UsbTransfer and the firmware.
struct SimRead {
  enum class State { Idle, Pending, Producing, Done };
  State state = State::Idle;
  SimEndpoint endpoint = SimEndpoint::A;
  uint8_t* buffer = nullptr;
  std::size_t length = 0;
  UsbCompletion result{};
};

class SimDevice {
 public:
  SimDevice(SimConfig config, std::shared_ptr<const Scene> scene);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  SimModel Model() const { return config_.model; }
  uint16_t ProductId() const { return static_cast<uint16_t>(config_.model); }

  // --- the USB side (used by SimTransport) ---
  // A CommandBlock arrived on the OUT endpoint. False when the device is disconnected.
  bool ReceiveCommand(const uint8_t* data, std::size_t length);
  // Queues a read; false (NoDevice) when the device is disconnected.
  bool Submit(SimRead& read, uint8_t* buffer, std::size_t length);
  bool WaitFor(SimRead& read, std::chrono::milliseconds timeout);
  UsbCompletion Finish(SimRead& read);
  bool Submitted(const SimRead& read) const;
  void Abort(SimEndpoint endpoint);
  // Detaches a read that is going away: waits while the firmware writes into it, then forgets it.
  void Forget(SimRead& read);
  // A new USB session: whatever ran is stopped and undelivered data discarded.
  void Attach();
  // One opener at a time, as a claimed USB interface: false while another holds it. Release also
  // cuts the step cache to its idle size.
  bool Claim();
  void Release();
  bool Connected() const;

  // --- the test interface ---
  void InjectFaults(const SimFaults& faults);
  SimFaults Faults() const;
  // Unplugs the device: pending reads end with NoDevice, it no longer enumerates. Reconnect plugs it
  // back (its flash kept).
  void Disconnect();
  void Reconnect();
  void SetScene(std::shared_ptr<const Scene> scene);
  void SetIfShift(double hz);
  void SetTemperature(double celsius);
  void SetPace(double pace);
  uint32_t IoByte() const;
  uint16_t OverflowCount() const;
  uint64_t CommandsReceived() const;
  uint64_t PairsDelivered() const;
  std::vector<uint8_t> FlashContents() const;
  // The value the host's calibration lookup gives for a line `offset` Hz from a step's centre: what
  // a test expects the host to add. 0 on the second model.
  double CorrectionDb(const SimRecord& record, double frequency, double offset) const;
  const SimCalibration* Calibration() const { return calibration_.get(); }
  // What the firmware's step cache holds now.
  SynthFootprint StepCache() const;

 private:
  enum class JobKind { None, Finite, Stream, Loop, IfMeasure };
  struct Job {
    JobKind kind = JobKind::None;
    std::vector<SimRecord> records;
    int ifHalf = 0;
    int64_t packetsLeft = 0;  // finite and IF jobs
    // Cursor: record, step in record, packet in step.
    std::size_t record = 0;
    int step = 0;
    int packet = 0;
  };

  void FirmwareLoop();
  void HandleCommand(const std::array<uint8_t, 1024>& block);  // under mutex_
  void StartJob(Job job);                                      // under mutex_
  void DiscardUndelivered();                                   // under mutex_
  bool DeliverReplies();                                       // under mutex_
  void Complete(SimRead& read, UsbStatus status, std::size_t bytes);
  // Produces `packets` packets of the current job in time order into a (even slots) and b (odd).
  void ProducePackets(uint8_t* a, uint8_t* b, int packets, uint16_t statusType, uint16_t statusValue);
  void ProducePacket(uint8_t* packet, uint16_t statusType, uint16_t statusValue);
  void AdvanceCursor();
  const StepSignal& CurrentSignal();
  SynthContext MakeContext() const;
  std::chrono::nanoseconds PairPeriod() const;

  SimConfig config_;
  std::unique_ptr<SimCalibration> calibration_;

  mutable std::mutex mutex_;
  std::condition_variable firmwareWake_;  // commands, reads, faults, stop
  std::condition_variable readsDone_;     // a read ended
  bool stopping_ = false;
  bool connected_ = true;
  bool claimed_ = false;
  SimFaults faults_{};
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> lastReply_;
  uint32_t ioByte_ = 0;
  uint64_t commands_ = 0;
  uint64_t pairsDelivered_ = 0;
  std::deque<SimRead*> pending_[2];
  std::deque<std::vector<uint8_t>> replies_[2];
  std::optional<Job> newJob_;
  bool contextChanged_ = false;
  std::shared_ptr<const Scene> newScene_;

  // Firmware-thread state (touched only by the firmware thread once it runs).
  double triggerPeriodSamples_ = 0.0;
  Job job_;
  // The firmware builds steps outside mutex_; a host's release trims the cache from its own thread.
  // Taken after mutex_ where both are held, and only when a step changes, never per packet.
  mutable std::mutex synthMutex_;
  SignalSynth synth_;
  std::shared_ptr<const StepSignal> signal_;
  uint64_t sampleClock_ = 0;
  uint64_t noiseState_ = 0x9E3779B97F4A7C15ull;
  uint16_t sequence_ = 0;
  std::atomic<uint16_t> overflowCount_{0};  // also read by the test interface
  uint16_t triggerCount_ = 0;
  uint16_t triggerPosition_ = 0;
  unsigned statusCycle_ = 0;
  std::chrono::steady_clock::time_point nextPairTime_{};
  std::vector<int16_t> samples_;
  std::vector<uint8_t> scratchA_, scratchB_;  // dropped pairs; reads too short for a transfer
  std::vector<uint8_t> lastPairA_, lastPairB_;
  std::size_t lastPairBytesA_ = 0, lastPairBytesB_ = 0;
  bool duplicateArmed_ = false;

  std::thread firmware_;
};

}  // namespace qm::sim
