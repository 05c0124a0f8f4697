// The colour maps made at build time and put beside the program: they read as 4 x 256 maps, and the
// colour-blind one grows brighter with the level all the way. Needs no display.

#include <gtest/gtest.h>

#include "HistoryTestSupport.h"
#include "model/files/ColorMapFile.h"

namespace {

// Read as the program reads them, on a display that takes no texture side above 1024 (the least an
// OpenGL 3 display must take).
std::optional<ColorMapImage> Shipped(const char* name) {
  return ReadColorMapFile((ProgramFolder() + "/" + name).toStdString(), 1024);
}

TEST(ShippedColorMapsTest, BothAreFourByTwoFiftySixAndTheColourBlindOneBrightensWithLevel) {
  for (const char* name : {"bmpSpectrum.bmp", "cbSpectrum.bmp"}) {
    SCOPED_TRACE(name);
    const auto map = Shipped(name);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->width, 4);
    EXPECT_EQ(map->rows, 256);
  }
  const auto cb = Shipped("cbSpectrum.bmp");
  ASSERT_TRUE(cb);
  auto luminance = [&](int row) {
    const uint8_t* p = &cb->rgb[static_cast<size_t>(row) * 4 * 3];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  // Neighbouring rows may round to the same bytes; the scale never darkens and spans most of the range.
  for (int row = 1; row < 256; ++row) EXPECT_GE(luminance(row), luminance(row - 1)) << "row " << row;
  EXPECT_GT(luminance(255) - luminance(0), 150);
  // Low levels are blue, high ones red in the standard map.
  const auto standard = Shipped("bmpSpectrum.bmp");
  ASSERT_TRUE(standard);
  EXPECT_GT(standard->rgb[2], standard->rgb[0]);
  const size_t top = 255 * 4 * 3;
  EXPECT_GT(standard->rgb[top], standard->rgb[top + 2]);
}

}  // namespace
