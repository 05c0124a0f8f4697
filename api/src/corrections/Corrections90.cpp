/*
 * Corrections for a model without calibration data. The constructor builds six zeroed RF band
 * tables, six IF tables and eight temperature points. LoadCalibrationImage only resets and tests
 * the image for blankness. SetOperatingPoint places the temperature between two points and
 * discards any earlier table. BuildCorrectionTable then fills a neutral table sized from the sweep
 * plan, which the getters expose only after a build.
 */
#include "corrections/Corrections90.h"

#include <algorithm>
#include <cmath>

#include "plan/ModelDescription.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr std::size_t kBlankCheckOffset = 256;
constexpr std::size_t kBlankCheckBytes = 8;
constexpr float kLatencyLow = 70.0f;
constexpr float kLatencyHigh = 120.0f;

}  // namespace

void RFCorr90::Save(float* out) const {
  std::copy(values_.begin(), values_.end(), out);
}

void RFCorr90::Load(const float* in) {
  std::copy(in, in + values_.size(), values_.begin());
}

void TriggerCorr90::Save(float* out) const {
  std::copy(latency.begin(), latency.end(), out);
}

void TriggerCorr90::Load(const float* in) {
  for (int i = 0; i < kValues; ++i) {
    // Values outside the open interval (70, 120) leave the stored entry as it was, so a rejected
    // value keeps the previous latency.
    if (in[i] > kLatencyLow && in[i] < kLatencyHigh) latency[std::size_t(i)] = in[i];
  }
}

Corrections90::Corrections90() {
  static constexpr std::array<std::array<double, 2>, 6> kRfBands = {
      {{0.0, 1.99e9}, {2.0e9, 3.2e9}, {3.2e9, 5.9e9}, {5.9e9, 8.4e9}, {8.4e9, 10.2e9}, {10.2e9, 12.4e9}}};
  static constexpr std::array<double, 6> kIfNominal = {1.0e9, 2.6e9, 4.4e9, 7.1e9, 9.3e9, 11.3e9};
  for (std::size_t b = 0; b < rfTables_.size(); ++b)
    rfTables_[b] = std::make_unique<RFCorr90>(kRfBands[b][0], kRfBands[b][1]);
  for (std::size_t t = 0; t < ifTables_.size(); ++t) ifTables_[t] = std::make_unique<IFCorr90>(kIfNominal[t]);
  for (int i = 0; i < 8; ++i) temperaturePoints_[std::size_t(i)] = 5.0f + 10.0f * float(i);
}

void Corrections90::Reset() {
  referenceFactor_ = 1.0;
  for (auto& band : rfTables_) band->Clear();
  // These points differ from the constructor's 5…75, so after any LoadCalibrationImage the first
  // bin starts at 15.
  for (int i = 0; i < 8; ++i) temperaturePoints_[std::size_t(i)] = 15.0f + 10.0f * float(i);
}

bool Corrections90::LoadCalibrationImage(std::span<const uint8_t> image, uint32_t) {
  Reset();
  // An image too short to hold the checked bytes is rejected before any read.
  if (image.size() < kBlankCheckOffset + kBlankCheckBytes) return false;
  const auto check = image.subspan(kBlankCheckOffset, kBlankCheckBytes);
  return !std::all_of(check.begin(), check.end(), [](uint8_t b) { return b == 0xFF; });
}

bool Corrections90::SetOperatingPoint(double temperature, const Settings& settings, const SweepPlan&) {
  correctionTable_.clear();
  hasTable_ = false;
  referenceLevel_ = settings.refLevel;
  temperature_ = temperature;
  const auto& p = temperaturePoints_;
  // Written as a negation so a NaN temperature also lands here, clamped to bin 0.
  if (!(temperature >= p[0])) {
    temperatureBin_ = 0;
    temperatureFraction_ = 0.0f;
    return true;
  }
  int i = 0;
  while (i < 8 && !(p[std::size_t(i)] > temperature)) ++i;
  // With points 15…85 and 32 °C, the scan stops at i = 2 (35 > 32), giving bin 1 and fraction (32
  // − 25) / 10 = 0.7. At i = 7 or 8 (above 75) the result clamps to the last bin, 6, with fraction
  // 1.
  if (i < 7) {
    temperatureBin_ = i - 1;
    temperatureFraction_ =
        float((temperature - p[std::size_t(i - 1)]) / (double(p[std::size_t(i)]) - p[std::size_t(i - 1)]));
  } else {
    temperatureBin_ = 6;
    temperatureFraction_ = 1.0f;
  }
  return true;
}

void Corrections90::BuildCorrectionTable(const CorrectionTableInputs& inputs) {
  correctionTable_.clear();
  hasTable_ = false;
  if (inputs.settings == nullptr || inputs.plan == nullptr) return;
  const SweepPlan& plan = *inputs.plan;
  int64_t length = 0;
  if (inputs.mode == qmZeroSpan) {
    // In zero span the plan's FFT size is a leftover of another mode and its decimation is the
    // block factor: only the trace length says how many points the engine corrects.
    length = std::max(plan.traceLength, 0);
  } else {
    // For example, FFT size 1024 and decimation 2 give 1024 / 8 = 128 bins per step, and 10 steps
    // give 1,280 entries.
    const int64_t binsPerStep =
        int64_t(std::max(plan.fftSize, 0)) / (4 * int64_t(std::max(plan.decimation, 1)));
    length = binsPerStep * std::max(plan.stepCount, 0);
  }
  // 0 dB, or a voltage factor of 10^(0 x 0.05) on a linear scale.
  correctionTable_.assign(std::size_t(length), inputs.settings->logScale ? 0.0 : 1.0);
  hasTable_ = true;
}

const double* Corrections90::GetCorrectionTable() const {
  // Null until a build completes; SetOperatingPoint and a build missing its settings or plan clear
  // it again.
  return hasTable_ ? correctionTable_.data() : nullptr;
}

int64_t Corrections90::GetCorrectionLength() const {
  return hasTable_ ? int64_t(correctionTable_.size()) : 0;
}

int Corrections90::GetTriggerLatency(double frequency) const {
  (void)FindBand(frequency);
  return 0;
}

int Corrections90::FindBand(double frequency) const {
  return FindBandRow(kModel90, frequency);
}

void Corrections90::SetIfFlatness(const double* flatness) {
  if (flatness == nullptr) return;
  std::copy(flatness, flatness + kIfFlatnessPoints, ifFlatness_.begin());
}

const RFCorr* Corrections90::GetRFCorr(int bandGroup, double) const {
  // Groups 0 to 4 choose their own table; any other value, negative included, selects the
  // 10.2–12.4 GHz table.
  return rfTables_[std::size_t(bandGroup >= 0 && bandGroup <= 4 ? bandGroup : 5)].get();
}

}  // namespace qm
