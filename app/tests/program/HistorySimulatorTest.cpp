// Persistence and the 2D spectrogram on the simulated analyzer with a known scene: the real library, the
// acquisition thread and the view, the picture read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "HistoryTestSupport.h"
#include "SimulatedProgram.h"
#include "model/document/CommandIds.h"

namespace {

constexpr int kGenerousMs = 180000;
constexpr double kTone = 1e9;  // Hz, -30 dBm

class HistorySimulatorTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    folder = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                             true);
    ASSERT_TRUE(folder->ok());
    // Red tells the level: row r is (r, 255 - r, 60).
    ASSERT_TRUE(WriteColorMap(folder->File("bmpSpectrum.bmp"), [](int r) { return Rgb{r, 255 - r, 60}; }));
    UseSimulator();
    ASSERT_NO_FATAL_FAILURE(
        UseScene(folder->File("scene.txt"), "cw 1GHz -30dBm\n", ScratchHome() + "/history-simulator.log"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  }
  void TearDown() override {
    app.reset();
    folder.reset();
    SimulatedProgramTest::TearDown();
  }

  bool WaitForSweeps(int n) { return WaitForDrawnSweeps(*view, n, kGenerousMs); }
  // Image x of a frequency on the display trace's span.
  int XOf(double hz) {
    CQM40AppDoc& doc = *app->Document();
    return doc.traces->Read([&](const TraceSet&) {
      const SweepValues s = doc.traces->display->settings->Snapshot();
      const ViewLayout l = view->Layout();
      return static_cast<int>(l.leftMargin + (hz - s.Start) / s.Span * l.graphWidth);
    });
  }
  int YOfLevel(double dBm) {
    const ViewLayout l = view->Layout();
    return static_cast<int>(view->ClientHeight() - l.bottomMargin - (dBm + 120) / 100 * l.graphHeight);
  }
  static int Reddest(const QImage& picture, int x, int y, int reach) {
    int best = -1;
    for (int dx = -reach; dx <= reach; ++dx) best = std::max(best, PixelAt(picture, x + dx, y).r);
    return best;
  }

  std::unique_ptr<WorkingFolder> folder;
};

TEST_F(HistorySimulatorTest, PersistenceIsHotAtTheTonesFrequency) {
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(40));
  ASSERT_TRUE(view->shaderPersistence);
  const QImage picture = FreshPicture(*view);
  // Half-way up the tone, where the noise never reaches.
  const int y = YOfLevel(-55);
  const Rgb tone = [&] {
    Rgb best{-1, 0, 0};
    for (int dx = -4; dx <= 4; ++dx) {
      const Rgb c = PixelAt(picture, XOf(kTone) + dx, y);
      if (c.r > best.r) best = c;
    }
    return best;
  }();
  EXPECT_GT(tone.r, 200);
  EXPECT_LT(tone.b, 60);
  const Rgb background = FromColorRef(app->Document()->colors[ColorSlot::Background]);
  EXPECT_TRUE(Near(PixelAt(picture, XOf(kTone * 2.5) + 3, y), background, 2));
}

TEST_F(HistorySimulatorTest, TwoDimensionalSpectrogramShowsTheToneOnEveryLine) {
  view->spectrogramMode = SpectrogramMode::TwoD;
  const int lines = 20;
  ASSERT_TRUE(WaitForSweeps(lines + 5));
  const QImage picture = FreshPicture(*view);
  const int bandBottom = view->ClientHeight() - 1 - static_cast<int>(0.6 * view->ClientHeight());
  for (int k = 0; k < lines; ++k) {
    SCOPED_TRACE(testing::Message() << "line " << k);
    const int row = bandBottom - 5 * k;
    // -30 dBm is level 0.9 (red about 230); the noise lies below level 0.3 (red below 80).
    EXPECT_GT(Reddest(picture, XOf(kTone), row, 3), 200);
    EXPECT_LT(Reddest(picture, XOf(kTone * 2.5), row, 3), 120);
  }
}

// Full span with persistence (fading nothing) and the 2D spectrogram, then Spectrum Analysis > Real-Time
// Analysis: the 20 MHz view around the centre, where the scene has no tone, shows nothing of the
// full-span picture, neither the tone's column in persistence nor on any spectrogram line.
TEST_F(HistorySimulatorTest, RealTimeAfterTheFullSpanShowsNothingOfItsPicture) {
  view->decayRate = 0;
  view->persistenceOn = true;
  view->spectrogramMode = SpectrogramMode::TwoD;
  ASSERT_TRUE(WaitForSweeps(30));
  const int y = YOfLevel(-55);  // crossed by the tone, never by the noise
  ASSERT_GT(Reddest(FreshPicture(*view), XOf(kTone), y, 4), 200);

  Child<QAction>(*app->MainFrame(), QString::number(CommandId::ModeRealTime)).trigger();
  ASSERT_EQ(Doc().analysisMode, AnalysisMode::RealTime);
  // Fewer lines than the band shows: the full span's lines would still be in it.
  ASSERT_TRUE(WaitForSweeps(8));
  const QImage picture = FreshPicture(*view);
  ASSERT_FALSE(picture.isNull());
  ASSERT_FALSE(Doc().traces->Read([](const TraceSet& t) {
    const SweepValues s = t.display->settings->Snapshot();
    return s.Span > 20e6 || (s.Start < kTone && kTone < s.Stop);
  }));

  // Persistence: across the graticule, nothing but the background and the dotted grid on that row.
  const Rgb background = FromColorRef(Doc().colors[ColorSlot::Background]);
  const Rgb grid = FromColorRef(Doc().colors[ColorSlot::Graticule]);
  const ViewLayout l = view->Layout();
  for (int x = l.leftMargin + 1; x < l.leftMargin + l.graphWidth; ++x) {
    const Rgb c = PixelAt(picture, x, y);
    if (!Near(c, background, 2) && !Near(c, grid, 2)) {
      ADD_FAILURE() << "persistence draws (" << c.r << ", " << c.g << ", " << c.b << ") at x " << x;
      break;
    }
  }
  // Spectrogram: no line has a point as high as the tone (the map's red tells the level; the noise
  // stays below a third of the scale, the tone reaches nine tenths).
  const int height = view->ClientHeight();
  const int bandBottom = height - 1 - static_cast<int>(0.6 * height);
  const int lines = std::min(90, static_cast<int>(0.35 * height) / 5 - 1);
  for (int k = 0; k < lines; ++k) {
    for (int x = l.leftMargin; x <= l.leftMargin + l.graphWidth; ++x) {
      const Rgb c = PixelAt(picture, x, bandBottom - 5 * k);
      if (c.r > 150 && c.g < 105) {
        ADD_FAILURE() << "spectrogram line " << k << " shows a level of " << c.r << "/255 at x " << x;
        break;
      }
    }
  }
}

}  // namespace
