// The whole road of a sweep: the real library against the simulated analyzer with a known scene, the
// acquisition thread, and the view's picture read back as the saved bitmap.

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <memory>
#include <tuple>

#include "UiTestSupport.h"
#include "ViewBitmap.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/ProgramState.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

namespace {

constexpr int kGenerousMs = 120000;

class ViewSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    scene = ScratchHome() + "/view-scene.txt";
    QFile file(scene);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One strong tone and a weaker one; nothing else stands out of the noise.
    file.write("cw 1GHz -30dBm\ncw 2.4GHz -60dBm\n");
    file.close();
    saved = {qgetenv("QM_SIMULATOR"), qgetenv("QM_SIM_SCENE"), qgetenv("QM_MESSAGE_LOG")};
    qputenv("QM_SIMULATOR", "qm40");
    // Boxes go to a log and close themselves.
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/view-simulator.log").toUtf8());
    qputenv("QM_SIM_SCENE", scene.toUtf8());
  }
  void TearDown() override {
    app.reset();
    ResetProgramState();
    if (!HaveDisplay()) return;
    auto restore = [](const char* name, const QByteArray& value) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    };
    restore("QM_SIMULATOR", std::get<0>(saved));
    restore("QM_SIM_SCENE", std::get<1>(saved));
    restore("QM_MESSAGE_LOG", std::get<2>(saved));
  }

  QString scene;
  std::tuple<QByteArray, QByteArray, QByteArray> saved;
  std::unique_ptr<CQM40AppApp> app;
};

TEST_F(ViewSimulatorTest, TheStrongestToneIsDrawnInItsColumn) {
  app = std::make_unique<CQM40AppApp>();
  ASSERT_TRUE(app->InitInstance({}));
  QMView* view = QMView::FromPane(app->MainFrame()->View());
  ASSERT_NE(view, nullptr);
  CQM40AppDoc& doc = *app->Document();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return doc.session.isOpen.load() || CurrentAnalysisMode == AnalysisMode::Idle; }, kGenerousMs));
  if (!doc.session.isOpen) GTEST_SKIP() << "the library does not open the simulated analyzer yet";

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::lock_guard lock(doc.traces->lock);
        return doc.traces->display->sweepNumber >= 3;
      },
      kGenerousMs))
      << "no sweeps came (last status " << doc.session.lastStatus << ")";
  const QString path = ScratchHome() + "/simulator-view.bmp";
  ASSERT_TRUE(view->SaveBitmapTo(path));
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
    std::lock_guard lock(doc.traces->lock);
    shown = doc.traces->display->settings->Snapshot();
  }
  const double toneX = left + (1e9 - shown.Start) / (shown.Stop - shown.Start) * layout.graphWidth;
  EXPECT_NEAR(highestX, toneX, 2.0) << "start " << shown.Start << " stop " << shown.Stop;
  // -30 dBm, 10 dB below the -20 dBm reference: 90 % up the graticule.
  EXPECT_NEAR(highestY, bottom - 0.9 * layout.graphHeight, 0.02 * layout.graphHeight);
}

}  // namespace
