// The spectrogram colour maps: any file is refused or gives width x rows x 3 bytes taken from within
// it, the first stored row on top.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "model/files/ColorMapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The largest texture side of the usual software display.
  constexpr int kTextureLimit = 16384;
  const std::optional<ColorMapImage> image = ParseColorMap(data, size, kTextureLimit);
  if (!image) return 0;
  if (image->width <= 0 || image->width % 4 != 0 || image->rows <= 0) std::abort();
  if (image->width > kTextureLimit || image->rows > kTextureLimit) std::abort();
  const std::size_t rowBytes = static_cast<std::size_t>(image->width) * 3;
  if (image->rgb.size() != rowBytes * static_cast<std::size_t>(image->rows)) std::abort();
  const uint32_t offBits = static_cast<uint32_t>(data[10]) | static_cast<uint32_t>(data[11]) << 8 |
                           static_cast<uint32_t>(data[12]) << 16 | static_cast<uint32_t>(data[13]) << 24;
  const uint8_t* top = image->rgb.data() + rowBytes * static_cast<std::size_t>(image->rows - 1);
  if (std::memcmp(top, data + offBits, rowBytes) != 0) std::abort();
  return 0;
}
