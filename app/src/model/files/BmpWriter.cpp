/*
 * Builds the 54-byte header field by field into a zeroed buffer, then writes it and the pixel rows
 * to a file the caller has opened.
 */
#include "model/files/BmpWriter.h"

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int BitmapWidth(int clientWidth) {
  // Clears the two low bits, so 803 becomes 800; zero and negative widths give 0.
  return clientWidth > 0 ? clientWidth & ~3 : 0;
}

std::vector<uint8_t> EncodeBmpHeader(int width, int height) {
  // Example: 800 x 600 gives 1,440,000 pixel bytes and a total file size field of 1,440,054.
  const uint32_t imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3u;
  std::vector<uint8_t> h(kBmpHeaderSize, 0);
  Put16(h, 0, 0x4D42);
  Put32(h, 2, kBmpHeaderSize + imageSize);
  Put32(h, 10, kBmpHeaderSize);
  Put32(h, 14, 40);
  Put32(h, 18, static_cast<uint32_t>(width));
  Put32(h, 22, static_cast<uint32_t>(height));
  Put16(h, 26, 1);
  Put16(h, 28, 24);
  Put32(h, 30, 0);
  Put32(h, 34, imageSize);
  Put32(h, 38, 100);
  Put32(h, 42, 100);
  return h;
}

bool WriteBmp(std::FILE* file, int width, int height, const uint8_t* bgrRows) {
  if (!file || width < 0 || height < 0 || width % 4 != 0) return false;
  const std::vector<uint8_t> header = EncodeBmpHeader(width, height);
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (bytes > 0 && std::fwrite(bgrRows, 1, bytes, file) != bytes) return false;
  // The flush result is the last check, so buffered bytes that fail to reach the file still answer
  // false.
  return std::fflush(file) == 0;
}
