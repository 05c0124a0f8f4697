// Persistence and spectrograms in the real program, fed by a fake sweeping device: their pictures read
// back. The switches are driven through the view's state, as the view's commands will drive them.

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "HistoryTestSupport.h"
#include "SweepingDevice.h"
#include "model/document/CQM40AppDoc.h"
#include "model/view/SpectrogramCamera.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/render/SpectrogramLayer.h"

namespace {

constexpr int kGenerousMs = 60000;
constexpr int kFrameMs = 2000;  // the longest a loaded machine takes for one frame
constexpr int kPoints = 1001;

// The sweeping device with a tone three bins wide (so its top is flat over a few pixels) that is on
// in the sweeps the pattern says: sweep f (counted from 1) has it when pattern(f), and while the
// configured span is at least `toneMinSpan`.
class ToneDevice : public SweepingDevice {
 public:
  std::function<bool(int)> pattern = [](int) { return true; };
  std::atomic<double> toneMinSpan{0};
  std::atomic<double> span{0};  // the span last configured
  // Fetches counted when the span last changed: every later fetch is of the new span.
  std::atomic<int> fetchesAtSpanChange{0};
  std::atomic<int> sweepMs{0};  // how much longer than the sweeping device a fetch takes

  qmStatus ConfigureCenterSpan(int device, double center, double newSpan) override {
    if (newSpan != span.load()) fetchesAtSpanChange = fetches.load();
    span = newSpan;
    return SweepingDevice::ConfigureCenterSpan(device, center, newSpan);
  }
  qmStatus FetchTrace(int device, int arraySize, double* min, double* max) override {
    const qmStatus status = SweepingDevice::FetchTrace(device, arraySize, min, max);
    if (status != qmNoError) return status;
    const int bin = toneBin;
    const bool on = pattern(fetches) && span.load() >= toneMinSpan.load();
    if (sweepMs.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sweepMs.load()));
    for (int b = bin - 1; b <= bin + 1; ++b) {
      if (b >= 0 && b < std::min(arraySize, traceLength)) max[b] = on ? -30 : -90;
    }
    return status;
  }
};

// Test map rows: the red channel is the row, so a colour tells its level.
Rgb MapRow(int row) {
  return {row, 255 - row, 60};
}
Rgb ColorBlindRow(int row) {
  return {60, row, 255 - row};
}
// The colour a map of MapRow sampled at level t gives (linear between the two nearest rows).
Rgb MapColorAt(double t, Rgb (*map)(int)) {
  const double row = t * 256 - 0.5;
  const Rgb a = map(static_cast<int>(row));
  const Rgb b = map(static_cast<int>(row) + 1);
  const double f = row - static_cast<int>(row);
  return {static_cast<int>(a.r + (b.r - a.r) * f + 0.5), static_cast<int>(a.g + (b.g - a.g) * f + 0.5),
          static_cast<int>(a.b + (b.b - a.b) * f + 0.5)};
}

// A hot persistence pixel: well into the red end of the scale (or of the fallback's sum).
bool Hot(Rgb c) {
  return c.r > 200 && c.b < 60;
}

class HistoryDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/history-display.log").toUtf8());
  }
  void TearDown() override {
    app.reset();
    folder.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  // The program in a working folder of its own (with or without the shaders); test maps when asked.
  void Start(bool shaders, bool testMaps) {
    folder = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                             shaders);
    ASSERT_TRUE(folder->ok());
    if (testMaps) {
      ASSERT_TRUE(WriteColorMap(folder->File("bmpSpectrum.bmp"), MapRow));
      ASSERT_TRUE(WriteColorMap(folder->File("cbSpectrum.bmp"), ColorBlindRow));
    }
    auto owned = std::make_unique<ToneDevice>();
    device = owned.get();
    device->toneBin = 650;  // x = 0.65: clear of the grid lines
    app = std::make_unique<CQM40AppApp>(std::move(owned));
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
  }

  // A frame of the software renderer on a loaded machine takes most of a second (the 3-D ribbons more),
  // so the bound grows with `n`.
  bool WaitForSweeps(int n) { return WaitForDrawnSweeps(*view, n, kGenerousMs + n * kFrameMs); }
  // Stops the sweeps: the device's next fetch waits until the acquisition ends.
  bool Halt() {
    device->blockFetch = true;
    return QTest::qWaitFor([&] { return device->fetchWaiting.load(); }, kGenerousMs);
  }

  // Image coordinates (origin top left) of bin `bin` and of a level in dBm on the default scale
  // (-120 .. -20 dBm).
  int XOfBin(double bin) const {
    const ViewLayout l = view->Layout();
    return static_cast<int>(l.leftMargin + bin / (kPoints - 1) * l.graphWidth);
  }
  int YOfLevel(double dBm) const {
    const ViewLayout l = view->Layout();
    const int bottom = view->ClientHeight() - l.bottomMargin;
    return static_cast<int>(bottom - (dBm + 120) / 100 * l.graphHeight);
  }
  // The hottest pixel (largest red) within `reach` pixels of x on row y.
  static Rgb Hottest(const QImage& picture, int x, int y, int reach = 3) {
    Rgb best{-1, 0, 0};
    for (int dx = -reach; dx <= reach; ++dx) {
      const Rgb c = PixelAt(picture, x + dx, y);
      if (c.r > best.r) best = c;
    }
    return best;
  }
  Rgb Background() const { return FromColorRef(app->Document()->colors[ColorSlot::Background]); }
  // Every pixel within `reach` of (x, y) is within `tolerance` of the background.
  bool Cold(const QImage& picture, int x, int y, int tolerance = 2, int reach = 3) const {
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        if (!Near(PixelAt(picture, x + dx, y + dy), Background(), tolerance)) return false;
      }
    }
    return true;
  }

  // Spectrogram band of the 2D display: image row of line k (0 = newest) and its number of lines.
  int LineRow(int k) const {
    return view->ClientHeight() - 1 - (static_cast<int>(0.6 * view->ClientHeight()) + 5 * k);
  }
  int VisibleLines() const { return std::min(90, static_cast<int>(0.35 * view->ClientHeight()) / 5 - 1); }

  std::unique_ptr<WorkingFolder> folder;
  ToneDevice* device = nullptr;
  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
};

TEST_F(HistoryDisplayTest, ShaderPersistenceHeatsTheToneColumnOnly) {
  Start(true, false);
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(60));
  EXPECT_TRUE(view->shaderPersistence);
  const QImage picture = FreshPicture(*view);
  ASSERT_FALSE(picture.isNull());
  // -55 dBm: crossed by the tone in every sweep, never by the floor (-95 .. -90 dBm).
  const int y = YOfLevel(-55);
  EXPECT_TRUE(Hot(Hottest(picture, XOfBin(650), y)));
  EXPECT_TRUE(Cold(picture, XOfBin(250), y));
}

TEST_F(HistoryDisplayTest, AtTenPercentAMovedToneFadesOut) {
  Start(true, false);
  view->decayRate = 10;
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(40));
  const int y = YOfLevel(-55);
  ASSERT_TRUE(Hot(Hottest(FreshPicture(*view), XOfBin(650), y)));
  device->toneBin = 250;
  // The store fades a tenth at each drain, however many sweeps it takes: once every sweep with the tone
  // at its old place has been drained, 90 more drains leave 0.9^90 (below 1e-4) of the old column, far
  // under one step of the picture, where an 8-bit store would keep a few levels of it for ever. The
  // test counts drains rather than time and draws no pictures meanwhile: each picture is a frame that
  // drains nothing and holds off the frames that do.
  ASSERT_TRUE(WaitForSweeps(2));  // a sweep fetched before the move, and one after
  const long drains = view->historyDrains.load() + 90;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return view->historyDrains.load() >= drains; }, kGenerousMs + 90 * kFrameMs));
  const QImage faded = FreshPicture(*view);
  EXPECT_TRUE(Cold(faded, XOfBin(650), y));
  EXPECT_TRUE(Hot(Hottest(faded, XOfBin(250), y)));
}

