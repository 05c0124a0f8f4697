/*
 * Turns a decoded calibration image into the first model's per-point amplitude corrections,
 * trigger latencies and reference factor. LoadCalibrationImage decodes into a scratch record and
 * copies the RF, IF and trigger tables only when the whole image passed. SetOperatingPoint then
 * fixes the shared state the lookups read: a temperature bin and fraction, the reference level,
 * and a gain and attenuation index per band group. BuildCorrectionTable must come after it: it
 * fills one entry per output bin from RFCorrectionAt, which adds IFCorrectionAt, which in turn
 * subtracts the measured IF flatness.
 */
#include "corrections/Corrections40.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plan/BandPlan40.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"

namespace qm {

namespace {

// IF table index is (30 MHz − offset + extraOffset) / 200 kHz, so offset 0 lands on index 150, the
// middle of the 301 points, and a positive offset moves down the table.
constexpr double kIfTableCentre = 30e6;  // IF position of offset 0 in the IF tables
constexpr double kIfTableSpacing = 200e3;
// Flatness index is (offset + 11.25 MHz) / 39,062.5 Hz: offset 0 gives point 288, and the 576
// points cover ±11.25 MHz.
constexpr double kFlatnessStart = -11.25e6;  // offset of flatness point 0
constexpr double kFlatnessSpacing = 39062.5;
// A pair qualifies only when the table value at the weakest point minus the reference level
// exceeds 10 dB.
constexpr double kQualifyingMargin = 10.0;  // dB of headroom a gain/attenuation pair needs
// Starting minimum of the weakest-point scan, so the first table value examined always replaces
// it.
constexpr double kReferenceDb = 2000.0;     // above any table value

// Built-in trigger latency (samples) of temperature rows 0 to 5, for images without one.
constexpr float kBuiltInLatency[6][kCalTriggerColumns] = {
    {86.4536f, 88.4438f, 85.9148f, 88.4305f}, {86.4974f, 88.4889f, 85.9950f, 88.4910f},
    {86.5503f, 88.5714f, 85.9708f, 88.5451f}, {86.5924f, 88.6300f, 86.0371f, 88.6013f},
    {86.6593f, 88.7218f, 86.0910f, 88.7034f}, {86.6894f, 88.7232f, 86.1689f, 88.7388f},
};

// An integral value as an index in [lo, hi]; NaN gives lo. Indices computed from frequencies
// must never leave their table.
int ClampedIndex(double integral, int lo, int hi) {
  // Written as a negated comparison so that NaN fails it and yields lo.
  if (!(integral >= lo)) return lo;
  if (integral >= hi) return hi;
  return static_cast<int>(integral);
}

// Floor rounds toward minus infinity: −0.5 gives −1, then clamped to lo.
int FloorIndex(double x, int lo, int hi) {
  return ClampedIndex(std::floor(x), lo, hi);
}
// Trunc rounds toward zero: −0.5 gives 0.
int TruncIndex(double x, int lo, int hi) {
  return ClampedIndex(std::trunc(x), lo, hi);
}

// Linear blend computed in double: fraction 0 gives lower, 1 gives upper, and values outside [0,
// 1] extrapolate.
float Mix(double fraction, float lower, float upper) {
  return static_cast<float>((1.0 - fraction) * lower + fraction * upper);
}

// Indices into the RF tables; attenuation index i stands for 10·i dB, as GetAttenuationDb shows.
struct GainAttenuation {
  int gain;
  int attenuation;
  bool operator==(const GainAttenuation&) const = default;
};

// Most sensitive first.
constexpr GainAttenuation kPreference[] = {{3, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 0},
                                           {1, 1}, {1, 2}, {1, 3}, {0, 3}};
// Position of (1,1) in kPreference, passed over when the reference level is above 1 dBm.
constexpr int kSkippedAboveOneDbm = 5;  // (1,1)

}  // namespace

// ---- Table classes ----

RFCorr40::RFCorr40(const RFBandGeometry& geometry)
    : count(geometry.count),
      start(geometry.start),
      stop(geometry.stop),
      step(geometry.step),
      values_(std::size_t(geometry.count) * kCalTablesPerBand, 0.0f) {}

// Writes values_.size() floats (count × 128); the caller's buffer must hold that many.
void RFCorr40::Save(float* out) const {
  std::copy(values_.begin(), values_.end(), out);
}
// Reads exactly values_.size() floats from in.
void RFCorr40::Load(const float* in) {
  std::copy(in, in + values_.size(), values_.begin());
}
void RFCorr40::Clear() {
  std::fill(values_.begin(), values_.end(), 0.0f);
}

void IFCorr40::Save(float* out) const {
  std::copy(response.begin(), response.end(), out);
}
void IFCorr40::Load(const float* in) {
  std::copy(in, in + response.size(), response.begin());
}

void TriggerCorr40::Save(float* out) const {
  std::copy(latency.begin(), latency.end(), out);
}

// Values outside (70, 120) leave the entry as it was, and Reset does not clear this table, so a
// rejected entry keeps what an earlier load or the constructor put there. The fallback fills only
// rows 0 to 5.
int TriggerCorr40::Load(const float* in) {
  int taken = 0;
  for (int i = 0; i < kCalTriggerValues; ++i) {
    if (in[i] > 70.0f && in[i] < 120.0f) {
      latency[i] = in[i];
      ++taken;
    }
  }
  if (taken == 0) {
    for (int row = 0; row < 6; ++row) {
      for (int col = 0; col < kCalTriggerColumns; ++col)
        latency[row * kCalTriggerColumns + col] = kBuiltInLatency[row][col];
    }
  }
  return taken;
}

// ---- Corrections40 ----

Corrections40::Corrections40() : ifTables_{} {
  // One table per RF band, sized by its kRFBands40 geometry.
  for (int b = 0; b < kCalRFBands; ++b) rfTables_[b] = std::make_unique<RFCorr40>(kRFBands40[b]);
  // Stored in IFCorr40::frequency only; no lookup reads these.
  constexpr double kIfNominal[kCalIFTables] = {1.0e9, 2.5e9, 4.0e9, 5.6e9};
  for (int t = 0; t < kCalIFTables; ++t) ifTables_[t] = std::make_unique<IFCorr40>(kIfNominal[t]);
  // −1 marks a band group with no choice made yet.
  gainIndex_.fill(-1);
  attenuationIndex_.fill(-1);
  ifFlatness_.fill(0.0);
  Reset();
}

// Clears the RF tables, factor and calibrated flag, but not the IF tables, trigger table, flatness
// or gain/attenuation choices.
void Corrections40::Reset() {
  referenceFactor_ = 1.0;
  for (auto& band : rfTables_) band->Clear();
  // Default points 15, 25, … 85, strictly ascending as InterpolateTemperature requires.
  for (int i = 0; i < kCalTemperaturePoints; ++i) temperaturePoints_[i] = 15.0f + 10.0f * i;
  calibrated_ = false;
}

bool Corrections40::LoadCalibrationImage(std::span<const uint8_t> image, uint32_t /*fpgaId*/) {
  // Resetting first means a rejected image leaves zeroed RF tables and factor 1; IF and trigger
  // tables keep whatever an earlier accepted image loaded.
  Reset();
  // Decode into a scratch record and take nothing unless the whole image is sound: a damaged
  // image must not leave some tables loaded and others not.
  CalibrationData data;
  lastLoadStatus_ = ParseCalibrationImage(image, data);
  if (lastLoadStatus_ != CalibrationStatus::kOk) return false;

  for (int b = 0; b < kCalRFBands; ++b) rfTables_[b]->Load(data.rf[b].data());
  for (int t = 0; t < kCalIFTables; ++t) ifTables_[t]->Load(data.ifResponse[t].data());
  triggerTable_.Load(data.triggerLatency.data());
  temperaturePoints_ = data.temperaturePoints;
  referenceFactor_ = data.referenceFactor;

  // The factory measurement at 40 MHz sits on an internal spur; the points beside it are trusted
  // instead. The two hottest rows were measured without it.
  RFCorr40& band2 = *rfTables_[2];
  // Band 2 starts at 20 MHz in 10 MHz steps, so point 2 is 40 MHz; it becomes the mean of the 30
  // and 50 MHz points for temperature rows 0 to 5 only.
  for (int a = 0; a < kCalAttenuationIndices; ++a) {
    for (int g = 0; g < kCalGainIndices; ++g) {
      for (int t = 0; t < 6; ++t) {
        float* table = band2.Table(a, g, t);
        table[2] = (table[1] + table[3]) * 0.5f;
      }
    }
  }
  calibrated_ = true;
  return true;
}

// Finds the first point above t. With the default points, t = 30 stops at i = 2, giving bin 1 and
// fraction (30 − 25)/10 = 0.5. Below point 0, or NaN, gives bin 0 and fraction 0; at or above
// point 6 gives bin 6 and fraction 1. Bin + 1 therefore never passes 7.
void Corrections40::InterpolateTemperature(double t) {
  const auto& p = temperaturePoints_;
  if (!(t >= p[0])) {
    temperatureBin_ = 0;
    temperatureFraction_ = 0.0f;
    return;
  }
  int i = 0;
  while (i < kCalTemperaturePoints && !(p[i] > t)) ++i;
  if (i < 7) {
    temperatureBin_ = i - 1;
    temperatureFraction_ = static_cast<float>((t - p[i - 1]) / (double(p[i]) - p[i - 1]));
  } else {
    // From the seventh point upwards the eighth point's tables are used alone.
    temperatureBin_ = 6;
    temperatureFraction_ = 1.0f;
  }
}

// Discards the previous table and recomputes every per-group choice; the plan is not read.
bool Corrections40::SetOperatingPoint(double temperature, const Settings& settings,
                                      const SweepPlan& /*plan*/) {
  // The memory is kept for the next build: re-faulting a large table costs more than filling it.
  correctionTable_.clear();
  hasTable_ = false;
  referenceLevel_ = settings.refLevel;
  temperature_ = temperature;
  InterpolateTemperature(temperature);

  // NaN or negative means automatic (−1). Otherwise clamped to 30 and floored per 10 dB: 25 gives
  // index 2, 30 gives 3.
  const double attenuation =
      std::isnan(settings.attenuation) ? -1.0 : std::clamp(settings.attenuation, -1.0, 30.0);
  const bool automaticAttenuation = attenuation < 0.0;
  for (int group = 0; group < kBandGroups; ++group) {
    gainIndex_[group] = -1;
    attenuationIndex_[group] = automaticAttenuation ? -1 : static_cast<int>(std::floor(attenuation / 10.0));
  }
  // A fixed gain is used only together with fixed attenuation; with automatic attenuation the
  // selection below overwrites every gain index.
  if (!automaticAttenuation && settings.gain != -1) {
    gainIndex_.fill(std::clamp(settings.gain, 0, kCalGainIndices - 1));
    return true;
  }
  // Groups run in ascending order because groups 2 and 4 adjust to the choices already made for
  // groups 1 and 3.
  for (int group = 0; group < kBandGroups; ++group) {
    const BandRow& row = kBandPlan40[group];
    // The group's low edge is the sweep start when it lies inside the group, else the group's own
    // low edge; the stop is clamped later to the RF band.
    double low = std::max(row.low, settings.start);
    if (low > row.high) low = row.low;
    SelectGainAttenuation(group, low, settings.stop);
  }
  return true;
}

double Corrections40::Margin(const RFCorr40& band, int bandGroup, int gain, int attenuation,
                             int point) const {
  // Reads the table at the temperature bin itself, not interpolated. Gain 2 in groups 0, 1 and 3
  // gives up 10 dB.
  double margin = band.Table(attenuation, gain, temperatureBin_)[point] - referenceLevel_;
  if (gain == 2 && (bandGroup == 0 || bandGroup == 1 || bandGroup == 3)) margin -= 10.0;
  return margin;
}

void Corrections40::SelectGainAttenuation(int bandGroup, double low, double high) {
  bandGroup = std::clamp(bandGroup, 0, kBandGroups - 1);
  // The RF band is chosen from the low end of the range only.
  const RFCorr40& band = *rfTables_[RFBandOf(bandGroup, low)];
  // Range ends outside the band fall back to the band's own start or stop.
  double a = std::max(low, band.start);
  if (a > band.stop) a = band.start;
  double s = std::min(high, band.stop);
  if (s < band.start) s = band.stop;

  // The weakest point of the range in the reference table decides every pair.
  const int fixedAttenuation = attenuationIndex_[bandGroup];
  // The gain-0 table at the fixed attenuation, or attenuation 0 when automatic.
  const float* reference = band.Table(std::max(fixedAttenuation, 0), 0, temperatureBin_);
  int index = TruncIndex((a - band.start) / band.step, 0, band.count - 1);
  float frequency = static_cast<float>(a);
  float minimum = static_cast<float>(kReferenceDb);
  int worst = index;
  // The first point is always examined, even when a is already at or past s; the scan then stops
  // at s or at the table's end.
  for (bool first = true; index < band.count; first = false) {
    if (!first && !(frequency < s)) break;
    if (reference[index] < minimum) {
      minimum = reference[index];
      worst = index;
    }
    ++index;
    frequency = static_cast<float>(frequency + band.step);
  }
  auto qualifies = [&](GainAttenuation p) {
    return Margin(band, bandGroup, p.gain, p.attenuation, worst) > kQualifyingMargin;
  };

  // Fixed attenuation: the highest gain from 3 down to 1 that qualifies, else gain 0; no neighbour
  // adjustment follows.
  if (fixedAttenuation >= 0) {
    int gain = 0;
    for (int g = 3; g >= 1; --g) {
      if (qualifies({g, fixedAttenuation})) {
        gain = g;
        break;
      }
    }
    gainIndex_[bandGroup] = gain;
    return;
  }

  // Automatic: the first qualifying pair in preference order, with fallback (0,0) when none
  // qualifies.
  GainAttenuation fallback{0, 0};
  GainAttenuation result{-1, -1};
  for (int i = 0; i < int(std::size(kPreference)); ++i) {
    if (i == kSkippedAboveOneDbm && referenceLevel_ > 1.0) continue;
    const GainAttenuation pair = kPreference[i];
    if (!qualifies(pair)) continue;
    // Above −9 dBm, (1,0) is swapped for (2,3) when (2,3) keeps at least 16 dB; otherwise (2,3)
    // becomes the fallback and the search goes on to lower pairs.
    if (pair == GainAttenuation{1, 0} && referenceLevel_ > -9.0) {
      // Near the top of the range the low-gain path keeps more linearity with 30 dB in front.
      if (Margin(band, bandGroup, 2, 3, worst) >= 16.0) {
        result = {2, 3};
        break;
      }
      fallback = {2, 3};
      continue;
    }
    result = pair;
    break;
  }
  if (result.gain < 0) result = fallback;

  // Neighbouring groups share front-end parts; the lower group is already settled.
  const GainAttenuation group1{gainIndex_[1], attenuationIndex_[1]};
  const GainAttenuation group3{gainIndex_[3], attenuationIndex_[3]};
  if (bandGroup == 2) {
    if (group1 == GainAttenuation{1, 0}) {
      result = {1, 2};
    } else if (group1 == GainAttenuation{2, 2} && result == GainAttenuation{2, 2}) {
      result.attenuation = 3;
    }
  } else if (bandGroup == 4) {
    if (group3 == GainAttenuation{1, 0}) {
      result.attenuation = 1;
    } else if (group3 == GainAttenuation{1, 2}) {
      result.attenuation = 3;
    }
  }
  gainIndex_[bandGroup] = result.gain;
  attenuationIndex_[bandGroup] = result.attenuation;
}

int Corrections40::GetGainIndex(int bandGroup) const {
  return gainIndex_[std::clamp(bandGroup, 0, kBandGroups - 1)];
}

int Corrections40::AttenuationIndex(int bandGroup) const {
  return attenuationIndex_[std::clamp(bandGroup, 0, kBandGroups - 1)];
}

// An unchosen index (−1) yields −10.
int Corrections40::GetAttenuationDb(int bandGroup) const {
  return AttenuationIndex(bandGroup) * 10;
}

int Corrections40::FindBand(double frequency) const {
  return FindBandRow40(frequency);
}

// Groups 0 and 1 split by frequency: below 1 MHz band 0, below 20 MHz band 1, else band 2. Group g
// from 2 up maps to band g + 1, capped at 5, e.g. group 3 uses band 4.
int Corrections40::RFBandOf(int bandGroup, double frequency) const {
  if (bandGroup <= 1) {
    if (frequency < 1e6) return 0;
    if (frequency < 20e6) return 1;
    return 2;
  }
  return std::min(bandGroup + 1, kCalRFBands - 1);
}

const RFCorr* Corrections40::GetRFCorr(int bandGroup, double frequency) const {
  return rfTables_[RFBandOf(bandGroup, frequency)].get();
}

// h is capped at 574, so offsets past either end extrapolate from the end pair. Offset 0 gives y =
// 288, fraction 0.
double Corrections40::FlatnessAt(double offset) const {
  const double y = (offset - kFlatnessStart) / kFlatnessSpacing;
  const int h = FloorIndex(y, 0, kIfFlatnessPoints - 2);
  const double fraction = y - h;
  return (1.0 - fraction) * ifFlatness_[h] + fraction * ifFlatness_[h + 1];
}

double Corrections40::IFCorrectionAt(int bandGroup, double offset, double extraOffset) const {
  // Group 0 and 1 share IF table 0; group g above 1 uses table g − 1.
  const IFCorr40& table = *ifTables_[std::clamp(bandGroup - 1, 0, kCalIFTables - 1)];
  // Offset +1 MHz gives x = 145, five points below the centre.
  const double x = (kIfTableCentre - offset + extraOffset) / kIfTableSpacing;
  const int l = FloorIndex(x, 0, kCalIFPoints - 2);
  const double fraction = x - l;
  const int t = temperatureBin_;
  const float lower = Mix(fraction, table.Row(t)[l], table.Row(t)[l + 1]);
  const float upper = Mix(fraction, table.Row(t + 1)[l], table.Row(t + 1)[l + 1]);
  const float v = Mix(temperatureFraction_, lower, upper);
  // Frequency first, then temperature; the IF value is negated and the flatness subtracted.
  return -double(v) - FlatnessAt(offset);
}

double Corrections40::RFCorrectionAt(int bandGroup, double stepFrequency, double offset,
                                     double extraOffset) const {
  bandGroup = std::clamp(bandGroup, 0, kBandGroups - 1);
  const double f = stepFrequency + offset;
  const int rfBand = RFBandOf(bandGroup, f);
  const RFCorr40& band = *rfTables_[rfBand];
  int lower = 0;
  int upper = 1;
  double fraction = 0.0;
  if (rfBand == 0) {
    // Points 10 kHz x 10^(i/20); at or below the first point (0 Hz included) the first point holds.
    if (f > band.start) {
      // Band 0 is logarithmic: f = 100 kHz gives x = 20, lower point 20, fraction 0. The lower
      // index is capped at count − 2.
      const double x = 20.0 * std::log10(f / band.start);
      const double whole = std::floor(x);
      fraction = x - whole;
      lower = whole + 1 < band.count ? static_cast<int>(whole) : band.count - 2;
      upper = lower + 1;
    }
  } else {
    // Linear, extrapolating beyond either end; the indices stay inside the table.
    upper = ClampedIndex(std::trunc((f - band.start) / band.step) + 1, 1, band.count - 1);
    lower = upper - 1;
    fraction = (f - band.PointFrequency(lower)) / band.step;
  }
  // Clamped so a group still at −1 reads index 0.
  const int gain = std::clamp(gainIndex_[bandGroup], 0, kCalGainIndices - 1);
  const int attenuation = std::clamp(attenuationIndex_[bandGroup], 0, kCalAttenuationIndices - 1);
  // Adjacent temperature points, blended by temperatureFraction_.
  const float* cold = band.Table(attenuation, gain, temperatureBin_);
  const float* hot = band.Table(attenuation, gain, temperatureBin_ + 1);
  const float v = Mix(temperatureFraction_, Mix(fraction, cold[lower], cold[upper]),
                      Mix(fraction, hot[lower], hot[upper]));
  return double(v) + IFCorrectionAt(bandGroup, offset, extraOffset);
}

void Corrections40::BuildCorrectionTable(const CorrectionTableInputs& inputs) {
  correctionTable_.clear();
  hasTable_ = false;
  // Without settings or plan no table exists, and GetCorrectionTable returns null.
  if (inputs.settings == nullptr || inputs.plan == nullptr) return;
  const Settings& settings = *inputs.settings;
  const SweepPlan& plan = *inputs.plan;

  // Zero span: one value for every trace point, the correction at the centre frequency, or 0 dB on
  // full scale.
  if (inputs.mode == qmZeroSpan) {
    const double value = settings.fullScale ? 0.0 : RFCorrectionAt(plan.bandRow, settings.center, 0.0, 0.0);
    ReleaseSpareTable(std::max(plan.traceLength, 0));
    correctionTable_.assign(std::size_t(std::max(plan.traceLength, 0)), value);
  } else {
    const int64_t decimation = std::max(plan.decimation, 1);
    // fftSize 4096 with decimation 1 gives 1024 bins per step and a half-width of 512; the table
    // holds stepCount × binsPerStep entries.
    const int64_t binsPerStep = std::max<int64_t>(plan.fftSize, 0) / (4 * decimation);
    const int64_t halfWidth = std::max<int64_t>(plan.fftSize, 0) / (8 * decimation);
    const int64_t length = int64_t(std::max(plan.stepCount, 0)) * binsPerStep;
    ReleaseSpareTable(length);
    correctionTable_.assign(std::size_t(length), 0.0);
    // The narrow-span LO's distance from 20,000 kHz, in Hz, shifts every bin when the plan
    // decimates.
    const double narrowShift = decimation > 1 ? (inputs.narrowLoKHz - 20000.0) * 1000.0 : 0.0;
    for (std::size_t i = 0; i < inputs.steps.size(); ++i) {
      const StepDescriptor& step = inputs.steps[i];
      const int64_t first = int64_t(i) * binsPerStep;
      // Descriptors beyond the table's length are ignored; slots no descriptor covers stay 0 dB.
      if (first >= length) break;
      const int64_t bins = std::min({int64_t(std::max(step.binsPerStep, 0)), binsPerStep, length - first});
      // Bin offset from the IF centre in Hz.
      double g = double(step.binOffset - halfWidth) * plan.binSize + narrowShift;
      const double f = step.stepFrequency;
      // Between 19.9 and 130.1 MHz an extra slope is added: f = 50 MHz, g = 1 MHz adds 1e6 ×
      // (100/150) / 20e6 ≈ 0.033 dB.
      const bool lowSlope = f > 19.9e6 && f < 130.1e6;
      for (int64_t k = 0; k < bins; ++k, g += plan.binSize) {
        double entry;
        if (settings.fullScale) {
          // Full scale applies only the flatness, without RF or IF tables.
          entry = -FlatnessAt(g);
        } else {
          entry = RFCorrectionAt(step.bandRow, f, g, step.frequencyOffset);
          if (lowSlope) entry += g * ((150e6 - f) / 150e6) / 20e6;
        }
        correctionTable_[std::size_t(first + k)] = entry;
      }
    }
  }
  // dB to a voltage factor: 6 dB gives about 2.0, 0 dB gives 1.
  if (!settings.logScale) {
    for (double& entry : correctionTable_) entry = std::pow(10.0, entry * 0.05);
  }
  // Set only once the table is complete, so readers never see a half-built one.
  hasTable_ = true;
}

// Frees the buffer when its capacity exceeds 2 × needed + 1,048,576 entries; with needed 0, above
// 1,048,576.
void Corrections40::ReleaseSpareTable(int64_t needed) {
  // A much smaller table after a large one gives the memory back.
  if (correctionTable_.capacity() > std::size_t(2 * needed + (1 << 20)))
    std::vector<double>().swap(correctionTable_);
}

const double* Corrections40::GetCorrectionTable() const {
  return hasTable_ ? correctionTable_.data() : nullptr;
}

int64_t Corrections40::GetCorrectionLength() const {
  return hasTable_ ? int64_t(correctionTable_.size()) : 0;
}

int Corrections40::GetTriggerLatency(double frequency) const {
  const int column = std::max(FindBand(frequency) - 1, 0);
  const float value = Mix(temperatureFraction_, triggerTable_.At(temperatureBin_, column),
                          triggerTable_.At(temperatureBin_ + 1, column));
  return static_cast<int>(std::floor(value + 0.5f));
}

void Corrections40::ClearIfFlatness() {
  ifFlatness_.fill(0.0);
}

// Reads exactly kIfFlatnessPoints doubles from flatness.
void Corrections40::SetIfFlatness(const double* flatness) {
  if (flatness == nullptr) return;
  std::copy(flatness, flatness + kIfFlatnessPoints, ifFlatness_.begin());
}

}  // namespace qm
