// The control panel on the live program: the real library against the simulated analyzer with one
// known tone, values entered on the value dialog's keypad, and the result read from the traces, the
// markers and the view's picture.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "SimulatedProgram.h"
#include "ViewBitmap.h"
#include "model/files/TraceCsv.h"
#include "model/view/MarkerDrawing.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"

namespace {

constexpr int kGenerousMs = 120000;

// The keypad's control ids by key.
int KeyId(QChar key) {
  switch (key.toLatin1()) {
    case '1':
      return 1001;
    case '2':
      return 1002;
    case '3':
      return 1003;
    case '4':
      return 1004;
    case '5':
      return 1005;
    case '6':
      return 1006;
    case '7':
      return 1007;
    case '8':
      return 1010;
    case '9':
      return 1011;
    case '0':
      return 1013;
    case '.':
      return 1012;
    default:
      return 1016;  // '-'
  }
}

class ControlPanelProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator();
    QFile::remove(log);
    UseScene(ScratchHome() + "/panel-scene.txt", "cw 1GHz -30dBm\n", log);
  }

  const QString log = ScratchHome() + "/panel-program.log";

  CMainFrame& Frame() { return *app->MainFrame(); }
  CControl& Panel() { return *CControl::FromPane(Frame().Panel()); }

  // Clicks a panel button whose value dialog then gets `keys` on its keypad, `unit` in its unit list
  // and OK, as the user would; afterwards the view must have the keys again.
  void Enter(int buttonId, const QString& keys, const QString& unit) {
    bool typed = false;
    WhenShown<ValueDlg>([&](ValueDlg& dialog) {
      for (QChar key : keys) Click(dialog, QString::number(KeyId(key)));
      auto& units = Child<QComboBox>(dialog, "1008");
      units.setCurrentIndex(units.findText(unit));
      typed = true;
      Click(dialog, "1");
    });
    QTest::mouseClick(Panel().Button(buttonId), Qt::LeftButton);
    EXPECT_TRUE(typed) << "no value dialog for " << buttonId;
    // The view's own window has the keys (its pane then gives up the frame's focus to it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view; }, 10000))
        << "after the dialog of " << buttonId;
  }

  // The display trace's settings once a sweep taken with `done` true has been shown.
  template <class F>
  bool WaitForShown(F&& done) {
    return QTest::qWaitFor(
        [&] {
          return Doc().traces->Read(
              [&](const TraceSet&) { return done(Doc().traces->display->settings->Snapshot()); });
        },
        kGenerousMs);
  }
};

