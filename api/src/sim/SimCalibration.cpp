#include "sim/SimCalibration.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "usb/ByteOrder.h"

namespace qm::sim {

namespace {

using L = CalibrationLayout;

void StoreFloat(uint8_t* p, float v) {
  StoreU32(p, std::bit_cast<uint32_t>(v));
}

void StoreDouble(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  StoreU32(p, static_cast<uint32_t>(bits));
  StoreU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

double PointFrequency(int band, int index) {
  if (band == 0) return L::kRfStart[0] * std::pow(10.0, index / 20.0);
  return L::kRfStart[band] + index * L::kRfStep[band];
}

}  // namespace

SimCalibration::SimCalibration(const CalibrationSpec& spec) : spec_(spec) {
  for (int t = 0; t < L::kTemperaturePoints; ++t) temperaturePoints_[t] = static_cast<float>(15 + 10 * t);
  for (int t = 0; t < L::kTemperaturePoints; ++t) {
    for (int c = 0; c < L::kTriggerColumns; ++c) {
      // Inside the accepted 70 … 120 samples, a little different per column and temperature.
      trigger_[t * L::kTriggerColumns + c] = static_cast<float>(86.25 + 2.0 * c + 0.125 * t);
    }
  }
  for (int band = 0; band < L::kRfBands; ++band) {
    const int count = L::kRfCount[band];
    auto& table = rf_[band];
    table.resize(static_cast<std::size_t>(count) * 128);
    std::size_t k = 0;
    for (int att = 0; att < 4; ++att) {
      for (int gain = 0; gain < 4; ++gain) {
        for (int t = 0; t < L::kTemperaturePoints; ++t) {
          for (int i = 0; i < count; ++i) {
            // Gain and attenuation steps of 10 dB, so the choice of a setting changes with the
            // reference level as on a real front end.
            double v = 16.0 + 10.0 * att - 10.0 * gain;
            if (spec_.variant == CalibrationVariant::Sloped) v += 4.0 * PointFrequency(band, i) / 6.4e9;
            if (spec_.variant == CalibrationVariant::TemperatureDependent) {
              v += 0.05 * (temperaturePoints_[t] - 25.0);
            }
            table[k++] = static_cast<float>(v);
          }
        }
      }
    }
  }
}

float SimCalibration::Table(int band, int att, int gain, int temperaturePoint, int index) const {
  const std::size_t count = static_cast<std::size_t>(L::kRfCount[band]);
  const std::size_t array = (static_cast<std::size_t>(att) * 4 + static_cast<std::size_t>(gain)) * 8 +
                            static_cast<std::size_t>(temperaturePoint);
  return rf_[band][array * count + static_cast<std::size_t>(index)];
}

int SimCalibration::RfBandOf(int group, double frequency) const {
  if (group <= 1) return frequency < 1e6 ? 0 : (frequency < 20e6 ? 1 : 2);
  if (group == 2) return 3;
  if (group == 3) return 4;
  return 5;
}

double SimCalibration::RfCorrectionDb(int group, int gainIndex, int attenuationIndex, double frequency,
                                      double temperature) const {
  // Temperature interpolation as the host does it: below the first point (or NaN) the first point
  // alone; from the seventh point up the eighth alone.
  int bin = 0;
  float fraction = 0.0f;
  if (temperature >= temperaturePoints_[0]) {
    int i = 0;
    while (i < L::kTemperaturePoints && !(temperaturePoints_[i] > temperature)) ++i;
    if (i < 7) {
      bin = i - 1;
      fraction = static_cast<float>((temperature - temperaturePoints_[bin]) /
                                    (temperaturePoints_[bin + 1] - temperaturePoints_[bin]));
    } else {
      bin = 6;
      fraction = 1.0f;
    }
  }
  const int band = RfBandOf(group, frequency);
  const int count = L::kRfCount[band];
  int lower = 0;
  double f = 0.0;
  if (band == 0) {
    const double fp = frequency < 0 ? frequency + 10e6 : frequency;
    // At or below 0 Hz (an audio carrier at 0 Hz) the first point holds, as on the host side.
    const double x = fp > 0 ? 20.0 * std::log10(fp / L::kRfStart[0]) : -1.0;
    lower = static_cast<int>(std::floor(x));
    f = x - std::floor(x);
    if (lower + 1 >= count) {
      lower = count - 2;
    } else if (lower < 0) {
      lower = 0;
      f = 0.0;
    }
  } else {
    int upper = static_cast<int>(std::trunc((frequency - L::kRfStart[band]) / L::kRfStep[band])) + 1;
    if (upper > count - 1) upper = count - 1;
    if (upper < 1) upper = 1;  // far below the band: extrapolate from its first two points
    lower = upper - 1;
    f = (frequency - (L::kRfStart[band] + lower * L::kRfStep[band])) / L::kRfStep[band];
  }
  const int gain = gainIndex < 0 ? 0 : (gainIndex > 3 ? 3 : gainIndex);
  const int att = attenuationIndex < 0 ? 0 : (attenuationIndex > 3 ? 3 : attenuationIndex);
  auto at = [&](int t) {
    return static_cast<float>((1.0 - f) * Table(band, att, gain, t, lower) +
                              f * Table(band, att, gain, t, lower + 1));
  };
  const float lo = at(bin);
  const float hi = at(bin + 1);
  return static_cast<float>((1.0f - fraction) * lo + fraction * hi);
}

std::vector<uint8_t> SimCalibration::BuildImage() const {
  std::vector<uint8_t> image(L::kImageBytes, 0xFF);
  if (spec_.variant == CalibrationVariant::BlankSerial) return image;
  StoreU32(image.data(), static_cast<uint32_t>(spec_.serialNumber));
  // Header words 1 … 63: an image format number and the model, then zeros. The host skips them.
  std::memset(image.data() + 4, 0, 252);
  StoreU32(image.data() + 4, 1);
  StoreU32(image.data() + 8, 40);
  if (spec_.variant == CalibrationVariant::BlankTables) return image;

  std::size_t offset = L::kRfOffset;
  for (int band = 0; band < L::kRfBands; ++band) {
    for (float v : rf_[band]) {
      StoreFloat(image.data() + offset, v);
      offset += 4;
    }
  }
  // IF tables: flat (zero); the IF response is measured by the self-calibration instead.
  for (std::size_t p = L::kIfOffset; p < L::kTemperatureOffset; p += 4) StoreFloat(image.data() + p, 0.0f);
  for (int t = 0; t < L::kTemperaturePoints; ++t) {
    StoreFloat(image.data() + L::kTemperatureOffset + 4 * t, temperaturePoints_[t]);
  }
  for (std::size_t i = 0; i < trigger_.size(); ++i)
    StoreFloat(image.data() + L::kTriggerOffset + 4 * i, trigger_[i]);
  StoreDouble(image.data() + L::kFactorOffset, spec_.referenceFactor);
  uint32_t sum = Checksum(image.data());
  if (spec_.variant == CalibrationVariant::BrokenChecksum) sum += 1;
  StoreU32(image.data() + L::kChecksumOffset, sum);
  return image;
}

uint32_t SimCalibration::Checksum(const uint8_t* image) {
  uint32_t sum = 0;
  for (std::size_t w = L::kChecksumFirstWord; w <= L::kChecksumLastWord; ++w) sum += LoadU32(image + 4 * w);
  return sum;
}

}  // namespace qm::sim
