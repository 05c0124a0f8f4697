#pragma once

#include <array>
#include <memory>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections.h"

namespace qm {

// RF tables of one frequency band: 4 attenuations x 4 gains x 8 temperature points, `count`
// points each. A value added to a measured level gives dBm.
class RFCorr40 : public RFCorr {
 public:
  explicit RFCorr40(const RFBandGeometry& geometry);
  void Save(float* out) const override;
  void Load(const float* in) override;
  void Clear() override;

  const float* Table(int attenuation, int gain, int temperature) const {
    return &values_[(std::size_t(attenuation * kCalGainIndices + gain) * kCalTemperaturePoints +
                     temperature) *
                    count];
  }
  float* Table(int attenuation, int gain, int temperature) {
    return &values_[(std::size_t(attenuation * kCalGainIndices + gain) * kCalTemperaturePoints +
                     temperature) *
                    count];
  }
  // Frequency of point i (linear bands).
  double PointFrequency(int i) const { return start + i * step; }

  const int count;
  const double start;
  const double stop;
  const double step;

 private:
  std::vector<float> values_;
};

// IF response of one or more band groups: 8 temperature points x 301 values 200 kHz apart.
class IFCorr40 : public IFCorr {
 public:
  explicit IFCorr40(double nominalFrequency) : frequency(nominalFrequency) { response.fill(0.0f); }
  void Save(float* out) const override;
  void Load(const float* in) override;
  void Clear() override { response.fill(0.0f); }

  const float* Row(int temperature) const { return &response[std::size_t(temperature) * kCalIFPoints]; }

  double frequency;  // nominal RF frequency; no lookup reads it
  std::array<float, kCalIFValues> response;
};

// Trigger latency in samples: 8 temperature points x 4 band columns.
class TriggerCorr40 {
 public:
  TriggerCorr40() { latency.fill(0.0f); }
  void Save(float* out) const;
  // Takes every value strictly between 70 and 120 in its place; when none qualifies, rows 0 to 5
  // get the built-in latencies. Returns the number of values taken.
  int Load(const float* in);

  float At(int temperature, int column) const {
    return latency[std::size_t(temperature) * kCalTriggerColumns + column];
  }

  std::array<float, kCalTriggerValues> latency;
};

// The first model's corrections.
class Corrections40 : public Corrections {
 public:
  static constexpr int kBandGroups = 5;

  Corrections40();

  bool LoadCalibrationImage(std::span<const uint8_t> image, uint32_t fpgaId) override;
  bool SetOperatingPoint(double temperature, const Settings& settings, const SweepPlan& plan) override;
  int GetGainIndex(int bandGroup) const override;
  int GetAttenuationDb(int bandGroup) const override;
  void BuildCorrectionTable(const CorrectionTableInputs& inputs) override;
  void Reset() override;
  double GetReferenceFactor() const override { return referenceFactor_; }
  const double* GetCorrectionTable() const override;
  int64_t GetCorrectionLength() const override;
  int GetTriggerLatency(double frequency) const override;
  int FindBand(double frequency) const override;
  void ClearIfFlatness() override;
  void SetIfFlatness(const double* flatness) override;
  const RFCorr* GetRFCorr(int bandGroup, double frequency) const override;
  bool IsCalibrated() const override { return calibrated_; }

  // Chooses gain (and, when automatic, attenuation) of one band group for [low, high].
  void SelectGainAttenuation(int bandGroup, double low, double high);
  // RF correction in dB of a step frequency plus an offset, with the IF correction added.
  double RFCorrectionAt(int bandGroup, double stepFrequency, double offset, double extraOffset) const;
  // IF correction in dB at an offset from the IF centre.
  double IFCorrectionAt(int bandGroup, double offset, double extraOffset) const;

  // State of the last SetOperatingPoint, for the engines and for tests.
  int TemperatureBin() const { return temperatureBin_; }
  float TemperatureFraction() const { return temperatureFraction_; }
  int AttenuationIndex(int bandGroup) const;
  const std::array<float, kCalTemperaturePoints>& TemperaturePoints() const { return temperaturePoints_; }
  const RFCorr40& RFBand(int band) const { return *rfTables_[band]; }
  const IFCorr40& IFTable(int table) const { return *ifTables_[table]; }
  const TriggerCorr40& TriggerTable() const { return triggerTable_; }
  // The status of the last LoadCalibrationImage.
  CalibrationStatus LastLoadStatus() const { return lastLoadStatus_; }

 private:
  void InterpolateTemperature(double temperature);
  int RFBandOf(int bandGroup, double frequency) const;
  // Margin in dB of a (gain, attenuation) pair at a table point.
  double Margin(const RFCorr40& band, int bandGroup, int gain, int attenuation, int point) const;
  double FlatnessAt(double offset) const;
  void ReleaseSpareTable(int64_t needed);

  double referenceFactor_ = 1.0;
  double temperature_ = 0.0;
  double referenceLevel_ = 0.0;
  int temperatureBin_ = 0;
  float temperatureFraction_ = 0.0f;
  std::array<int, kBandGroups> gainIndex_;
  std::array<int, kBandGroups> attenuationIndex_;
  std::array<std::unique_ptr<RFCorr40>, kCalRFBands> rfTables_;
  std::array<std::unique_ptr<IFCorr40>, kCalIFTables> ifTables_;
  TriggerCorr40 triggerTable_;
  std::array<float, kCalTemperaturePoints> temperaturePoints_;
  std::vector<double> correctionTable_;
  bool hasTable_ = false;
  std::array<double, kIfFlatnessPoints> ifFlatness_;
  bool calibrated_ = false;
  CalibrationStatus lastLoadStatus_ = CalibrationStatus::kNoTables;
};

}  // namespace qm
