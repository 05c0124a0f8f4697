/*
 * Reads a 24-bit uncompressed bitmap into a ColorMapImage whose rows run top first. Before
 * copying, it checks every header field it relies on against the buffer's size and the caller's
 * texture limit.
 */
#include "model/files/ColorMapFile.h"

#include <algorithm>
#include <cstdlib>

#include "model/files/UserFile.h"

namespace {

uint32_t U32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

int32_t I32(const uint8_t* b) {
  return static_cast<int32_t>(U32(b));
}

uint16_t U16(const uint8_t* b) {
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

constexpr size_t kHeadersSize = 54;

}  // namespace

std::optional<ColorMapImage> ParseColorMap(const uint8_t* bytes, size_t size, int maxTextureSize) {
  if (!bytes || size < kHeadersSize) return std::nullopt;
  const uint32_t offBits = U32(bytes + 10);
  const int32_t width = I32(bytes + 18);
  const int32_t height = I32(bytes + 22);
  // Only 24 bits per pixel with compression 0 is accepted. A width divisible by 4 makes each row
  // exactly 3 * width bytes, with no padding between rows.
  if (U16(bytes + 28) != 24 || U32(bytes + 30) != 0) return std::nullopt;
  if (width <= 0 || width % 4 != 0) return std::nullopt;
  // |INT32_MIN| has no int32 value; no real map comes near it anyway.
  if (height == 0 || height == INT32_MIN) return std::nullopt;
  const int32_t rows = std::abs(height);
  if (width > maxTextureSize || rows > maxTextureSize) return std::nullopt;
  // 64-bit arithmetic: width and rows below 2^31 each cannot overflow it.
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
  const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(rows);
  // offBits is tested first, so size - offBits cannot wrap below zero.
  if (offBits > size || pixelBytes > size - offBits) return std::nullopt;

  ColorMapImage image;
  image.width = width;
  image.rows = rows;
  image.rgb.resize(pixelBytes);
  const uint8_t* stored = bytes + offBits;
  // The first stored row lands in the last image row: with 3 rows, stored row 0 goes to r = 2. The
  // bytes are copied unchanged.
  for (int32_t r = rows - 1; r >= 0; --r, stored += rowBytes) {
    std::copy(stored, stored + rowBytes, image.rgb.begin() + static_cast<ptrdiff_t>(rowBytes * r));
  }
  return image;
}

std::optional<ColorMapImage> ReadColorMapFile(const std::string& path, int maxTextureSize) {
  std::string bytes;
  if (ReadUserFile(path, kMaxColorMapFileSize, bytes) != UserFileRead::Ok) return std::nullopt;
  return ParseColorMap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxTextureSize);
}
