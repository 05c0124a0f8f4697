#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// The first model's factory calibration, kept in its flash pages 8 to 15 (read one after the
// other). Little-endian; word n is the 32-bit value at byte 4n.
inline constexpr std::size_t kCalibrationImageBytes = 524288;
inline constexpr int kCalibrationFirstPage = 8;
inline constexpr int kCalibrationPages = 8;

inline constexpr int kCalTemperaturePoints = 8;
inline constexpr int kCalGainIndices = 4;
inline constexpr int kCalAttenuationIndices = 4;
// Tables per RF band: attenuation x gain x temperature point.
inline constexpr int kCalTablesPerBand = kCalAttenuationIndices * kCalGainIndices * kCalTemperaturePoints;
inline constexpr int kCalRFBands = 6;
inline constexpr int kCalIFTables = 4;
inline constexpr int kCalIFPoints = 301;  // 200 kHz apart
inline constexpr int kCalIFValues = kCalTemperaturePoints * kCalIFPoints;
inline constexpr int kCalTriggerColumns = 4;
inline constexpr int kCalTriggerValues = kCalTemperaturePoints * kCalTriggerColumns;

// Geometry of one RF band's tables. Band 0 is logarithmic: point i lies at start x 10^(i/20), and
// its step holds the spacing in decades.
struct RFBandGeometry {
  int count;
  double start;  // Hz
  double stop;   // Hz
  double step;   // Hz (band 0: decades)
};

inline constexpr std::array<RFBandGeometry, kCalRFBands> kRFBands40 = {{
    {41, 10e3, 1e6, 0.05},
    {20, 1e6, 20e6, 1e6},
    {197, 20e6, 1.98e9, 10e6},
    {116, 1.99e9, 3.14e9, 10e6},
    {166, 3.15e9, 4.8e9, 10e6},
    {160, 4.81e9, 6.4e9, 10e6},
}};

// Byte offsets of the image's blocks.
inline constexpr std::size_t kCalRFOffset = 256;
constexpr std::size_t CalRFBandOffset(int band) {
  std::size_t offset = kCalRFOffset;
  for (int b = 0; b < band; ++b) offset += std::size_t(kRFBands40[b].count) * kCalTablesPerBand * 4;
  return offset;
}
inline constexpr std::size_t kCalIFOffset = CalRFBandOffset(kCalRFBands);  // 358,656
inline constexpr std::size_t kCalIFBlockBytes = std::size_t(kCalIFValues) * 4;
inline constexpr std::size_t kCalTemperatureOffset = kCalIFOffset + kCalIFTables * kCalIFBlockBytes;
inline constexpr std::size_t kCalTriggerOffset = kCalTemperatureOffset + kCalTemperaturePoints * 4;
inline constexpr std::size_t kCalFactorOffset = kCalTriggerOffset + kCalTriggerValues * 4;
inline constexpr std::size_t kCalChecksumOffset = kCalFactorOffset + 8;
inline constexpr std::size_t kCalUsedBytes = kCalChecksumOffset + 4;  // 397,356
static_assert(kCalIFOffset == 358656);
static_assert(kCalTemperatureOffset == 397184);
static_assert(kCalChecksumOffset == 397352);

// Everything the image holds, decoded.
struct CalibrationData {
  int32_t serialNumber = 0;
  // Per band: count x kCalTablesPerBand floats, attenuation-major, then gain, then temperature.
  std::array<std::vector<float>, kCalRFBands> rf;
  // Per IF table: temperature point-major, 301 values each.
  std::array<std::vector<float>, kCalIFTables> ifResponse;
  std::array<float, kCalTemperaturePoints> temperaturePoints{};
  std::array<float, kCalTriggerValues> triggerLatency{};  // row-major by temperature point
  double referenceFactor = 1.0;
  uint32_t checksum = 0;  // as stored

  // Tables sized for the first model, all values zero.
  static CalibrationData Zeroed();
};

enum class CalibrationStatus {
  kOk,
  kTooShort,            // fewer bytes than the image uses
  kNoTables,            // bytes 256 to 263 erased: the tables were never written
  kBadChecksum,         // the tables do not add up to the stored checksum
  kBadTemperatures,     // temperature points not finite and strictly ascending
  kBadReferenceFactor,  // factor not finite or implausibly far from 1
};

// Bytes 0 to 7 erased (0xFF): the image was never written. A short image counts as blank.
bool IsBlankCalibrationImage(std::span<const uint8_t> image);
// Bytes 256 to 263 erased: an image without calibration tables. A short image counts as without.
bool CalibrationImageHasNoTables(std::span<const uint8_t> image);
// Sum modulo 2^32 of words 64 to 99,335 (all tables, temperature points and trigger table).
// The image must hold at least kCalUsedBytes.
uint32_t CalibrationChecksum(std::span<const uint8_t> image);
// Serial number (word 0); 0 for an image shorter than 4 bytes.
int32_t CalibrationSerialNumber(std::span<const uint8_t> image);

// Decodes and checks the whole image into out. out is complete only for kOk; on any other status
// the caller must not use it.
CalibrationStatus ParseCalibrationImage(std::span<const uint8_t> image, CalibrationData& out);

// The inverse: a full kCalibrationImageBytes image of data with its checksum computed (the stored
// `checksum` field is ignored), header words zero and the unused tail erased (0xFF).
std::vector<uint8_t> EncodeCalibrationImage(const CalibrationData& data);

}  // namespace qm
