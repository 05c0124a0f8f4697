// The whole road of a sweep: the real library against the simulated analyzer with a known scene, the
// acquisition thread, and the view's picture read back as the saved bitmap.

#include <gtest/gtest.h>

#include "SimulatedProgram.h"
#include "ViewBitmap.h"

namespace {

constexpr int kGenerousMs = 120000;

class ViewSimulatorTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator();
    // One strong tone and a weaker one; nothing else stands out of the noise.
    UseScene(ScratchHome() + "/view-scene.txt", "cw 1GHz -30dBm\ncw 2.4GHz -60dBm\n",
             ScratchHome() + "/view-simulator.log");
  }
};

TEST_F(ViewSimulatorTest, TheStrongestToneIsDrawnInItsColumn) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer yet";

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return doc.traces->Read([&](const TraceSet&) { return doc.traces->display->sweepNumber >= 3; });
      },
      kGenerousMs))
      << "no sweeps came (last status " << doc.session.lastStatus << ")";
  const QString path = ScratchHome() + "/simulator-view.bmp";
  ASSERT_TRUE(SaveFreshBitmap(*view, path));
  ViewBitmap bmp;
  ASSERT_TRUE(bmp.Load(path));
  const ViewLayout layout = view->Layout();
  const ColorScheme& colors = doc.colors;
  EXPECT_TRUE(NearColor(bmp.At(0, 0), colors[ColorSlot::Background]));
  const int top = layout.topMargin;
  const int bottom = bmp.height - layout.bottomMargin;
  const int left = layout.leftMargin;
  const int right = layout.leftMargin + layout.graphWidth;
  EXPECT_TRUE(bmp.HasColorAround(left, (top + bottom) / 2, colors[ColorSlot::Graticule]));
  EXPECT_TRUE(bmp.HasColorAround((left + right) / 3, top, colors[ColorSlot::Graticule]));

  const auto [highestX, highestY] =
      bmp.HighestOf(colors[ColorSlot::MainTrace], left + 1, right - 1, top, bottom);
  SweepValues shown;
  {
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->display->settings->Snapshot(); });
  }
  const double toneX = left + (1e9 - shown.Start) / (shown.Stop - shown.Start) * layout.graphWidth;
  EXPECT_NEAR(highestX, toneX, 2.0) << "start " << shown.Start << " stop " << shown.Stop;
  // -30 dBm, 10 dB below the -20 dBm reference: 90 % up the graticule.
  EXPECT_NEAR(highestY, bottom - 0.9 * layout.graphHeight, 0.02 * layout.graphHeight);
}

}  // namespace