TEST_F(HistoryDisplayTest, AtZeroPercentAMovedToneStaysUntilCleared) {
  Start(true, false);
  view->decayRate = 0;
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(30));
  device->toneBin = 250;
  ASSERT_TRUE(WaitForSweeps(100));
  const QImage picture = FreshPicture(*view);
  const int y = YOfLevel(-55);
  EXPECT_TRUE(Hot(Hottest(picture, XOfBin(650), y)));
  EXPECT_TRUE(Hot(Hottest(picture, XOfBin(250), y)));

  // Every sweep still in the ring has the tone at its new place: after a clear, one sweep draws it alone.
  view->ClearPersistence();
  ASSERT_TRUE(WaitForSweeps(1));
  const QImage after = FreshPicture(*view);
  EXPECT_TRUE(Cold(after, XOfBin(650), y));
  EXPECT_FALSE(Cold(after, XOfBin(250), y));
}

TEST_F(HistoryDisplayTest, ClearEmptiesAHaltedPictureAtOnce) {
  Start(true, false);
  view->decayRate = 0;
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(30));
  ASSERT_TRUE(Halt());
  const int y = YOfLevel(-55);
  ASSERT_TRUE(Hot(Hottest(FreshPicture(*view), XOfBin(650), y)));
  // No sweep comes; the clear alone must reach the screen.
  view->ClearPersistence();
  const QImage cleared = FreshPicture(*view);
  EXPECT_TRUE(Cold(cleared, XOfBin(650), y));
  EXPECT_TRUE(Cold(cleared, XOfBin(650), YOfLevel(-92)));  // the floor, hot before
}

// The spectrogram is turned off with sweeps of the full span still in the history ring (only a shown
// sweep with a display on drains it), then the span is narrowed to where the tone is not: neither
// persistence, cleared by the reconfiguration, nor the spectrogram, cleared when turned off, may draw
// those sweeps when they are turned on again.
TEST_F(HistoryDisplayTest, SweepsLeftInTheRingBeforeASpanChangeAreNeverDrawnAfterIt) {
  Start(true, true);
  device->toneMinSpan = 1e9;  // only the full span sees the tone
  view->decayRate = 0;        // whatever is drawn stays
  CQM40AppDoc& doc = *app->Document();
  auto pending = [&] {
    std::lock_guard lock(view->historyLock);
    return view->pendingCount;
  };
  bool leftInRing = false;
  for (int attempt = 0; attempt < 20 && !leftInRing; ++attempt) {
    view->spectrogramMode = SpectrogramMode::TwoD;
    ASSERT_TRUE(WaitForSweeps(5));
    view->spectrogramMode = SpectrogramMode::Off;
    view->ClearSpectrogram();
    // Two frames on, an append or a drain decided before the switch has been made.
    const long frames = view->FramesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > frames + 1; }, kGenerousMs));
    leftInRing = pending() > 0;
  }
  ASSERT_TRUE(leftInRing);
  const long appended = view->historyAppended.load();

  doc.settings->SetCenter(3.25e9);
  doc.settings->SetSpan(10e6);
  // A fetch of the new span comes after the reconfiguration has cleared persistence.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return device->span.load() < 1e9 && device->fetches.load() > device->fetchesAtSpanChange.load();
      },
      kGenerousMs));
  EXPECT_EQ(view->historyAppended.load(), appended);  // nothing came into the ring meanwhile
  EXPECT_GT(pending(), 0);

  // Few enough new lines that the oldest ones, where those sweeps would lie, are still in the band.
  device->sweepMs = 20;
  view->persistenceOn = true;
  view->spectrogramMode = SpectrogramMode::TwoD;
  ASSERT_TRUE(WaitForSweeps(10));
  ASSERT_TRUE(Halt());
  const QImage picture = FreshPicture(*view);
  EXPECT_TRUE(Cold(picture, XOfBin(650), YOfLevel(-55)));
  EXPECT_FALSE(Cold(picture, XOfBin(650), YOfLevel(-90)));  // the new sweeps' floor is drawn
  for (int k = 0; k < VisibleLines(); ++k) {
    const Rgb c = Hottest(picture, XOfBin(650), LineRow(k), 1);
    EXPECT_LT(c.r, 150) << "line " << k << " shows the tone";
  }
}

