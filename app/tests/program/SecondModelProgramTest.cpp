// The program on the second model: the real library against a simulated QM90 with one tone above the
// first model's range. The program must take that model's range, presets and modes, and draw the tone
// where it is.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "SimulatedProgram.h"
#include "ViewBitmap.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/files/PresetFile.h"
#include "model/files/UserFolders.h"
#include "model/units/AmplitudeUnit.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/panel/CControl.h"
#include "ui/view/QMView.h"
#include "ui/widgets/CDKVButton.h"

namespace {

constexpr int kGenerousMs = 120000;
constexpr double kTone = 9.87e9;  // above 6.5 GHz: only the second model reaches it
constexpr double kToneLevel = -30;

class SecondModelProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    log = ScratchHome() + "/qm90-program.log";
    QFile::remove(log);
    UseSimulator("qm90");
    UseScene(ScratchHome() + "/qm90-scene.txt", "cw 9.87GHz -30dBm\n", log);
  }

  CMainFrame& Frame() { return *app->MainFrame(); }

  // Waits until a sweep whose settings satisfy `done` has been shown and another one after it, so that
  // the view has drawn it; answers those settings.
  template <class F>
  SweepValues WaitForShown(F&& done) {
    SweepValues shown;
    int number = -1;
    const bool came = QTest::qWaitFor(
        [&] {
          return Doc().traces->Read([&](const TraceSet&) {
            shown = Doc().traces->display->settings->Snapshot();
            if (!done(shown)) return false;
            if (number < 0) number = Doc().traces->display->sweepNumber;
            return Doc().traces->display->sweepNumber >= number + 2;
          });
        },
        kGenerousMs);
    EXPECT_TRUE(came) << "no such sweep shown (last status " << Doc().session.lastStatus << ", mode "
                      << Doc().analysisMode.load() << ")";
    return shown;
  }

  // The column and row of the highest point of the main trace in the view's picture.
  std::pair<int, int> HighestPoint(ViewLayout& layout, int& bottom) {
    const QString path = ScratchHome() + "/qm90-view.bmp";
    EXPECT_TRUE(SaveFreshBitmap(*view, path));
    ViewBitmap bmp;
    EXPECT_TRUE(bmp.Load(path));
    layout = view->Layout();
    bottom = bmp.height - layout.bottomMargin;
    // A one-column spike between two pixel columns is drawn smoothed at part of its colour.
    return bmp.HighestOf(Doc().colors[ColorSlot::MainTrace], layout.leftMargin + 1,
                         layout.leftMargin + layout.graphWidth - 1, layout.topMargin, bottom, 64);
  }

  // The tone must stand in its column, `fraction` of the way across, at its level under the -20 dBm
  // reference (one division of ten down). The columns of a trace of more points than pixels are
  // counted in single precision, so far to the right they may stand a few pixels off.
  void ExpectToneAt(double fraction) {
    ViewLayout layout;
    int bottom = 0;
    const auto [x, y] = HighestPoint(layout, bottom);
    EXPECT_NEAR(x, layout.leftMargin + fraction * layout.graphWidth, 4.0);
    EXPECT_NEAR(y, bottom - 0.9 * layout.graphHeight, 0.03 * layout.graphHeight);
  }

  // The display trace peaks at the tone, within one point, at its level.
  void ExpectToneInTrace() {
    Doc().traces->Read([&](const TraceSet&) {
      const Trace& trace = *Doc().traces->display;
      ASSERT_GT(trace.length, 0u);
      const auto peak = std::max_element(trace.max.begin(), trace.max.begin() + trace.length);
      const double start = trace.settings->Start + trace.startOffset;
      const double frequency = start + static_cast<double>(peak - trace.max.begin()) * trace.binSize;
      EXPECT_LE(std::fabs(frequency - kTone), trace.binSize);
      EXPECT_NEAR(*peak, kToneLevel, 1.0);
    });
  }

  QString log;
};

