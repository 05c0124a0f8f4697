// The spectrum view in the real program: its picture read back as the saved bitmap, the frame cycle
// across mode changes, and closing while the device does not answer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "HistoryTestSupport.h"
#include "SweepingDevice.h"
#include "UiTestSupport.h"
#include "ViewBitmap.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

namespace {

constexpr int kGenerousMs = 60000;

class ViewProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    // Boxes go to a log and close themselves, so a test never waits on one.
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/view-display.log").toUtf8());
    auto owned = std::make_unique<SweepingDevice>();
    device = owned.get();
    app = std::make_unique<CQM40AppApp>(std::move(owned));
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    app.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  // Until the view has drawn a display trace of at least `sweep`.
  bool WaitForShownSweep(int sweep) {
    return QTest::qWaitFor(
        [&] {
          return app->Document()->traces->Read([&](const TraceSet&) {
            return app->Document()->traces->display->sweepNumber >= sweep && view->FramesDrawn() > 0;
          });
        },
        kGenerousMs);
  }

  QString BitmapPath() const {
    return ScratchHome() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bmp";
  }

  SweepingDevice* device = nullptr;
  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
};

TEST_F(ViewProgramTest, SavedPictureShowsTheToneGraticuleAndBackground) {
  device->toneBin = 700;  // of 1001 points
  ASSERT_TRUE(WaitForShownSweep(3));
  // A frame drawn after the sweep has arrived: the read-back asks for one.
  ASSERT_TRUE(SaveFreshBitmap(*view, BitmapPath()));
  ViewBitmap bmp;
  ASSERT_TRUE(bmp.Load(BitmapPath()));
  const ViewLayout layout = view->Layout();
  EXPECT_EQ(bmp.width, view->ClientWidth() & ~3);
  EXPECT_EQ(bmp.height, view->ClientHeight());
  ASSERT_GT(layout.graphWidth, 1000);

  const ColorScheme& colors = app->Document()->colors;
  // The corner has the background colour.
  EXPECT_TRUE(NearColor(bmp.At(0, 0), colors[ColorSlot::Background]));
  EXPECT_TRUE(NearColor(bmp.At(bmp.width - 1, bmp.height - 1), colors[ColorSlot::Background]));

  // The graticule border where the layout puts it (top edge at topMargin from the top of the window).
  const int top = layout.topMargin;
  const int bottom = bmp.height - layout.bottomMargin;
  const int left = layout.leftMargin;
  const int right = layout.leftMargin + layout.graphWidth;
  auto borderNear = [&](int x, int y) { return bmp.HasColorAround(x, y, colors[ColorSlot::Graticule]); };
  EXPECT_TRUE(borderNear(left, (top + bottom) / 2));
  EXPECT_TRUE(borderNear(right, (top + bottom) / 3));
  EXPECT_TRUE(borderNear((left + right) / 3, top));
  EXPECT_TRUE(borderNear((left + right) / 3 + 7, bottom));

  // The main trace's highest pixel lies in the tone's column.
  const auto [highestX, highestY] =
      bmp.HighestOf(colors[ColorSlot::MainTrace], left + 1, right - 1, top, bottom);
  const double toneX = left + 700.0 / 1000.0 * layout.graphWidth;
  EXPECT_NEAR(highestX, toneX, 2.0);
  // -30 dBm on -120..-20 dBm: 90 % up the graticule.
  EXPECT_NEAR(highestY, bottom - 0.9 * layout.graphHeight, 3.0);
}

// A picture asked for the moment the window is shown, and again the moment it is made smaller, is of
// the size the pane was given and laid out for it: the view learns its size from the X server later.
TEST_F(ViewProgramTest, APictureTakenRightAfterTheWindowIsShownOrResizedIsOfItsNewSize) {
  QWidget& pane = *app->MainFrame()->View();
  const qreal ratio = view->devicePixelRatio();
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const QImage picture = FreshPicture(*view);
    ASSERT_FALSE(picture.isNull());
    const int width = static_cast<int>(pane.width() * ratio);
    const int height = static_cast<int>(pane.height() * ratio);
    EXPECT_EQ(picture.width(), width);
    EXPECT_EQ(picture.height(), height);
    const ViewLayout wanted = UpdateLayout(width, height, view->spectrogramMode, view->titleShown);
    const ViewLayout layout = view->Layout();
    EXPECT_EQ(layout.graphWidth, wanted.graphWidth);
    EXPECT_EQ(layout.graphHeight, wanted.graphHeight);
  };
  check("shown");
  QWidget* frame = app->MainFrame();
  frame->setGeometry(frame->x(), frame->y(), frame->width() - 200, frame->height() - 150);
  check("resized");
}