TEST_F(HistoryDisplayTest, WithoutShadersTheFallbackHeatsTheToneColumn) {
  Start(false, false);
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(140));  // past the 128 sweeps the fallback keeps
  EXPECT_FALSE(view->shaderPersistence);
  const QImage picture = FreshPicture(*view);
  const int y = YOfLevel(-55);
  EXPECT_TRUE(Hot(Hottest(picture, XOfBin(650), y)));
  EXPECT_TRUE(Cold(picture, XOfBin(250), y));
}

TEST_F(HistoryDisplayTest, TheFallbackForgetsASweepAsItLeavesAndRedrawsTheRestInANewLayout) {
  Start(false, false);
  view->persistenceOn = true;
  ASSERT_TRUE(WaitForSweeps(20));
  const int y = YOfLevel(-55);
  ASSERT_FALSE(Cold(FreshPicture(*view), XOfBin(650), y));
  device->toneBin = 250;
  ASSERT_TRUE(WaitForSweeps(130));  // every sweep with the tone at 650 has left the 128 kept
  ASSERT_TRUE(Halt());
  const QImage moved = FreshPicture(*view);
  EXPECT_TRUE(Cold(moved, XOfBin(650), y));
  EXPECT_TRUE(Hot(Hottest(moved, XOfBin(250), y)));

  // No sweep comes: the kept ones alone make the picture in the new layout.
  const int height = view->ClientHeight();
  QWidget* frame = app->MainFrame();
  frame->setGeometry(frame->x(), frame->y(), frame->width() - 200, frame->height() - 150);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->ClientHeight() != height; }, kGenerousMs));
  const QImage resized = FreshPicture(*view);
  const int resizedY = YOfLevel(-55);
  EXPECT_TRUE(Cold(resized, XOfBin(650), resizedY));
  EXPECT_TRUE(Hot(Hottest(resized, XOfBin(250), resizedY)));
}

TEST_F(HistoryDisplayTest, TwoDimensionalLinesTakeTheMapColourOfTheirLevelNewestAtTheBottom) {
  Start(true, true);
  // Runs of 2 on, 2 off, 4 on, 6 off: read backwards they are another pattern, so the order shows.
  device->pattern = [](int sweep) {
    const int phase = sweep % 14;
    return phase < 2 || (phase >= 4 && phase < 8);
  };
  view->spectrogramMode = SpectrogramMode::TwoD;
  ASSERT_TRUE(WaitForSweeps(100));
  ASSERT_TRUE(Halt());
  const QImage picture = FreshPicture(*view);
  const int lines = VisibleLines();
  ASSERT_GE(lines, 40);

  const Rgb toneColor = MapColorAt(0.9, MapRow);   // -30 dBm
  const Rgb floorColor = MapColorAt(0.3, MapRow);  // -90 dBm
  std::vector<bool> on;
  for (int k = 0; k < lines; ++k) {
    const int row = LineRow(k);
    const Rgb tone = Hottest(picture, XOfBin(650), row, 1);
    SCOPED_TRACE(testing::Message() << "line " << k << " tone " << tone.r << "," << tone.g << "," << tone.b);
    EXPECT_TRUE(Near(tone, toneColor, 4) || Near(tone, floorColor, 4));
    on.push_back(tone.r > 150);
    EXPECT_TRUE(Near(PixelAt(picture, XOfBin(250), row), floorColor, 4));
    // The map's colours reach the band's left edge: its edge texels are not blended with a border.
    EXPECT_TRUE(Near(PixelAt(picture, view->Layout().leftMargin, row), floorColor, 4));
  }
  // Line k is sweep newest - k: some phase of the pattern read downwards in time fits every line.
  const int newest = device->fetches;
  bool fits = false;
  for (int shift = 0; shift < 14 && !fits; ++shift) {
    fits = true;
    for (int k = 0; k < lines && fits; ++k) fits = on[k] == device->pattern(newest + shift + 14 * 100 - k);
  }
  EXPECT_TRUE(fits);

  view->colorBlind = true;
  const QImage colorBlind = FreshPicture(*view);
  EXPECT_TRUE(Near(PixelAt(colorBlind, XOfBin(250), LineRow(3)), MapColorAt(0.3, ColorBlindRow), 4));
}