TEST_F(ControlPanelProgramTest, KeypadAndPanelFindTheToneAndSetTheReference) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NE(CControl::FromPane(Frame().Panel()), nullptr);
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer yet";
  ASSERT_TRUE(WaitForShown([](const SweepValues& v) { return v.deviceType == qmDeviceQM40; }));

  Enter(1003, "1", "GHz");
  EXPECT_DOUBLE_EQ(doc.settings->Snapshot().Center, 1e9);
  Enter(1012, "20", "MHz");
  EXPECT_DOUBLE_EQ(doc.settings->Snapshot().Span, 20e6);
  ASSERT_TRUE(WaitForShown([](const SweepValues& v) { return v.Center == 1e9 && v.Span == 20e6; }))
      << "last status " << doc.session.lastStatus;
  int shown = 0;
  {
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->display->sweepNumber; });
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return doc.traces->Read(
            [&](const TraceSet&) { return doc.traces->display->sweepNumber >= shown + 2; });
      },
      kGenerousMs));

  // The tone in the middle column of the picture.
  const QString path = ScratchHome() + "/panel-view.bmp";
  ASSERT_TRUE(SaveFreshBitmap(*view, path));
  ViewBitmap bmp;
  ASSERT_TRUE(bmp.Load(path));
  const ViewLayout layout = view->Layout();
  const int top = layout.topMargin;
  const int bottom = bmp.height - layout.bottomMargin;
  const int left = layout.leftMargin;
  const int right = layout.leftMargin + layout.graphWidth;
  const auto [toneX, toneY] =
      bmp.HighestOf(doc.colors[ColorSlot::MainTrace], left + 1, right - 1, top, bottom);
  EXPECT_NEAR(toneX, left + layout.graphWidth / 2.0, 2.0);
  EXPECT_LT(toneY, bottom);

  QTest::mouseClick(Panel().Button(1011), Qt::LeftButton);  // Peak Search
  double binSize = 0;
  {
    doc.traces->Read([&](const TraceSet&) { binSize = doc.traces->display->binSize; });
  }
  Marker marker = doc.markers.Snapshot()[0];
  EXPECT_TRUE(marker.on);
  EXPECT_LE(std::fabs(marker.frequency - 1e9), binSize) << marker.frequency;
  EXPECT_NEAR(marker.amplitude, -30, 0.5);
  EXPECT_EQ(Frame().focusWidget(), Frame().View());

  QTest::mouseClick(Panel().Button(1027), Qt::LeftButton);  // To Ref Level
  EXPECT_EQ(doc.settings->Snapshot().AmpUnits, AmplitudeUnit::dBm);
  EXPECT_NEAR(doc.settings->Snapshot().RefLevel, -30, 0.5);

  // The same in dBuV: the marker still reads dBm, the reference level must not.
  Enter(1018, "90", "dBuV");
  EXPECT_EQ(doc.settings->Snapshot().AmpUnits, AmplitudeUnit::dBuV);
  ASSERT_TRUE(WaitForShown([](const SweepValues& v) { return v.AmpUnits == AmplitudeUnit::dBuV; }));
  QTest::mouseClick(Panel().Button(1011), Qt::LeftButton);
  QTest::mouseClick(Panel().Button(1027), Qt::LeftButton);
  EXPECT_EQ(doc.settings->Snapshot().AmpUnits, AmplitudeUnit::dBuV);
  EXPECT_NEAR(doc.settings->Snapshot().RefLevel, 77, 0.5);
  EXPECT_EQ(Frame().focusWidget(), Frame().View());
}

// Swept, native RBW 10.1 MHz (5 MHz bins) with Auto RBW off over 100 MHz, then Set Span 2 MHz: the span
// is 2 MHz, swept and shown with the widest RBW whose bins leave it a point (5.05 MHz), and no box.
TEST_F(ControlPanelProgramTest, SetSpanBelowHalfABinHoldsTheRBW) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer yet";
  ASSERT_TRUE(WaitForShown([](const SweepValues& v) { return v.deviceType == qmDeviceQM40; }));

  Enter(1003, "1", "GHz");
  Enter(1012, "100", "MHz");
  QTest::mouseClick(Panel().Button(1054), Qt::LeftButton);  // Native
  ASSERT_EQ(doc.settings->Snapshot().RBWType, qmNativeRbw);
  for (int i = 0; i < 30 && doc.settings->Snapshot().RBWNativeIndex < kLastNativeRow; ++i)
    QTest::mouseClick(Panel().Button(1050), Qt::LeftButton);  // RBW up: Auto RBW goes off
  ASSERT_FALSE(doc.settings->autoRBW);
  ASSERT_EQ(doc.settings->Snapshot().RBW, 10100000);
  ASSERT_TRUE(WaitForShown([](const SweepValues& v) { return v.Span == 100e6 && v.RBW == 10100000; }))
      << "last status " << doc.session.lastStatus;

  Enter(1012, "2", "MHz");
  const SweepValues entered = doc.settings->Snapshot();
  EXPECT_EQ(entered.Span, 2e6);
  EXPECT_EQ(entered.RBWNativeIndex, 24);
  EXPECT_EQ(entered.RBW, 5050000);
  // Shown, or taken back by a failed configuration.
  SweepValues shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (doc.settings->Snapshot().Span != 2e6) return true;
        return doc.traces->Read([&](const TraceSet&) {
          shown = doc.traces->display->settings->Snapshot();
          return shown.Span == 2e6;
        });
      },
      kGenerousMs));
  EXPECT_EQ(doc.settings->Snapshot().Span, 2e6) << "last status " << doc.session.lastStatus;
  EXPECT_EQ(shown.Span, 2e6);
  EXPECT_EQ(shown.RBW, 5050000);
  EXPECT_FALSE(QFile::exists(log)) << "a message box was shown";
}

