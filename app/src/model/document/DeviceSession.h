#pragma once
// The program's side of one analyzer: its handle, identity, health read-outs, and the fixed order in
// which a SweepSettings record is pushed to the library.

#include <atomic>

#include "model/base/AnalysisMode.h"
#include "model/base/DeviceApi.h"
#include "model/settings/SweepSettings.h"
#include "model/view/SettingsOverlay.h"

// Largest trace the program holds (the work and display traces' capacity).
inline constexpr int kMaxTracePoints = 1228800;

// Told when a mode the second model lacks is reached although its entries are greyed.
inline constexpr const char* kNoTimeGateText = "Time-Gate Analysis is not available on the QM90.";
inline constexpr const char* kNoAudioPlayerText = "The Audio Player is not available on the QM90.";

// The geometry qmQueryTraceInfo reports for a configured measurement.
struct TraceGeometry {
  int length = 0;
  double binSize = 0;
  double start = 0;
};

// Written by the acquisition thread; the GUI and render threads read single fields without a lock
// (a stale value affects one frame), so every field is atomic.
class DeviceSession {
 public:
  explicit DeviceSession(DeviceApi& api) : api_(api) {}
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  std::atomic<int> handle{-1};
  std::atomic<int> serialNumber{0};
  std::atomic<int> deviceType{kNoDeviceType};
  std::atomic<bool> isOpen{false};
  std::atomic<bool> autoCal{true};
  std::atomic<bool> recalNeeded{false};
  std::atomic<bool> voltageOk{true};
  std::atomic<bool> ifOverload{false};
  std::atomic<int> lastStatus{0};
  std::atomic<float> calTemperature{0};
  std::atomic<float> temperature{0};
  std::atomic<float> usbVoltage{0};
  std::atomic<float> usbCurrent{0};

  DeviceApi& Api() const { return api_; }
  // The second model has neither a time gate nor audio demodulation; its library refuses both modes.
  bool HasTimeGateAndAudio() const { return deviceType.load() != qmDeviceQM90; }
  // The opened model cannot measure in analysis mode `mode` (with no device open, nothing is known yet).
  bool LacksMode(int mode) const { return mode == AnalysisMode::TimeGate && LacksTimeGateAndAudio(); }
  // A device is open, and it is the model without them.
  bool LacksTimeGateAndAudio() const { return isOpen.load() && !HasTimeGateAndAudio(); }

  // Opens the first free device (true at once when one is open).
  bool Open();
  // Pushes the settings to the library for analysis mode `mode`: qmAbort, then the configure
  // calls in their fixed order, qmInitiate and qmQueryTraceInfo. The first non-zero status after
  // qmAbort ends the chain (warnings too) and the result is false; the status is in lastStatus.
  // Outside the four measuring modes nothing is initiated and the result is false.
  bool Configure(const SweepValues& settings, int mode, TraceGeometry& geometry);
  // qmSelfCal and a fresh diagnostic read; the temperature becomes the calibration temperature.
  void SelfCalibrate();
  // Temperature, voltage and current; voltageOk follows the voltage.
  void QueryDiagnostics();
  // qmCloseDevice when open; the session is closed afterwards.
  void Close();

 private:
  // Temperature, voltage and current of device `h` into the read-outs; at an open or a calibration
  // the temperature is also the calibration temperature. Returns the voltage.
  float ReadDiagnostics(int h, bool calibration);

  DeviceApi& api_;
};

// The health read-outs the overlay shows, field by field (each a single atomic read).
DeviceStatus ReadDeviceStatus(const DeviceSession& session);
