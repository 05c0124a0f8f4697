#pragma once

#include <array>
#include <memory>

#include "corrections/Corrections.h"
#include "device/ModelDevice.h"

namespace qm {

class SweepEngine;

// The first analyzer model (USB product id 1, 9 kHz to 6.5 GHz): its life cycle (open with the IF
// self-calibration around the calibration load, preset, IO byte, demodulation hand-over), its
// initiate operations and the command slots that wrap the first model's step-command builders.
//
// Every wait on the analyzer is bounded by the link's and the engine's stall limits: an analyzer
// that stops answering makes Open fail with qmDeviceNotOpenErr instead of holding the caller.
class Device40 : public ModelDevice {
 public:
  // The IF self-calibration's arithmetic on its 576 measured points (dB): makes them relative to the
  // mean of the central 288 (the IF flatness) and returns the passband centre's offset as a fraction
  // of 20 MHz, from the first points more than 2 dB down at either edge.
  static double FlattenIfResponse(std::array<double, kIfFlatnessPoints>& points);

  explicit Device40(std::unique_ptr<UsbLink> link);
  ~Device40() override;

  // Reset, corrections, self-calibration, calibration load, self-calibration, IO byte, reference
  // factor. qmNoError, or qmDeviceNotOpenErr when the analyzer did not answer.
  qmStatus Open() override;
  // Reads flash pages 8 to 15 and hands the image to the corrections. A blank image or one the
  // corrections refuse leaves the device not valid (qmInitiate answers qmInvalidDeviceErr). The
  // status of a flash read that failed, else qmNoError.
  int LoadCalibration() override;
  qmStatus PresetDevice() override;
  void ResetState() override;
  // IF self-calibration. qmNoError; qmPacketFramingErr when a measurement came in broken (the
  // flatness then stays cleared and the IF offset 0); the engine's failure when the analyzer did not
  // deliver or the device was released meanwhile.
  qmStatus SelfCal() override;
  qmStatus MeasureIfResponse(int ifHalf) override;
  qmStatus InitiateTimeGate() override;
  qmStatus InitiateRawSweep(int loop) override;
  qmStatus InitiateAudioDemod() override;
  qmStatus UpdateDemod() override;
  qmStatus ConfigureIO(unsigned port1, unsigned port2, bool force) override;
  qmStatus BuildRawSweepCommand(int loop) override;
  qmStatus StopRawSweepLoop() override;

  // How long the self-calibration waits for a measurement without any pair arriving.
  std::chrono::milliseconds measurementStallLimit{3000};

 private:
  // Starts the measurement of one IF half and hands back its engine.
  qmStatus StartIfMeasurement(int ifHalf, std::shared_ptr<SweepEngine>& engine);
  // Ends a self-calibration as an abort does: idle, no engine, no steps.
  void EndMeasurement();
};

}  // namespace qm
