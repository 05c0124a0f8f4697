#pragma once

#include <array>
#include <memory>
#include <vector>

#include "corrections/Corrections.h"
#include "corrections/Corrections40.h"

namespace qm {

// RF tables of one band of the second model: 4 attenuations x 6 gains x 8 temperature points of
// 100 points each. The model has no calibration image, so they stay zero.
class RFCorr90 : public RFCorr {
 public:
  static constexpr int kCount = 100;
  static constexpr int kTables = 4 * 6 * 8;
  RFCorr90(double start, double stop) : start(start), stop(stop), step(10e6) { Clear(); }
  void Save(float* out) const override;
  void Load(const float* in) override;
  void Clear() override { values_.fill(0.0f); }

  const int count = kCount;
  const double start;
  const double stop;
  const double step;

 private:
  std::array<float, std::size_t(kTables) * kCount> values_;
};

// The second model's IF response tables work as the first model's.
class IFCorr90 : public IFCorr40 {
 public:
  using IFCorr40::IFCorr40;
};

// Trigger latency in samples: 8 temperature points x 9 band groups, zero.
class TriggerCorr90 {
 public:
  static constexpr int kValues = 8 * 9;
  TriggerCorr90() { latency.fill(0.0f); }
  void Save(float* out) const;
  // Takes each value strictly between 70 and 120; there are no built-in latencies.
  void Load(const float* in);

  std::array<float, kValues> latency;
};

// The second model's corrections: the same tables as the first model's, sized for 12.4 GHz and all
// zero, since the analyzer carries no calibration image. Every table built adds 0 dB (or multiplies
// by 1), gain index and attenuation are 0 and the trigger latency is 0.
class Corrections90 : public Corrections {
 public:
  Corrections90();

  // Resets; false for a blank image (bytes 256 to 263 all 0xFF), else true. Reads nothing else.
  bool LoadCalibrationImage(std::span<const uint8_t> image, uint32_t fpgaId) override;
  bool SetOperatingPoint(double temperature, const Settings& settings, const SweepPlan& plan) override;
  int GetGainIndex(int) const override { return gainIndex_; }
  int GetAttenuationDb(int) const override { return attenuationIndex_ * 10; }
  // One entry per output point of the acquisition: the plan's steps x bins per step, or in zero
  // span the trace length.
  void BuildCorrectionTable(const CorrectionTableInputs& inputs) override;
  void Reset() override;
  double GetReferenceFactor() const override { return referenceFactor_; }
  const double* GetCorrectionTable() const override;
  int64_t GetCorrectionLength() const override;
  int GetTriggerLatency(double frequency) const override;
  int FindBand(double frequency) const override;
  void ClearIfFlatness() override { ifFlatness_.fill(0.0); }
  void SetIfFlatness(const double* flatness) override;
  const RFCorr* GetRFCorr(int bandGroup, double frequency) const override;
  // The zero tables are the model's whole calibration.
  bool IsCalibrated() const override { return true; }

  const TriggerCorr90& TriggerTable() const { return triggerTable_; }

 private:
  double referenceFactor_ = 1.0;
  double temperature_ = 0.0;
  double referenceLevel_ = 0.0;
  int temperatureBin_ = 0;
  float temperatureFraction_ = 0.0f;
  int gainIndex_ = 0;
  int attenuationIndex_ = 0;
  std::array<std::unique_ptr<RFCorr90>, 6> rfTables_;
  std::array<std::unique_ptr<IFCorr90>, 6> ifTables_;
  TriggerCorr90 triggerTable_;
  std::array<float, 8> temperaturePoints_;
  std::vector<double> correctionTable_;
  bool hasTable_ = false;
  std::array<double, kIfFlatnessPoints> ifFlatness_{};
};

}  // namespace qm
