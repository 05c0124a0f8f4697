/*
 * Converts the analyzer's calibration flash image to and from CalibrationData. Words and floats
 * are little-endian 32-bit values at fixed offsets, and the reference factor is a double split
 * over two words, low word first. The checksum sums the words from kCalRFOffset up to
 * kCalFactorOffset. Parsing refuses an image that is short, has no tables, fails the checksum, has
 * temperatures that are not finite and strictly rising, or has a factor far from 1. Encoding
 * writes every field and then the checksum, and does not validate.
 */
#include "corrections/CalibrationImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

// A reference clock off by more than this is not a clock error but a damaged factor.
constexpr double kMaxReferenceDeviation = 1e-3;

// Assembles the value byte by byte, so it does not depend on host byte order: bytes 01 02 00 00
// give 0x0201.
uint32_t LoadWord(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// bit_cast reuses the stored bit pattern unchanged, so NaNs and infinities come through as
// written.
void LoadFloats(const uint8_t* p, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(LoadWord(p + 4 * i));
}

void StoreFloats(uint8_t* p, const float* in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) StoreWord(p + 4 * i, std::bit_cast<uint32_t>(in[i]));
}

// A range reaching past the image's end counts as all 0xFF, so a truncated image is treated like
// an unwritten one.
bool AllErased(std::span<const uint8_t> image, std::size_t from, std::size_t count) {
  if (image.size() < from + count) return true;
  for (std::size_t i = from; i < from + count; ++i) {
    if (image[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace

CalibrationData CalibrationData::Zeroed() {
  CalibrationData data;
  for (int b = 0; b < kCalRFBands; ++b)
    data.rf[b].assign(std::size_t(kRFBands40[b].count) * kCalTablesPerBand, 0.0f);
  for (auto& table : data.ifResponse) table.assign(kCalIFValues, 0.0f);
  return data;
}

bool IsBlankCalibrationImage(std::span<const uint8_t> image) {
  return AllErased(image, 0, 8);
}

bool CalibrationImageHasNoTables(std::span<const uint8_t> image) {
  return AllErased(image, kCalRFOffset, 8);
}

// Unsigned addition wraps modulo 2^32. The serial number, the reference factor and the stored
// checksum lie outside the summed range.
uint32_t CalibrationChecksum(std::span<const uint8_t> image) {
  uint32_t sum = 0;
  for (std::size_t offset = kCalRFOffset; offset < kCalFactorOffset; offset += 4)
    sum += LoadWord(&image[offset]);
  return sum;
}

// Fewer than 4 bytes give serial 0.
int32_t CalibrationSerialNumber(std::span<const uint8_t> image) {
  if (image.size() < 4) return 0;
  return static_cast<int32_t>(LoadWord(image.data()));
}

CalibrationStatus ParseCalibrationImage(std::span<const uint8_t> image, CalibrationData& out) {
  if (image.size() < kCalUsedBytes) return CalibrationStatus::kTooShort;
  // Both refusals so far return before anything is written to out.
  if (CalibrationImageHasNoTables(image)) return CalibrationStatus::kNoTables;
  const uint8_t* base = image.data();

  // From here out is filled before any check, so on kBadChecksum, kBadTemperatures or
  // kBadReferenceFactor it still holds the refused values.
  out.serialNumber = static_cast<int32_t>(LoadWord(base));
  for (int b = 0; b < kCalRFBands; ++b) {
    out.rf[b].resize(std::size_t(kRFBands40[b].count) * kCalTablesPerBand);
    LoadFloats(base + CalRFBandOffset(b), out.rf[b].data(), out.rf[b].size());
  }
  for (int t = 0; t < kCalIFTables; ++t) {
    out.ifResponse[t].resize(kCalIFValues);
    LoadFloats(base + kCalIFOffset + t * kCalIFBlockBytes, out.ifResponse[t].data(), kCalIFValues);
  }
  LoadFloats(base + kCalTemperatureOffset, out.temperaturePoints.data(), kCalTemperaturePoints);
  LoadFloats(base + kCalTriggerOffset, out.triggerLatency.data(), kCalTriggerValues);
  uint64_t factorBits =
      uint64_t(LoadWord(base + kCalFactorOffset)) | (uint64_t(LoadWord(base + kCalFactorOffset + 4)) << 32);
  out.referenceFactor = std::bit_cast<double>(factorBits);
  out.checksum = LoadWord(base + kCalChecksumOffset);

  if (CalibrationChecksum(image) != out.checksum) return CalibrationStatus::kBadChecksum;
  // The interpolation divides by the distance between neighbouring points.
  for (int i = 0; i < kCalTemperaturePoints; ++i) {
    if (!std::isfinite(out.temperaturePoints[i])) return CalibrationStatus::kBadTemperatures;
    // !(a > b) refuses equal neighbours as well as falling ones. Points 20, 20 are refused.
    if (i > 0 && !(out.temperaturePoints[i] > out.temperaturePoints[i - 1]))
      return CalibrationStatus::kBadTemperatures;
  }
  // The factor lies outside the checksum, so it is checked on its own.
  if (!std::isfinite(out.referenceFactor) || std::fabs(out.referenceFactor - 1.0) > kMaxReferenceDeviation) {
    return CalibrationStatus::kBadReferenceFactor;
  }
  return CalibrationStatus::kOk;
}

std::vector<uint8_t> EncodeCalibrationImage(const CalibrationData& data) {
  // Bytes between the fields stay 0xFF, the value AllErased treats as unwritten. The bytes before
  // the RF tables are zeroed.
  std::vector<uint8_t> image(kCalibrationImageBytes, 0xFF);
  std::memset(image.data(), 0, kCalRFOffset);
  StoreWord(image.data(), static_cast<uint32_t>(data.serialNumber));
  for (int b = 0; b < kCalRFBands; ++b) {
    const std::size_t n = std::size_t(kRFBands40[b].count) * kCalTablesPerBand;
    std::vector<float> values(n, 0.0f);
    // A short table is padded with zeros and a longer one is cut to n floats, so every band fills
    // exactly its slot.
    std::memcpy(values.data(), data.rf[b].data(), std::min(n, data.rf[b].size()) * sizeof(float));
    StoreFloats(&image[CalRFBandOffset(b)], values.data(), n);
  }
  for (int t = 0; t < kCalIFTables; ++t) {
    std::vector<float> values(kCalIFValues, 0.0f);
    std::memcpy(values.data(), data.ifResponse[t].data(),
                std::min<std::size_t>(kCalIFValues, data.ifResponse[t].size()) * sizeof(float));
    StoreFloats(&image[kCalIFOffset + t * kCalIFBlockBytes], values.data(), kCalIFValues);
  }
  StoreFloats(&image[kCalTemperatureOffset], data.temperaturePoints.data(), kCalTemperaturePoints);
  StoreFloats(&image[kCalTriggerOffset], data.triggerLatency.data(), kCalTriggerValues);
  const uint64_t factorBits = std::bit_cast<uint64_t>(data.referenceFactor);
  StoreWord(&image[kCalFactorOffset], uint32_t(factorBits));
  StoreWord(&image[kCalFactorOffset + 4], uint32_t(factorBits >> 32));
  // Stored last so it sums the tables just written.
  StoreWord(&image[kCalChecksumOffset], CalibrationChecksum(image));
  return image;
}

}  // namespace qm