// Tones at 1 GHz and 2.4 GHz: Full Span and Peak Search on the stronger one, then (in the scenario's
// mode) Center near the tone and Set Span 20 MHz: the marker stays on the tone's peak (the point the CSV
// gives the highest level), reads it at its frequency, and To Center Freq centres it there, so that a
// second To Center Freq changes nothing.
struct ZoomScenario {
  const char* model;
  const char* scene;
  double tone;
  const char* centreKeys;  // GHz
  double centre;
  bool realTime;
};

void PrintTo(const ZoomScenario& s, std::ostream* os) {
  *os << s.model << (s.realTime ? " real-time at " : " swept at ") << s.tone << " Hz";
}

class MarkerZoomProgramTest : public ControlPanelProgramTest,
                              public ::testing::WithParamInterface<ZoomScenario> {};

TEST_P(MarkerZoomProgramTest, MarkerStaysOnThePeakAcrossAZoomAndToCenterFreq) {
  const ZoomScenario& scenario = GetParam();
  UseSimulator(scenario.model);
  UseScene(ScratchHome() + "/panel-scene.txt", scenario.scene, log);
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer yet";
  const int model = std::string(scenario.model) == "qm90" ? qmDeviceQM90 : qmDeviceQM40;
  ASSERT_TRUE(WaitForShown([&](const SweepValues& v) { return v.deviceType == model; }));

  // Three sweeps taken with `settled` shown, so that the markers have followed a trace of that geometry
  // (a real-time trace may still hold spectra of the settings before in the first one).
  auto freshSweeps = [&](auto settled) {
    ASSERT_TRUE(WaitForShown(settled)) << "last status " << doc.session.lastStatus;
    int shown = 0;
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->display->sweepNumber; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return doc.traces->Read(
              [&](const TraceSet&) { return doc.traces->display->sweepNumber >= shown + 3; });
        },
        kGenerousMs));
  };
  // The display trace's highest point as the CSV gives it, and marker 1 with its read-out.
  struct Reading {
    int peakBin = -1;
    double peakMHz = 0;  // the CSV's frequency of that point
    double binSize = 0;
    Marker marker;
    std::string readout;
  };
  auto read = [&] {
    Reading r;
    doc.traces->Read([&](const TraceSet&) {
      const Trace& display = *doc.traces->display;
      r.binSize = display.binSize;
      double best = -1000;
      for (uint32_t i = 0; i < display.Bins(); ++i) {
        if (display.max[i] > best) best = display.max[i], r.peakBin = static_cast<int>(i);
      }
      std::FILE* csv = std::tmpfile();
      EXPECT_TRUE(ExportTraceCSV(display, AnalysisMode::Swept, csv));
      std::rewind(csv);
      char line[200];
      for (int row = 0; row <= r.peakBin + 1 && std::fgets(line, sizeof line, csv); ++row) {
        if (row == r.peakBin + 1) r.peakMHz = std::atof(line);
      }
      std::fclose(csv);
      r.marker = doc.markers.Snapshot()[0];
      const MeasuredTrace measured{display.Bins(), display.binSize};
      r.readout = MarkerReadout(0, r.marker, measured, display.settings->Snapshot(), AnalysisMode::Swept, 0);
    });
    return r;
  };
  // The tone as the read-out words it.
  char toneText[40];
  std::snprintf(toneText, sizeof toneText, "Mkr1: %.7f GHz ", scenario.tone / 1e9);

  QTest::mouseClick(Panel().Button(1014), Qt::LeftButton);  // Full Span
  const double fullSpan = doc.settings->Snapshot().Span;
  ASSERT_NO_FATAL_FAILURE(freshSweeps([&](const SweepValues& v) { return v.Span == fullSpan; }));
  QTest::mouseClick(Panel().Button(1011), Qt::LeftButton);  // Peak Search
  const Reading full = read();
  EXPECT_EQ(full.marker.bin, full.peakBin) << full.readout;
  EXPECT_NEAR(full.marker.amplitude, -30, 0.5);
  EXPECT_EQ(full.readout.substr(0, 20), toneText);

  if (scenario.realTime) {
    emit Frame().MenuNamed("Spectrum Analysis")->aboutToShow();
    QAction* realTime = Frame().CommandAction(32921);  // Real-Time Analysis
    ASSERT_NE(realTime, nullptr);
    ASSERT_TRUE(realTime->isEnabled());
    realTime->trigger();
    ASSERT_EQ(doc.analysisMode, AnalysisMode::RealTime);
  }
  Enter(1003, scenario.centreKeys, "GHz");
  Enter(1012, "20", "MHz");
  ASSERT_NO_FATAL_FAILURE(
      freshSweeps([&](const SweepValues& v) { return v.Center == scenario.centre && v.Span == 20e6; }));
  const Reading zoomed = read();
  EXPECT_TRUE(zoomed.marker.valid);
  EXPECT_EQ(zoomed.marker.bin, zoomed.peakBin) << zoomed.readout;
  EXPECT_NEAR(zoomed.marker.amplitude, -30, 0.5) << zoomed.readout;
  EXPECT_NEAR(zoomed.marker.frequency / 1e6, zoomed.peakMHz, 1e-6);
  // Real-time points keep to a grid of their own, which need not hold the tone's frequency.
  if (!scenario.realTime) {
    EXPECT_EQ(zoomed.readout.substr(0, 20), toneText);
  }

  QTest::mouseClick(Panel().Button(1026), Qt::LeftButton);  // To Center Freq
  const double centred = doc.settings->Snapshot().Center;
  EXPECT_NEAR(centred, zoomed.peakMHz * 1e6, 1);
  ASSERT_NO_FATAL_FAILURE(freshSweeps([&](const SweepValues& v) { return v.Center == centred; }));
  const Reading recentred = read();
  EXPECT_EQ(recentred.marker.bin, recentred.peakBin) << recentred.readout;
  EXPECT_NEAR(recentred.marker.amplitude, -30, 0.5) << recentred.readout;
  QTest::mouseClick(Panel().Button(1026), Qt::LeftButton);  // To Center Freq again
  if (scenario.realTime) {
    // Real-time points lie around the one nearest the centre, on a grid that moves with the centre: the
    // new grid may lack the point centred on, and the marker then takes the nearest one there.
    EXPECT_LE(std::fabs(doc.settings->Snapshot().Center - centred), recentred.binSize / 2);
  } else {
    EXPECT_EQ(doc.settings->Snapshot().Center, centred) << "a second To Center Freq moved the centre";
  }
  EXPECT_FALSE(QFile::exists(log)) << "a message box was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MarkerZoomProgramTest,
    ::testing::Values(ZoomScenario{"qm40", "cw 1GHz -30dBm\ncw 2.4GHz -40dBm\n", 1e9, "1", 1e9, false},
                      // Off the real-time tuning grid, where the first point lies off Start.
                      ZoomScenario{"qm40", "cw 1GHz -40dBm\ncw 2.4GHz -30dBm\n", 2.4e9, "2.4013", 2.4013e9,
                                   true},
                      ZoomScenario{"qm90", "cw 1GHz -30dBm\ncw 2.4GHz -40dBm\n", 1e9, "1", 1e9, false}),
    [](const ::testing::TestParamInfo<ZoomScenario>& info) {
      return std::string(info.param.model) + (info.param.realTime ? "RealTime" : "Swept");
    });

}  // namespace
