#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The simulated first-model analyzer's factory calibration: the RF gain of its front end for every
// attenuation and gain setting, written into its flash as the calibration image the library reads.
// The simulator scales its signals by the exact inverse of what this image tells the host, so
// calibrated readings come out right.
namespace qm::sim {

enum class CalibrationVariant {
  Standard,              // flat per (attenuation, gain), different between settings
  Sloped,                // tables rise with frequency
  TemperatureDependent,  // tables change with the calibration temperature
  BrokenChecksum,        // tables as Standard, stored checksum wrong
  BlankTables,           // bytes from 256 on erased: an image without calibration tables
  BlankSerial,           // the whole image erased: never written
};

// Layout of the image (little-endian, 524,288 bytes, flash pages 8 to 15).
struct CalibrationLayout {
  static constexpr std::size_t kImageBytes = 524288;
  static constexpr int kRfBands = 6;
  static constexpr int kIfTables = 4;
  static constexpr int kTemperaturePoints = 8;
  static constexpr int kIfPoints = 301;
  static constexpr int kTriggerColumns = 4;
  static constexpr std::array<int, kRfBands> kRfCount{41, 20, 197, 116, 166, 160};
  static constexpr std::array<double, kRfBands> kRfStart{10e3, 1e6, 20e6, 1.99e9, 3.15e9, 4.81e9};
  static constexpr std::array<double, kRfBands> kRfStop{1e6, 20e6, 1.98e9, 3.14e9, 4.8e9, 6.4e9};
  static constexpr std::array<double, kRfBands> kRfStep{0.05, 1e6,  10e6,
                                                        10e6, 10e6, 10e6};  // band 0: decades
  static constexpr std::size_t kRfOffset = 256;
  static constexpr std::size_t kIfOffset = 358656;
  static constexpr std::size_t kTemperatureOffset = 397184;
  static constexpr std::size_t kTriggerOffset = 397216;
  static constexpr std::size_t kFactorOffset = 397344;
  static constexpr std::size_t kChecksumOffset = 397352;
  static constexpr std::size_t kChecksumFirstWord = 64;
  static constexpr std::size_t kChecksumLastWord = 99335;
};

struct CalibrationSpec {
  CalibrationVariant variant = CalibrationVariant::Standard;
  int32_t serialNumber = 40000001;
  double referenceFactor = 1.0;
};

class SimCalibration {
 public:
  explicit SimCalibration(const CalibrationSpec& spec);

  // The 524,288-byte image for flash pages 8 to 15.
  std::vector<uint8_t> BuildImage() const;
  // Checksum of an image as the host computes it (sum of words 64 … 99,335 modulo 2^32).
  static uint32_t Checksum(const uint8_t* image);

  // The calibration value in dB (measured level + value = dBm) that the host looks up for a step of
  // band group `group` at RF frequency `frequency` with the given gain and attenuation indices, at
  // `temperature` °C: the same table walk and single-precision rounding as the host's RF lookup.
  double RfCorrectionDb(int group, int gainIndex, int attenuationIndex, double frequency,
                        double temperature) const;

 private:
  float Table(int band, int att, int gain, int temperaturePoint, int index) const;
  int RfBandOf(int group, double frequency) const;

  CalibrationSpec spec_;
  // Per RF band: attenuation 0…3, gain 0…3, temperature 0…7, count values, in image order.
  std::array<std::vector<float>, CalibrationLayout::kRfBands> rf_;
  std::array<float, CalibrationLayout::kTemperaturePoints> temperaturePoints_{};
  std::array<float, CalibrationLayout::kTemperaturePoints * CalibrationLayout::kTriggerColumns> trigger_{};
};

}  // namespace qm::sim
