// The colour-map reader: the accepted layout, and a refusal for anything else.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "model/files/BmpWriter.h"
#include "model/files/ColorMapFile.h"

namespace {

// The largest texture side of the usual software display.
constexpr int kTextureLimit = 16384;

void Put32(std::vector<uint8_t>& b, size_t at, int64_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
}

// A width x height map whose stored row r, pixel c holds the bytes (r, c, 200).
std::vector<uint8_t> Map(int width, int height) {
  std::vector<uint8_t> b = EncodeBmpHeader(width, height);
  const int rows = height < 0 ? -height : height;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c)
      b.insert(b.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(c), 200});
  }
  return b;
}

std::optional<ColorMapImage> Parse(const std::vector<uint8_t>& b) {
  return ParseColorMap(b.data(), b.size(), kTextureLimit);
}

TEST(ColorMapFileTest, FirstStoredRowIsTheTopTextureRowBytesInFileOrder) {
  for (const int height : {256, -256}) {
    SCOPED_TRACE(height);
    const auto image = Parse(Map(4, height));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->rows, 256);
    ASSERT_EQ(image->rgb.size(), 4u * 256 * 3);
    // Texture row 255 (level 1) is stored row 0; texture row 0 is stored row 255.
    auto px = [&](int row, int col) {
      const size_t at = (static_cast<size_t>(row) * 4 + col) * 3;
      return std::vector<uint8_t>(image->rgb.begin() + at, image->rgb.begin() + at + 3);
    };
    EXPECT_EQ(px(255, 0), (std::vector<uint8_t>{0, 0, 200}));
    EXPECT_EQ(px(0, 3), (std::vector<uint8_t>{255, 3, 200}));
    EXPECT_EQ(px(10, 2), (std::vector<uint8_t>{245, 2, 200}));
  }
  // The pixels start where the header says, not right after it; bytes beyond them are ignored.
  std::vector<uint8_t> b = Map(4, 2);
  b.insert(b.begin() + 54, {9, 9, 9, 9});
  Put32(b, 10, 58);
  b.push_back(77);
  const auto moved = Parse(b);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->rgb[0], 1);  // texture row 0 = stored row 1
}

TEST(ColorMapFileTest, AnythingButTheAcceptedLayoutIsRefused) {
  struct Case {
    const char* what;
    size_t at;  // field offset, or SIZE_MAX to cut the file to `value` bytes
    int64_t value;
    int width = 16;
  } cases[] = {
      {"no file", SIZE_MAX, 0},
      {"file header only", SIZE_MAX, 14},
      {"information header cut", SIZE_MAX, 53},
      {"16 bits per pixel", 28, 16},
      {"32 bits per pixel", 28, 32},
      {"run-length compression", 30, 1},
      {"bit fields", 30, 3},
      {"width 5", 18, 5, 5},
      {"width 0", 18, 0},
      {"negative width", 18, -4},
      {"height 0", 22, 0},
      {"height INT_MIN", 22, INT32_MIN},
      {"last pixel byte missing", SIZE_MAX, 54 + 16 * 3 * 3 - 1},
      {"pixel offset past the end", 10, 54 + 16 * 3 * 3},
      {"pixel offset near 4 GiB", 10, 0xFFFFFFF0},
      {"huge width", 18, 0x7FFFFFFC},
      {"huge height", 22, 0x7FFFFFFF},
      {"huge negative height", 22, -0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Map(c.width, 3);
    if (c.at == SIZE_MAX) {
      b.resize(static_cast<size_t>(c.value));
    } else if (c.at == 28) {
      b[28] = static_cast<uint8_t>(c.value);
      b[29] = static_cast<uint8_t>(c.value >> 8);
    } else {
      Put32(b, c.at, c.value);
    }
    EXPECT_FALSE(Parse(b));
  }
  EXPECT_FALSE(ParseColorMap(nullptr, 100, kTextureLimit));
  // The unchanged 16 x 3 map is accepted: the cases above fail by their one change.
  EXPECT_TRUE(Parse(Map(16, 3)));
}

}  // namespace

TEST(ColorMapFileTest, AMapTheDisplayCannotHoldIsRefusedAsDamaged) {
  // Sides up to the display's largest texture are taken, one more either way is not.
  const auto within = [](int width, int height, int limit) {
    const std::vector<uint8_t> b = Map(width, height);
    return ParseColorMap(b.data(), b.size(), limit).has_value();
  };
  EXPECT_TRUE(within(16, 16, 16));
  EXPECT_FALSE(within(20, 16, 16));
  EXPECT_FALSE(within(16, 17, 16));
  EXPECT_FALSE(within(16, -17, 16));
  // 4 x 5,000,000 pixels, all there: under the file size cap, yet no display holds such a texture.
  std::vector<uint8_t> tall = EncodeBmpHeader(4, 5000000);
  tall.resize(tall.size() + 4u * 5000000 * 3, 0x80);
  ASSERT_LT(tall.size(), kMaxColorMapFileSize);
  EXPECT_FALSE(ParseColorMap(tall.data(), tall.size(), kTextureLimit));
}