TEST_F(HistoryDisplayTest, ThreeDimensionalRibbonsShowTheMapAndTheCameraStopsAtItsLimits) {
  Start(true, true);
  view->spectrogramMode = SpectrogramMode::ThreeD;
  ASSERT_TRUE(WaitForSweeps(95));
  ASSERT_TRUE(Halt());
  const int bandRows = view->ClientHeight() - static_cast<int>(0.6 * view->ClientHeight());
  auto band = [&](const QImage& picture) { return picture.copy(0, 0, picture.width(), bandRows); };
  const QImage front = band(FreshPicture(*view));

  // The ribbons carry the map's colours, from the floor up to the tone's level.
  int floorPixels = 0, tonePixels = 0;
  for (int y = 0; y < front.height(); ++y) {
    for (int x = 0; x < front.width(); ++x) {
      const Rgb c = PixelAt(front, x, y);
      if (std::abs(c.b - 60) > 3 || std::abs(c.r + c.g - 255) > 4) continue;
      if (c.r < 80) ++floorPixels;
      if (c.r > 200) ++tonePixels;
    }
  }
  EXPECT_GT(floorPixels, 1000);
  EXPECT_GT(tonePixels, 3);

  auto differing = [](const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
  };
  DragCamera(view->camera, 100, 0);  // past the azimuth's limit
  view->Invalidate();
  const QImage turned = band(FreshPicture(*view));
  EXPECT_GT(differing(front, turned), 1000);
  DragCamera(view->camera, 100, 0);
  view->Invalidate();
  EXPECT_EQ(differing(turned, band(FreshPicture(*view))), 0);

  DragCamera(view->camera, 0, 1000);  // down: toward the vertical, to the elevation's limit
  view->Invalidate();
  const QImage above = band(FreshPicture(*view));
  EXPECT_GT(differing(turned, above), 1000);

  for (int i = 0; i < 40; ++i) WheelCamera(view->camera, -120);
  view->Invalidate();
  const QImage far = band(FreshPicture(*view));
  EXPECT_GT(differing(above, far), 1000);
  WheelCamera(view->camera, -120);
  view->Invalidate();
  EXPECT_EQ(differing(far, band(FreshPicture(*view))), 0);
}

// The ribbons as the shader cuts them out of quads and as quad strips (without OpenGL 3) outline the
// same shapes: where one picture shows the background so does the other, but for a pixel rounded the
// other way here and there. (Their black top lines differ more: a strip loses pixels of its own line
// to rounding along its top edge.)
TEST_F(HistoryDisplayTest, ShaderRibbonsOutlineWhatStripsOutline) {
  Start(true, true);
  device->pattern = [](int f) { return f % 3 != 0; };  // spikes on two lines of three
  view->spectrogramMode = SpectrogramMode::ThreeD;
  ASSERT_TRUE(WaitForSweeps(95));
  ASSERT_TRUE(Halt());
  const int bandRows = view->ClientHeight() - static_cast<int>(0.6 * view->ClientHeight());
  auto picture = [&](bool strips) {
    SpectrogramLayer::stripsOnly = strips;
    view->Invalidate();
    const QImage band = FreshPicture(*view).copy(0, 0, view->ClientWidth(), bandRows);
    SpectrogramLayer::stripsOnly = false;
    return band;
  };
  const Rgb background = Background();
  for (const int turn : {0, 40}) {  // in front, then turned to the side
    DragCamera(view->camera, turn, 0);
    const QImage byShader = picture(false);
    const QImage byStrips = picture(true);
    int ribbon = 0, outlinedOnce = 0;
    for (int y = 0; y < byShader.height(); ++y) {
      for (int x = 0; x < byShader.width(); ++x) {
        const bool shaderEmpty = Near(PixelAt(byShader, x, y), background, 0);
        ribbon += !shaderEmpty;
        outlinedOnce += shaderEmpty != Near(PixelAt(byStrips, x, y), background, 0);
      }
    }
    EXPECT_GT(ribbon, 5000) << "turned " << turn;
    EXPECT_LE(outlinedOnce, 20) << "turned " << turn;
  }
}

}  // namespace
