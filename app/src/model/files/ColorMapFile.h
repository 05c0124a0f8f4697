#pragma once
// The spectrogram colour maps ("bmpSpectrum.bmp", "cbSpectrum.bmp"): an uncompressed 24-bit bitmap
// whose width is a multiple of 4 (so its rows carry no padding). The three bytes of each pixel are
// taken in file order as red, green, blue, and the first stored row becomes the top texture row (the
// highest level), whichever way the header's height points.
//
// The file is read as plain bytes and every size is checked against what is there, so a damaged or
// foreign file is refused rather than read past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ColorMapImage {
  int width = 0;
  int rows = 0;
  // rows x width x 3 bytes, texture row 0 (level 0) first: ready for a GL_RGB upload.
  std::vector<uint8_t> rgb;
};

// Nothing for anything but the accepted layout: a header shorter than 54 bytes, a bit count other than
// 24, compression, a width that is not a positive multiple of 4, no rows, or fewer pixel bytes than the
// header promises. A map wider or higher than `maxTextureSize`, the largest texture side the display
// takes, is refused as well: the display could not hold it, so it is as damaged as a cut one.
std::optional<ColorMapImage> ParseColorMap(const uint8_t* bytes, size_t size, int maxTextureSize);

// The largest colour-map file read at all; a colour map is a few kilobytes.
inline constexpr size_t kMaxColorMapFileSize = 64u << 20;

// The colour map in the file at `path`, read as a user's file (a regular file of at most
// kMaxColorMapFileSize bytes) and parsed as above; nothing when either refuses it.
std::optional<ColorMapImage> ReadColorMapFile(const std::string& path, int maxTextureSize);
