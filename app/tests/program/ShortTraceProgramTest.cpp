// Short traces and a display that gets no further sweep, in the running program: a trace of one point
// (an RBW about as wide as the span) is a level across the graticule with its marker in the middle, live
// in real-time analysis and played back; over a paused playback the main trace switched on again and
// the markers moved by Persistence On are shown at once, without a sweep to bring them.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "SimulatedProgram.h"
#include "TextPicture.h"
#include "ViewBitmap.h"
#include "model/document/CommandIds.h"
#include "model/view/MarkerDrawing.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"

namespace {

constexpr int kGenerousMs = 120000;
using C = CommandId;

// Colours nothing else in the picture has.
constexpr ColorRef kMainColor = MakeColorRef(255, 0, 255);
constexpr ColorRef kHoldColor = MakeColorRef(0, 160, 255);
constexpr ColorRef kMarkerColor = MakeColorRef(0, 200, 90);

// Panel buttons.
constexpr int kCenterButton = 1003, kSpanButton = 1012, kRBWDownButton = 1052, kPeakSearchButton = 1011,
              kMarkerOffButton = 1025, kNormalButton = 1008, kMaxHoldButton = 1033;

// A recording of records of `n` points numbered from `first`: record k peaks at levels[k] in its middle
// point and lies 10 dB lower elsewhere, its minima 5 dB below its maxima. The header's scale is -20 dBm
// at the top, 10 dB/div.
std::string Recording(int n, const std::vector<double>& levels, int first) {
  sessiontest::Fixture f;
  f.n = n;
  f.binSize = 100e6 / n;  // the header's 100 MHz span
  f.first = first;
  std::string bytes = f.Header() + f.Geometry();
  for (size_t k = 0; k < levels.size(); ++k) {
    std::string r = f.Record(static_cast<int>(k));
    for (int i = 0; i < n; ++i) {
      std::string max, min;
      const double level = levels[k] - (i == n / 2 ? 0 : 10);
      sessiontest::F64(max, level);
      sessiontest::F64(min, level - 5);
      r.replace(20 + 8 * static_cast<size_t>(i), 8, max);
      r.replace(20 + 8 * static_cast<size_t>(n + i), 8, min);
    }
    bytes += r;
  }
  return bytes;
}

// How much of `color` a pixel drawn over `background` carries: 1 for the colour itself, about one half
// where a smoothed line covers half the pixel, 0 or less for anything else.
double Coverage(ColorRef pixel, ColorRef color, ColorRef background) {
  double least = 1e9;
  const int channels[3][3] = {{RedOf(pixel), RedOf(color), RedOf(background)},
                              {GreenOf(pixel), GreenOf(color), GreenOf(background)},
                              {BlueOf(pixel), BlueOf(color), BlueOf(background)}};
  for (const auto& c : channels) {
    if (std::abs(c[1] - c[2]) >= 64) {
      least = std::min(least, static_cast<double>(c[0] - c[2]) / (c[1] - c[2]));
    } else if (std::abs(c[0] - c[2]) > 40) {
      return 0;  // a channel the colour leaves as it is, changed: another colour
    }
  }
  return least;
}

class ShortTraceProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator();
    ASSERT_NO_FATAL_FAILURE(UseScene(ScratchHome() + "/short-trace-scene.txt", "cw 2.4GHz -40dBm\n",
                                     ScratchHome() + "/short-trace-program.log"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  QAction& Action(int id) { return Child<QAction>(Frame(), QString::number(id)); }
  CControl& Panel() { return *CControl::FromPane(Frame().Panel()); }
  void ClickPanel(int id) { QTest::mouseClick(Panel().Button(id), Qt::LeftButton); }
  // A menu command as the user picks it: the menu opens (which brings its entries up to date), then the
  // entry is chosen.
  void Choose(const char* menu, int id) {
    emit Frame().MenuNamed(menu)->aboutToShow();
    ASSERT_TRUE(Action(id).isEnabled()) << id;
    Action(id).trigger();
  }
  void UseTestColors() {
    CQM40AppDoc& doc = Doc();
    doc.colors.colors[static_cast<int>(ColorSlot::MainTrace)] = kMainColor;
    doc.colors.colors[static_cast<int>(ColorSlot::HoldTrace)] = kHoldColor;
    doc.colors.colors[static_cast<int>(ColorSlot::Markers)] = kMarkerColor;
    view->colorHandoff.Publish(doc.colors.colors);
  }

  // Types `text` and picks `unit` in the value dialog that the click on panel button `id` opens, then OK.
  void EnterOnPanel(int id, const QString& text, const QString& unit) {
    WhenShown<ValueDlg>([text, unit](ValueDlg& dialog) {
      auto& field = Child<QLineEdit>(dialog, "1009");
      field.selectAll();
      QTest::keyClicks(&field, text);
      auto& units = Child<QComboBox>(dialog, "1008");
      units.setCurrentIndex(units.findText(unit));
      Click(dialog, "1");
    });
    ClickPanel(id);
  }

  int ShownSweep() {
    return Doc().traces->Read([&](const TraceSet&) { return Doc().traces->display->sweepNumber; });
  }
  uint32_t ShownLength() {
    return Doc().traces->Read([&](const TraceSet&) { return Doc().traces->display->length; });
  }
  // Plays a recording of these bytes, as Play with the file chosen in its dialog; true once the playback
  // has taken the display.
  bool PlayBytes(const std::string& bytes, const QString& name) {
    const QString path = ScratchHome() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    WhenShown<QFileDialog>([path](QFileDialog& dialog) {
      dialog.selectFile(path);
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // QFileDialog's own done is protected
    });
    Action(C::PlaybackPlay).trigger();
    return QTest::qWaitFor([&] { return Doc().analysisMode == AnalysisMode::Playback; }, kGenerousMs);
  }
  // Gives a playback command and waits until it was carried out with sweep `sweep` shown, paused.
  bool Step(int command, int sweep) {
    Action(command).trigger();
    return QTest::qWaitFor(
        [&] { return Doc().playbackCommand.load() == PlaybackCommand::Pause && ShownSweep() == sweep; },
        kGenerousMs);
  }

  QImage Picture() { return FreshPicture(*view); }
  // What the window shows now, read from the screen: no frame is asked for.
  QImage OnScreen() {
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    return view->screen()
        ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // Waits until the frames asked for so far are drawn and on the screen.
  bool WaitForFramesDrawn(long after) {
    return QTest::qWaitFor(
        [&] { return view->FramesDrawn() > after && view->FrameStateNow() == ViewState::Frame::Drawn; },
        kGenerousMs);
  }

  // Where `color` runs across the graticule: in each sampled column the top row (window rows, origin
  // bottom left) that has at least half a pixel of it; columns without it are counted.
  struct Level {
    int columns = 0;  // sampled
    int missing = 0;  // of them without the colour
    int lowest = 1 << 30;
    int highest = -1;
  };
  Level LevelOf(const QImage& picture, ColorRef color) {
    const ViewLayout l = view->Layout();
    const ColorRef background = Doc().colors[ColorSlot::Background];
    Level level;
    for (int x = l.leftMargin + 1; x < l.leftMargin + l.graphWidth - 1; x += 5) {
      // The dotted grid is drawn over the traces.
      const double division = (x - l.leftMargin) * 10.0 / l.graphWidth;
      if (std::fabs(division - std::round(division)) * l.graphWidth / 10 < 2) continue;
      ++level.columns;
      int top = -1;
      for (int y = l.bottomMargin + l.graphHeight - 1; y > l.bottomMargin && top < 0; --y) {
        if (Coverage(PixelAt(picture, x, y), color, background) >= 0.45) top = y;
      }
      if (top < 0) {
        ++level.missing;
        continue;
      }
      level.lowest = std::min(level.lowest, top);
      level.highest = std::max(level.highest, top);
    }
    return level;
  }
  // The window row of a level on the graticule, -20 dBm at the top, 10 dB/div.
  double RowOf(double dBm) {
    const ViewLayout l = view->Layout();
    return l.bottomMargin + (dBm + 120) / 100 * l.graphHeight;
  }
  // The centre of the marker dot (a 6-pixel square of the marker colour) within `reach` pixels of
  // (x, y); nullopt when there is none.
  std::optional<std::pair<double, double>> DotNear(const QImage& picture, int x, int y, int reach) {
    int found = 0, x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
    for (int py = y - reach; py <= y + reach; ++py) {
      for (int px = x - reach; px <= x + reach; ++px) {
        if (PixelAt(picture, px, py) != kMarkerColor) continue;
        ++found;
        x0 = std::min(x0, px);
        x1 = std::max(x1, px);
        y0 = std::min(y0, py);
        y1 = std::max(y1, py);
      }
    }
    if (found < 30 || x1 - x0 + 1 != 6 || y1 - y0 + 1 != 6) return std::nullopt;
    return std::make_pair((x0 + x1 + 1) / 2.0, (y0 + y1 + 1) / 2.0);
  }
  // Marker 1's read-out as the view words it for the trace it measures, and the difference between it
  // and what the picture shows in its place.
  std::string Marker1Readout() {
    const Marker m = Doc().markers.Snapshot()[0];
    return Doc().traces->Read([&](const TraceSet&) {
      const Trace& d = *Doc().traces->display;
      return MarkerReadout(0, m, {d.length, d.binSize}, d.settings->Snapshot(), Doc().analysisMode.load(),
                           view->downconverterOffset);
    });
  }
  std::string CompareMarker1Readout(const QImage& picture, const std::string& readout) {
    const ViewLayout l = view->Layout();
    return CompareText(picture, GlFont::Rasterize(20, false), readout, LabelAlign::Left, l.leftMargin,
                       l.bottomMargin - 60, Doc().colors[ColorSlot::Text]);
  }
};

// Real-Time at 2.4 GHz with a span of 200 kHz: the RBW the mode holds leaves one point. Persistence,
// which the mode switches on, and then the main trace show it as a level across the whole graticule;
// Peak Search puts marker 1 on it in the middle. One RBW step down leaves two points, drawn from edge to
// edge.
TEST_F(ShortTraceProgramTest, ARealTimeTraceOfOnePointIsALevelAcrossTheGraticuleWithItsMarker) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  UseTestColors();
  ASSERT_NO_FATAL_FAILURE(Choose("Spectrum Analysis", C::ModeRealTime));
  ASSERT_EQ(doc.analysisMode, AnalysisMode::RealTime);
  EnterOnPanel(kCenterButton, "2.4", "GHz");
  EnterOnPanel(kSpanButton, "200", "kHz");
  // Three sweeps of `points` points in a row shown with the tone's level inside the scale (the first
  // sweeps after a change may not have settled).
  auto shownWith = [&](uint32_t points) {
    int settledFrom = 0;
    return QTest::qWaitFor(
        [&] {
          return doc.traces->Read([&](const TraceSet& t) {
            const Trace& d = *t.display;
            const SweepValues v = d.settings->Snapshot();
            bool settled = v.Center == 2.4e9 && v.Span == 200e3 && d.length == points;
            for (uint32_t i = 0; settled && i < points; ++i) settled = d.max[i] > -110 && d.max[i] < -25;
            if (!settled) settledFrom = 0;
            if (settled && settledFrom == 0) settledFrom = d.sweepNumber;
            return settled && d.sweepNumber >= settledFrom + 2;
          });
        },
        kGenerousMs);
  };
  ASSERT_TRUE(shownWith(1));
  ASSERT_TRUE(view->persistenceOn);

  // Persistence: something other than the background and the grid in every column of the graticule.
  QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  const ColorRef background = doc.colors[ColorSlot::Background];
  const ColorRef grid = doc.colors[ColorSlot::Graticule];
  int columns = 0, empty = 0;
  for (int x = l.leftMargin + 1; x < l.leftMargin + l.graphWidth - 1; x += 5) {
    ++columns;
    bool drawn = false;
    for (int y = l.bottomMargin + 1; y < l.bottomMargin + l.graphHeight && !drawn; ++y) {
      const ColorRef p = PixelAt(picture, x, y);
      drawn = !NearColor(p, background, 8) && !NearColor(p, grid, 8);
    }
    empty += !drawn;
  }
  EXPECT_EQ(empty, 0) << "of " << columns << " columns, under persistence";

  // The main trace, with persistence off: one level from the left edge to the right one.
  ASSERT_NO_FATAL_FAILURE(Choose("Trace", C::PersistenceOn));
  ASSERT_FALSE(view->persistenceOn);
  Level level = LevelOf(Picture(), kMainColor);
  ASSERT_EQ(level.missing, 0) << "of " << level.columns << " columns";
  EXPECT_LE(level.highest - level.lowest, 2);
  // Marker 1 in the middle of it, at its level.
  ClickPanel(kPeakSearchButton);
  ASSERT_TRUE(doc.markers.Snapshot()[0].on);
  picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const auto dot = DotNear(picture, l.leftMargin + l.graphWidth / 2, (level.lowest + level.highest) / 2, 12);
  ASSERT_TRUE(dot) << "no marker dot in the middle of the level";
  EXPECT_NEAR(dot->first, l.leftMargin + l.graphWidth / 2.0, 1.0);
  EXPECT_NEAR(dot->second, (level.lowest + level.highest) / 2.0, 3.0);

  // Two points: from the left edge to the right one.
  ClickPanel(kMarkerOffButton);
  ClickPanel(kRBWDownButton);
  ASSERT_TRUE(shownWith(2));
  level = LevelOf(Picture(), kMainColor);
  EXPECT_EQ(level.missing, 0) << "of " << level.columns << " columns, two points";
}

// A played recording of one-point sweeps with Max Hold on, paused: the hold trace and the main trace
// are levels across the graticule, and Peak Search puts marker 1 in the middle of the level it
// measures (the hold trace) with its read-out.
TEST_F(ShortTraceProgramTest, APlayedTraceOfOnePointIsALevelWithItsMarkerAndReadout) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  UseTestColors();
  ClickPanel(kMaxHoldButton);
  ASSERT_TRUE(doc.traces->maxHold);
  const int first = 700001;
  ASSERT_TRUE(PlayBytes(Recording(1, {-45, -65}, first), "one-point.q4p"));
  ASSERT_TRUE(Step(C::PlaybackRewind, first));
  ASSERT_TRUE(Step(C::PlaybackNext, first + 1));
  ASSERT_EQ(ShownLength(), 1u);

  QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const Level hold = LevelOf(picture, kHoldColor);
  const Level main = LevelOf(picture, kMainColor);
  EXPECT_EQ(hold.missing, 0) << "of " << hold.columns << " columns, hold trace";
  EXPECT_EQ(main.missing, 0) << "of " << main.columns << " columns, main trace";
  EXPECT_NEAR(hold.lowest, RowOf(-45), 2.0);
  EXPECT_NEAR(hold.highest, RowOf(-45), 2.0);
  EXPECT_NEAR(main.lowest, RowOf(-65), 2.0);
  EXPECT_NEAR(main.highest, RowOf(-65), 2.0);

  ClickPanel(kPeakSearchButton);
  const Marker m = doc.markers.Snapshot()[0];
  ASSERT_TRUE(m.on);
  EXPECT_EQ(m.amplitude, -45);  // the hold trace
  const std::string readout = Marker1Readout();
  picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  const auto dot = DotNear(picture, l.leftMargin + l.graphWidth / 2, static_cast<int>(RowOf(-45)), 12);
  ASSERT_TRUE(dot) << "no marker dot in the middle of the hold level";
  EXPECT_NEAR(dot->first, l.leftMargin + l.graphWidth / 2.0, 1.0);
  EXPECT_NEAR(dot->second, RowOf(-45), 2.0);
  EXPECT_EQ(CompareMarker1Readout(picture, readout), "");
  Action(C::StopPlayback).trigger();
}

// Normal off, a sweep shown meanwhile, the playback paused, Normal on: the main trace is drawn at once,
// although no sweep follows to bring it.
TEST_F(ShortTraceProgramTest, TheMainTraceSwitchedOnOverAPausedPlaybackIsDrawnAtOnce) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  UseTestColors();
  const int first = 710001;
  ASSERT_TRUE(PlayBytes(Recording(400, {-45, -65}, first), "normal.q4p"));
  ASSERT_TRUE(Step(C::PlaybackRewind, first));
  ClickPanel(kNormalButton);
  ASSERT_FALSE(doc.traces->showNormal);
  ASSERT_TRUE(Step(C::PlaybackNext, first + 1));
  const Level off = LevelOf(Picture(), kMainColor);
  ASSERT_EQ(off.missing, off.columns) << "drawn while switched off";

