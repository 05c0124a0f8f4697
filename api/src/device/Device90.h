#pragma once

#include <memory>

#include "device/ModelDevice.h"

namespace qm {

// The second analyzer model (USB product id 2, 9 kHz to 12.4 GHz): swept analysis, real time, zero
// span and raw streaming through the shared initiates with its own description. It has no flash
// calibration, self-calibration or IO configuration: those answer qmNoError and send nothing. The
// time gate, raw sweep and audio demodulation it cannot run are refused at initiate with
// qmInvalidModeErr, leaving the device idle and not running, so a caller learns it at once instead
// of waiting for a fetch that can never deliver.
class Device90 : public ModelDevice {
 public:
  explicit Device90(std::unique_ptr<UsbLink> link);
  ~Device90() override;

  // State reset and the (all-zero) corrections; nothing is sent. Serial number 0, reference 1.0.
  qmStatus Open() override;
  int LoadCalibration() override { return qmNoError; }
  qmStatus PresetDevice() override { return qmNoError; }
  void ResetState() override;
  qmStatus SelfCal() override { return qmNoError; }
  qmStatus MeasureIfResponse(int) override { return qmNoError; }
  qmStatus InitiateTimeGate() override { return qmInvalidModeErr; }
  qmStatus InitiateRawSweep(int) override { return qmInvalidModeErr; }
  qmStatus InitiateAudioDemod() override { return qmInvalidModeErr; }
  qmStatus UpdateDemod() override { return qmNoError; }
  // Sends nothing and leaves the IO byte 0.
  qmStatus ConfigureIO(unsigned, unsigned, bool) override { return qmNoError; }
  qmStatus BuildRawSweepCommand(int) override { return qmNoError; }
  qmStatus StopRawSweepLoop() override { return qmNoError; }
};

}  // namespace qm
