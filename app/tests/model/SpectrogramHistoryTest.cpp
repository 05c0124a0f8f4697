// What the render thread keeps of drained sweeps (fallback persistence history, spectrogram lines) and
// the 3D spectrogram's camera.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/view/HistoryStores.h"
#include "model/view/SpectrogramCamera.h"

namespace {

// A ring set of `points` points: x = i / 100, first vertex level a[i], second b[i].
VertexArray Set(const std::vector<float>& a, const std::vector<float>& b) {
  VertexArray v;
  for (size_t i = 0; i < a.size(); ++i) {
    const float x = static_cast<float>(i) / 100;
    v.insert(v.end(), {x, a[i], x, b[i]});
  }
  return v;
}

std::vector<float> Levels(const SpectrogramLine& line) {
  std::vector<float> t;
  for (size_t i = 0; i + 4 <= line.texCoords.size(); i += 4) t.push_back(line.texCoords[i + 1]);
  return t;
}

TEST(SpectrogramLineTest, SparseTakesTheFirstVertexDenseTheLargestOfThreeClamped) {
  const VertexArray p = Set({0.2f, 0.5f, -0.3f, 0.1f}, {0.1f, 0.7f, 0.9f, 1.4f});
  SpectrogramLine line;
  // 4 points on 8 pixels (half the width 4, not below 4): sparse.
  BuildSpectrogramLine(p, 8, line);
  EXPECT_EQ(Levels(line), (std::vector<float>{0.2f, 0.5f, 0.0f, 0.1f}));
  // 4 points on 7 pixels: dense. Point 0: p[1], p[1], p[3]; point k: previous second, own two; the last
  // point does not look at its own second vertex (p[n - 3] is its first).
  BuildSpectrogramLine(p, 7, line);
  EXPECT_EQ(Levels(line), (std::vector<float>{0.2f, 0.7f, 0.9f, 0.9f}));

  ASSERT_EQ(line.vertices.size(), 4u * 6);
  ASSERT_EQ(line.texCoords.size(), 4u * 4);
  EXPECT_EQ(std::vector<float>(line.vertices.begin() + 6, line.vertices.begin() + 12),
            (std::vector<float>{0.01f, 0, 0.7f, 0.01f, 0, 0}));
  EXPECT_EQ(std::vector<float>(line.texCoords.begin() + 4, line.texCoords.begin() + 8),
            (std::vector<float>{0.01f, 0.7f, 0.01f, 0}));

  // A single point, dense: every index stays within the set.
  BuildSpectrogramLine(Set({0.4f}, {0.6f}), 0, line);
  EXPECT_EQ(Levels(line), (std::vector<float>{0.4f}));
}

TEST(SpectrogramLineTest, StoreKeepsNinetyNewestFirstAndIgnoresEmptySets) {
  SpectrogramLines lines;
  lines.Add({}, 100);
  lines.Add({0.5f, 0.25f}, 100);  // no whole point
  EXPECT_TRUE(lines.Lines().empty());
  for (int k = 0; k < 91; ++k) lines.Add(Set({k / 100.0f}, {0}), 1000);
  ASSERT_EQ(lines.Lines().size(), SpectrogramLines::kMaxLines);
  EXPECT_FLOAT_EQ(Levels(lines.Lines().front())[0], 0.90f);
  EXPECT_FLOAT_EQ(Levels(lines.Lines().back())[0], 0.01f);  // line 0 went with the 91st
  lines.Clear();
  EXPECT_TRUE(lines.Lines().empty());
}

TEST(PersistenceHistoryTest, The129thEntryDropsTheOldest) {
  PersistenceHistory history;
  for (int k = 0; k < 129; ++k) history.Push(VertexArray(4, static_cast<float>(k)));
  ASSERT_EQ(history.Entries().size(), PersistenceHistory::kMaxEntries);
  EXPECT_EQ(history.Entries().front()[0], 128);
  EXPECT_EQ(history.Entries().back()[0], 1);
  // Copies: a later change of the ring slot does not reach the history.
  VertexArray slot(8, 7.0f);
  history.Push(slot);
  slot[0] = 9;
  EXPECT_EQ(history.Entries().front().size(), 8u);
  EXPECT_EQ(history.Entries().front()[0], 7);
}

class CameraTest : public ::testing::Test {
 protected:
  SpectrogramCamera camera;
};

TEST_F(CameraTest, InitialEyeIsInFrontLevelWithTheCentre) {
  const CameraPosition eye = GetCameraPosition(camera);
  EXPECT_NEAR(eye.x, 0, 1e-6);
  EXPECT_NEAR(eye.y, -1, 1e-6);
  EXPECT_NEAR(eye.z, 0, 1e-6);
}

TEST_F(CameraTest, DragsAndWheelStopAtTheirLimits) {
  DragCamera(camera, 100, 0);  // -1 rad from -pi/2: stops at -3pi/4
  EXPECT_FLOAT_EQ(camera.azimuth, kMinCameraAzimuth);
  DragCamera(camera, -40, 0);
  EXPECT_NEAR(camera.azimuth, kMinCameraAzimuth + 0.4f, 1e-6);
  DragCamera(camera, -1000, 0);
  EXPECT_FLOAT_EQ(camera.azimuth, kMaxCameraAzimuth);
  DragCamera(camera, 0, -10);  // up: away from the vertical, but never past the horizontal
  EXPECT_FLOAT_EQ(camera.elevation, kMaxCameraElevation);
  DragCamera(camera, 0, 50);
  EXPECT_NEAR(camera.elevation, kMaxCameraElevation - 0.5f, 1e-6);
  DragCamera(camera, 0, 1000);
  EXPECT_FLOAT_EQ(camera.elevation, kMinCameraElevation);
  const CameraPosition eye = GetCameraPosition(camera);
  EXPECT_NEAR(std::hypot(eye.x, eye.y, eye.z), 1.0, 1e-6);
  EXPECT_NEAR(eye.z, std::cos(kMinCameraElevation), 1e-6);

  for (int i = 0; i < 10; ++i) WheelCamera(camera, -120);
  EXPECT_NEAR(camera.distance, 2.0f, 1e-5);
  WheelCamera(camera, 1);  // any positive delta is one step closer
  EXPECT_NEAR(camera.distance, 1.9f, 1e-5);
  WheelCamera(camera, 0);
  EXPECT_NEAR(camera.distance, 1.9f, 1e-5);
  for (int i = 0; i < 50; ++i) WheelCamera(camera, -120);
  EXPECT_FLOAT_EQ(camera.distance, kMaxCameraDistance);
  for (int i = 0; i < 50; ++i) WheelCamera(camera, 120);
  EXPECT_FLOAT_EQ(camera.distance, kMinCameraDistance);
}

}  // namespace