TEST_F(ViewProgramTest, ColoursChangedOnTheGuiThreadReachTheNextFrame) {
  ASSERT_TRUE(WaitForShownSweep(1));
  ColorScheme& colors = app->Document()->colors;
  colors[ColorSlot::Background] = MakeColorRef(20, 90, 160);
  colors[ColorSlot::Graticule] = MakeColorRef(250, 200, 10);
  view->colorHandoff.Publish(colors.colors);
  // A read-back may be served by a frame begun before the change; FreshPicture's is begun after.
  const QImage picture = FreshPicture(*view);
  ASSERT_FALSE(picture.isNull());
  auto at = [&](int x, int y) {
    const QRgb p = picture.pixel(x, y);
    return MakeColorRef(qRed(p), qGreen(p), qBlue(p));
  };
  EXPECT_TRUE(NearColor(at(0, 0), colors[ColorSlot::Background]));
  EXPECT_TRUE(NearColor(at(picture.width() - 1, picture.height() - 1), colors[ColorSlot::Background]));
  // The border's left edge, half-way down the graticule.
  const ViewLayout layout = view->Layout();
  const int middle = layout.topMargin + layout.graphHeight / 2;
  bool border = false;
  for (int dx = -2; dx <= 2; ++dx)
    border = border || NearColor(at(layout.leftMargin + dx, middle), colors[ColorSlot::Graticule], 40);
  EXPECT_TRUE(border);
}

TEST_F(ViewProgramTest, IdleAndBackKeepsDrawing) {
  CQM40AppDoc& doc = *app->Document();
  ASSERT_TRUE(WaitForShownSweep(2));
  doc.SetAnalysisMode(AnalysisMode::Idle);
  const long idleFrames = view->FramesDrawn();
  view->Invalidate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > idleFrames; }, kGenerousMs));
  doc.SetAnalysisMode(AnalysisMode::Swept);
  const int fetched = device->fetches;
  const long frames = view->FramesDrawn();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return device->fetches > fetched + 3 && view->FramesDrawn() > frames + 3; }, kGenerousMs));
}

TEST_F(ViewProgramTest, ClosingReturnsWhileAFetchWaitsForTheDevice) {
  ASSERT_TRUE(WaitForShownSweep(1));
  device->blockFetch = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return device->fetchWaiting.load(); }, kGenerousMs));
  const auto timedOut = device->blockedFetchTimedOut;
  app->MainFrame()->close();
  app.reset();
  // A close that waited for the fetch instead of aborting it would have let it run into its time-out.
  EXPECT_FALSE(timedOut->load());
}

// Limits far outside the scale, above the reference and far below the bottom line, are drawn only
// inside the graticule: their steps stop at its edges instead of crossing the header and the footer.
TEST_F(ViewProgramTest, LimitLinesOutsideTheScaleStayInsideTheGraticule) {
  ASSERT_TRUE(WaitForShownSweep(3));
  device->blockFetch = true;  // the traces stay as they are
  ASSERT_TRUE(QTest::qWaitFor([&] { return device->fetchWaiting.load(); }, kGenerousMs));
  TraceSet& traces = *app->Document()->traces;
  {
    traces.Read([&](const TraceSet&) {
      const uint32_t n = traces.display->length;
      ASSERT_GT(n, 30u);
      traces.limit->Resize(n);
      for (uint32_t i = 0; i < n; ++i) {
        const double level = i < n / 3 ? 50.0 : i < 2 * n / 3 ? -60.0 : -250.0;
        traces.limit->min[i] = level;
        traces.limit->max[i] = level;
      }
    });
  }
  traces.limitOn = true;
  const QImage picture = FreshPicture(*view);
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  ASSERT_TRUE(l.HasGraph());
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (!Near(PixelAt(picture, x, y), Rgb{255, 0, 0}, 60)) continue;
      // Rows counted from the bottom, as the view draws them.
      const int row = picture.height() - 1 - y;
      const bool in = x >= l.leftMargin && x <= l.leftMargin + l.graphWidth && row >= l.bottomMargin &&
                      row <= l.bottomMargin + l.graphHeight;
      ++(in ? inside : outside);
    }
  }
  EXPECT_GT(inside, 100);  // the middle part and the steps down to the edges
  EXPECT_EQ(outside, 0);
}

// What Print Setup chose reaches the print: the frame has one printer, and the direct print uses it.
TEST_F(ViewProgramTest, PrintUsesThePageSetUpChosenInPrintSetup) {
  ASSERT_TRUE(WaitForShownSweep(2));
  CMainFrame& frame = *app->MainFrame();
  const QString pdf = ScratchHome() + "/print-setup.pdf";
  QFile::remove(pdf);
  QPrinter* printer = frame.Printer();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(pdf);
  printer->setPageOrientation(QPageLayout::Portrait);

  // Landscape, chosen in the page set-up dialog as the user would.
  bool chosen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible()) return;
    poll.stop();
    if (auto* landscape = dialog->findChild<QRadioButton*>("landscape")) {
      // On its round mark: the rest of the wide button is no place to click.
      QTest::mouseClick(landscape, Qt::LeftButton, Qt::NoModifier, QPoint(8, landscape->height() / 2));
      chosen = landscape->isChecked();
    }
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  poll.start(20);
  frame.CommandAction(CommandId::FilePrintSetup)->trigger();
  ASSERT_TRUE(chosen) << "no landscape choice in the page set-up";

  frame.CommandAction(CommandId::FilePrintDirect)->trigger();
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "nothing printed where the frame's printer prints";
  const QRegularExpressionMatch box = QRegularExpression(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])")
                                          .match(QString::fromLatin1(file.readAll()));
  ASSERT_TRUE(box.hasMatch());
  EXPECT_GT(box.captured(1).toDouble(), box.captured(2).toDouble()) << "the page is not landscape";
}

}  // namespace