  ClickPanel(kNormalButton);
  ASSERT_TRUE(doc.traces->showNormal);
  const Level main = LevelOf(Picture(), kMainColor);
  EXPECT_EQ(main.missing, 0) << "of " << main.columns << " columns";
  EXPECT_NEAR(main.lowest, RowOf(-75), 2.0);  // away from its peak
  EXPECT_EQ(ShownSweep(), first + 1);
  Action(C::StopPlayback).trigger();
}

// Max Hold on over a paused playback, marker 1 on the hold trace by Peak Search; Persistence On then
// draws the display trace's history, and the marker measures the display trace: the frame the command
// asks for, the last one before anything else happens, shows the marker there. The screen is read as it
// is, asking for no frame. (The order of the move and the request, which a frame drawn in between would
// show, is pinned down without a display in the view handlers' tests.)
TEST_F(ShortTraceProgramTest, PersistenceOnOverAPausedPlaybackMovesTheMarkersAtOnce) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  UseTestColors();
  ClickPanel(kMaxHoldButton);
  ASSERT_TRUE(doc.traces->maxHold);
  const int first = 720001;
  ASSERT_TRUE(PlayBytes(Recording(400, {-45, -65}, first), "persistence.q4p"));
  ASSERT_TRUE(Step(C::PlaybackRewind, first));
  ASSERT_TRUE(Step(C::PlaybackNext, first + 1));
  ClickPanel(kPeakSearchButton);
  ASSERT_EQ(doc.markers.Snapshot()[0].amplitude, -45);  // on the hold trace
  ASSERT_FALSE(view->persistenceOn);

  // The screen is read with the layout of the last frame: the view has its size and a layout for it.
  ASSERT_TRUE(WaitForSettledView(*view));
  const long frames = view->FramesDrawn();
  ASSERT_NO_FATAL_FAILURE(Choose("Trace", C::PersistenceOn));
  ASSERT_TRUE(view->persistenceOn);
  const Marker m = doc.markers.Snapshot()[0];
  EXPECT_EQ(m.amplitude, -65);  // the display trace
  const std::string readout = Marker1Readout();
  ASSERT_TRUE(WaitForFramesDrawn(frames));
  const QImage screen = OnScreen();
  ASSERT_FALSE(screen.isNull());
  const ViewLayout l = view->Layout();
  const int x = l.leftMargin + static_cast<int>(m.bin * l.graphWidth / 399.0);
  EXPECT_TRUE(DotNear(screen, x, static_cast<int>(RowOf(-65)), 10)) << "no marker dot on the display trace";
  EXPECT_FALSE(DotNear(screen, x, static_cast<int>(RowOf(-45)), 10))
      << "the marker dot still on the hold trace";
  EXPECT_EQ(CompareMarker1Readout(screen, readout), "");
  Action(C::StopPlayback).trigger();
}

}  // namespace
