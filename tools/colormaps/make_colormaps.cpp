// Writes the spectrogram's two colour maps into the folder given as the only argument:
// "bmpSpectrum.bmp", a rainbow from dark blue (lowest level) through cyan, green and yellow to red, and
// "cbSpectrum.bmp", for colour-blind eyes, from dark violet through blue and green to yellow with a
// brightness that rises with the level all the way.
//
// Each map is 4 pixels wide and 256 rows high, every row one colour, so a spectrogram point's colour
// depends on its level alone. The program reads a map's first stored row as the highest level and the
// three bytes of a pixel in file order as red, green, blue; the rows are written that way here.

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/files/BmpWriter.h"

namespace {

struct Stop {
  double level;
  double r, g, b;  // 0..255
};

const std::vector<Stop> kRainbow = {
    {0.0, 0, 0, 128},    {0.15, 0, 0, 255}, {0.4, 0, 255, 255},
    {0.65, 255, 255, 0}, {0.9, 255, 0, 0},  {1.0, 255, 0, 0},
};

// A perceptually even violet-to-yellow scale (its luminance rises monotonically).
const std::vector<Stop> kColorBlind = {
    {0.0, 68, 1, 84},      {0.125, 71, 45, 123},  {0.25, 59, 82, 139},
    {0.375, 44, 114, 142}, {0.5, 33, 145, 140},   {0.625, 40, 174, 128},
    {0.75, 94, 201, 98},   {0.875, 173, 220, 48}, {1.0, 253, 231, 37},
};

void ColorAt(const std::vector<Stop>& stops, double level, uint8_t out[3]) {
  size_t k = 1;
  while (k + 1 < stops.size() && stops[k].level < level) ++k;
  const Stop& a = stops[k - 1];
  const Stop& b = stops[k];
  const double f = (level - a.level) / (b.level - a.level);
  const double rgb[3] = {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::lround(rgb[c]));
}

bool WriteMap(const std::string& path, const std::vector<Stop>& stops) {
  constexpr int kWidth = 4, kRows = 256;
  std::vector<uint8_t> bytes = EncodeBmpHeader(kWidth, kRows);
  for (int stored = 0; stored < kRows; ++stored) {
    uint8_t rgb[3];
    ColorAt(stops, static_cast<double>(kRows - 1 - stored) / (kRows - 1), rgb);
    for (int c = 0; c < kWidth; ++c) bytes.insert(bytes.end(), rgb, rgb + 3);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_colormaps <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& [name, stops] :
       {std::pair{"/bmpSpectrum.bmp", &kRainbow}, std::pair{"/cbSpectrum.bmp", &kColorBlind}}) {
    if (!WriteMap(folder + name, *stops)) {
      std::fprintf(stderr, "make_colormaps: cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