TEST_F(SecondModelProgramTest, TakesTheModelsRangePresetsAndModes) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  EXPECT_EQ(doc.session.deviceType, qmDeviceQM90);

  // The model's defaults: 11 MHz to 11.9 GHz, with the tone in the right-hand part of the picture.
  SweepValues shown = WaitForShown([](const SweepValues& v) { return v.deviceType == qmDeviceQM90; });
  EXPECT_DOUBLE_EQ(shown.Stop, 11.9e9);
  EXPECT_DOUBLE_EQ(shown.Span, 11889000000.0);
  const double defaultColumn = (kTone - shown.Start) / (shown.Stop - shown.Start);
  EXPECT_GT(defaultColumn, 0.8);
  ExpectToneAt(defaultColumn);

  // Full Span reaches the model's top.
  CControl* panel = CControl::FromPane(Frame().Panel());
  ASSERT_NE(panel, nullptr);
  QTest::mouseClick(panel->Button(1014), Qt::LeftButton);
  shown = WaitForShown([](const SweepValues& v) { return v.Stop == 12.4e9; });
  EXPECT_DOUBLE_EQ(shown.Start, 9000);
  ExpectToneInTrace();
  ExpectToneAt((kTone - 9000) / (12.4e9 - 9000));

  // Its presets are its own.
  ASSERT_TRUE(doc.SavePreset(1));
  const QString folder = QString::fromStdString(GetLocalAppDataFolder());
  EXPECT_TRUE(QFileInfo::exists(folder + "/qm90_preset1.ini"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/qm40_preset1.ini"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/preset1.ini"));

  // Real time around the tone (each mode's sweeps are told apart by their span).
  doc.SetAnalysisMode(AnalysisMode::RealTime);
  ASSERT_EQ(Doc().analysisMode, AnalysisMode::RealTime);
  doc.settings->SetCenter(kTone);
  doc.settings->SetSpan(10e6);
  WaitForShown([](const SweepValues& v) { return v.Center == kTone && v.Span == 10e6; });
  ExpectToneInTrace();  // drawn as persistence in real time, not as the main trace

  // Zero span on the tone: its level over the whole time axis.
  doc.SetAnalysisMode(AnalysisMode::ZeroSpan);
  ASSERT_EQ(Doc().analysisMode, AnalysisMode::ZeroSpan);
  WaitForShown([](const SweepValues& v) { return v.Center == kTone && v.Span == 20e6; });
  {
    doc.traces->Read([&](const TraceSet&) {
      const Trace& trace = *doc.traces->display;
      ASSERT_GT(trace.length, 0u);
      const auto [low, high] = std::minmax_element(trace.max.begin(), trace.max.begin() + trace.length);
      EXPECT_NEAR(*low, kToneLevel, 1.0);
      EXPECT_NEAR(*high, kToneLevel, 1.0);
    });
  }

  // The model has no time gate and no audio: the menus grey them, and reached anyway (a preset, say) the
  // program tells why and goes on measuring.
  Frame().UpdateCommands();
  for (int id : {CommandId::ModeTimeGate, CommandId::TimeGateSettings, CommandId::AudioPlayer})
    EXPECT_FALSE(Frame().CommandAction(id)->isEnabled()) << id;
  EXPECT_TRUE(Frame().CommandAction(CommandId::ModeZeroSpan)->isEnabled());
  doc.SetAnalysisMode(AnalysisMode::TimeGate);
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::ZeroSpan);
  bool playerShown = false;
  QTimer guard;  // a player that opens anyway is closed again, so the test ends either way
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      playerShown = true;
      dialog->reject();
    }
  });
  guard.start(50);
  doc.OnAudioPlayer();
  guard.stop();
  EXPECT_FALSE(playerShown);
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::ZeroSpan);

  doc.settings->SetSpan(40e6);
  doc.SetAnalysisMode(AnalysisMode::Swept);
  WaitForShown([](const SweepValues& v) { return v.Center == kTone && v.Span == 40e6; });
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::Swept);
  ExpectToneAt(0.5);

  QFile messages(log);
  ASSERT_TRUE(messages.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(messages.readAll()),
            "Warning: Time-Gate Analysis is not available on the QM90.\n"
            "Warning: The Audio Player is not available on the QM90.\n");
}

// Preset 1 saved on the first model in time-gate analysis and copied to the second model's name: Ctrl+1
// says why it cannot be taken and takes nothing, so the settings, what the device measures and what is
// shown stay together, also after the next change of a setting.
TEST_F(SecondModelProgramTest, APresetInTimeGateIsRefusedWhole) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  const SweepValues before = WaitForShown(
      [](const SweepValues& v) { return v.deviceType == qmDeviceQM90 && v.Span == 11889000000.0; });
  PresetRecord preset;
  preset.mode = AnalysisMode::TimeGate;
  preset.values = before;
  preset.values.Center = 1e9;
  preset.values.Span = 10e6;
  preset.values.Start = preset.values.Center - preset.values.Span / 2;
  preset.values.Stop = preset.values.Center + preset.values.Span / 2;
  preset.values.RefLevel = 0;
  preset.autoRBW = !doc.settings->autoRBW;
  preset.audio.mode = qmDemodAM;
  ASSERT_NE(doc.audio.mode, qmDemodAM);
  ASSERT_TRUE(WritePresetFile(GetLocalAppDataFolder() + "/qm90_preset1.ini", preset));
  const bool autoRBW = doc.settings->autoRBW;

  // As the user presses it: to the window with the keyboard, the view of the active main window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
  Frame().activateWindow();
  Frame().View()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view; }, kGenerousMs));
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_1, Qt::ControlModifier);
  const QString warned = "Warning: Time-Gate Analysis is not available on the QM90.\n";
  auto logged = [&] {
    QFile messages(log);
    return messages.open(QIODevice::ReadOnly) ? QString::fromUtf8(messages.readAll()) : QString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return logged() == warned; }, kGenerousMs)) << logged().toStdString();

  const SweepValues now = doc.settings->Snapshot();
  EXPECT_EQ(now.Center, before.Center);
  EXPECT_EQ(now.Span, before.Span);
  EXPECT_EQ(now.RefLevel, before.RefLevel);
  EXPECT_EQ(doc.settings->autoRBW, autoRBW);
  EXPECT_NE(doc.audio.mode, qmDemodAM);
  EXPECT_EQ(doc.analysisMode, AnalysisMode::Swept);

  // The next change is measured and shown with the centre and span from before the key.
  doc.settings->SetRefLevel(-10, 0, AmplitudeUnit::dBm);
  const SweepValues shown = WaitForShown([](const SweepValues& v) { return v.RefLevel == -10; });
  EXPECT_EQ(shown.Center, before.Center);
  EXPECT_EQ(shown.Span, before.Span);
  ExpectToneInTrace();
  EXPECT_EQ(doc.analysisMode, AnalysisMode::Swept);
  EXPECT_EQ(logged(), warned);
}

}  // namespace
