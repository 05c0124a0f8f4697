#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qm_api.h"

namespace qm {

class Settings;
struct SweepPlan;
struct StepDescriptor;

// Number of IF flatness points that the self-calibration measures: 576 points 39,062.5 Hz apart,
// the first at -11.25 MHz from the IF centre.
inline constexpr int kIfFlatnessPoints = 576;

// What BuildCorrectionTable reads of the device. The device fills it from its own record, so the
// corrections never hold a pointer to the device and can be exercised without one.
struct CorrectionTableInputs {
  int mode = qmIdle;                        // the device mode, already set by the initiate
  const Settings* settings = nullptr;       // the device's settings copy
  const SweepPlan* plan = nullptr;          // the device's plan
  std::span<const StepDescriptor> steps{};  // the descriptors of the command just built
  // The narrow-span engine's LO of step 0 in kHz; used only when the plan decimates.
  double narrowLoKHz = 20000.0;
};

// RF amplitude tables of one frequency band.
class RFCorr {
 public:
  virtual ~RFCorr() = default;
  // Copy all values out of / into a float array in calibration-image order.
  virtual void Save(float* out) const = 0;
  virtual void Load(const float* in) = 0;
  virtual void Clear() = 0;
};

// IF response tables used by one or more band groups.
class IFCorr {
 public:
  virtual ~IFCorr() = default;
  virtual void Save(float* out) const = 0;
  virtual void Load(const float* in) = 0;
  virtual void Clear() = 0;
};

// A device's calibration corrections: gain and attenuation per band group, the amplitude
// correction of every output point, trigger latency and the reference-clock factor.
//
// Called only from the thread that configures the device; no locks.
class Corrections {
 public:
  virtual ~Corrections() = default;

  // Parses a calibration image (the device's flash pages 8 to 15). True when it was accepted in
  // full; false leaves the reset state (uncalibrated) in place. fpgaId is not used.
  virtual bool LoadCalibrationImage(std::span<const uint8_t> image, uint32_t fpgaId) = 0;
  // Interpolates over temperature and chooses gain and attenuation per band group; discards the
  // previous correction table.
  virtual bool SetOperatingPoint(double temperature, const Settings& settings, const SweepPlan& plan) = 0;
  virtual int GetGainIndex(int bandGroup) const = 0;
  virtual int GetAttenuationDb(int bandGroup) const = 0;
  // Builds one correction per output point of the next acquisition (dB, or a voltage factor on a
  // linear scale). Must follow SetOperatingPoint and the building of the step descriptors.
  virtual void BuildCorrectionTable(const CorrectionTableInputs& inputs) = 0;
  virtual void Reset() = 0;
  virtual double GetReferenceFactor() const = 0;
  // The last built table; null before the first build after SetOperatingPoint.
  virtual const double* GetCorrectionTable() const = 0;
  // Entries of the table GetCorrectionTable returns (0 when none), so readers never run past it.
  virtual int64_t GetCorrectionLength() const = 0;
  virtual int GetTriggerLatency(double frequency) const = 0;
  virtual int FindBand(double frequency) const = 0;
  virtual void ClearIfFlatness() = 0;
  // Copies kIfFlatnessPoints values; null changes nothing.
  virtual void SetIfFlatness(const double* flatness) = 0;
  virtual const RFCorr* GetRFCorr(int bandGroup, double frequency) const = 0;
  // False until an image was accepted (and after a rejected one).
  virtual bool IsCalibrated() const = 0;
};

}  // namespace qm
