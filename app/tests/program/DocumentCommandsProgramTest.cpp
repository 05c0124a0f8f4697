// The document's menu and toolbar commands in the live program on the simulated analyzer: every entry
// where the menus put it with its caption, prompt and tooltip; presets by their keys; a recording made
// with the toolbar that plays back; the analysis-mode entries switching the live display.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <functional>

#include "SimulatedProgram.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/document/DocumentHandlers.h"
#include "model/files/SessionFile.h"
#include "model/files/UserFolders.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"

namespace {

// Upper bound in milliseconds for any wait on the device, the sweeps or the toolbar state.
constexpr int kGenerousMs = 120000;
using C = CommandId;

class DocumentCommandsProgramTest : public SimulatedProgramTest {
 protected:
  // Setup starts the simulator with one 1 GHz, -30 dBm tone; a failed scene stops SetUp before
  // StartProgram runs.
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator();
    ASSERT_NO_FATAL_FAILURE(UseScene(ScratchHome() + "/commands-scene.txt", "cw 1GHz -30dBm\n",
                                     ScratchHome() + "/commands-program.log"));
    StartProgram();
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  // Actions are found under the frame by object name, which is their command id in decimal.
  QAction& Action(int id) { return Child<QAction>(Frame(), QString::number(id)); }

  // True once a trace whose settings and geometry satisfy `done` has been shown, after `sweeps` more.
  template <class F>
  bool WaitForShown(F&& done, int sweeps = 1) {
    // first stays -1 until `done` first holds, and is kept across polls; for example, if it first
    // holds at sweep 10 with sweeps = 2, the wait ends at sweep 12.
    int first = -1;
    return QTest::qWaitFor(
        [&] {
          // The display trace is inspected only inside the traces' read lock, so its settings and
          // sweep number come from the same moment.
          return Doc().traces->Read([&](const TraceSet&) {
            const Trace& d = *Doc().traces->display;
            if (!done(d.settings->Snapshot(), d)) return false;
            if (first < 0) first = d.sweepNumber;
            return d.sweepNumber >= first + sweeps;
          });
        },
        kGenerousMs);
  }
  // The menu path of an action: "Presets/Load" for Preset 1 of the load submenu.
  QStringList PathsOf(QAction* action) {
    QStringList paths;
    // std::function is used so that the lambda can call itself for submenus.
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* menu, const QString& path) {
      for (QAction* a : menu->actions()) {
        if (a->menu()) {
          // Paths are built from the raw menu texts, ampersands included, such as "&File/Export".
          walk(a->menu(), path + "/" + a->text());
        } else if (a == action) {
          // Every place the action appears is collected, so an action placed twice gives two
          // paths.
          paths << path;
        }
      }
    };
    for (QAction* top : Frame().menuBar()->actions()) {
      if (top->menu()) walk(top->menu(), top->text());
    }
    // The session toolbar counts as one more place, named "toolbar".
    if (Frame().SessionToolBar()->actions().contains(action)) paths << "toolbar";
    return paths;
  }
};

TEST_F(DocumentCommandsProgramTest, EveryEntrySitsInItsMenuWithItsCaptionPromptAndTooltip) {
  struct Entry {
    int id;
    const char* where;
    const char* caption;
    // Prompt and tooltip default to empty; an empty tooltip is not checked (see the loop), but an
    // empty prompt must match exactly.
    const char* prompt = "";
    const char* tip = "";
  };
  const Entry entries[] = {
      {C::FileNew, "&File", "&New"},
      {C::FileRecall, "&File", "Recall..."},
      {C::FileRecord, "&File", "Save..."},
      {C::ConnectDevice, "&File", "Connect Device"},
      {C::DisconnectDevice, "&File", "Disconnect Device"},
      {C::ExportTraceCSV, "&File/Export", "Trace CSV File"},
      {C::ImportLimitLine, "&File/Import", "Limit Line Table (dBm)"},
      {C::ImportPathLoss, "&File/Import", "Path Loss Table (dBm)"},
      {C::RecentFile, "&File", "Recent File"},
      {C::ColorsDefault, "&View/Colors", "Kelvory Default"},
      {C::ColorsPrinterFriendly, "&View/Colors", "Printer Friendly"},
      {C::ColorsCustom, "&View/Colors", "Custom"},
      {C::ColorsSaveDefault, "&View/Colors", "Save Current As Default"},
      {C::WindowNuttall, "Preferences/Window Type", "Nutall"},
      {C::WindowFlatTop, "Preferences/Window Type", "Flat Top"},
      {C::AutoCal, "Preferences/Calibration", "Auto",
       "Automatic calibration reconfigures the device automatically when significant temperature changes are "
       "detected."},
      {C::PresetSave1, "Presets/Save As", "Preset 1"},
      {C::PresetSave8, "Presets/Save As", "Preset 8"},
      {C::PresetFactoryDefault, "Presets/Load", "Factory Default"},
      {C::PresetLoad1, "Presets/Load", "Preset 1"},
      {C::PresetLoad3, "Presets/Load", "Preset 3"},
      {C::PresetLoad8, "Presets/Load", "Preset 8"},
      {C::RefLevelOffset, "Settings", "Ref Level Offset"},
      {C::SweepDelay, "Settings", "Sweep Delay", "Artificially delay the sweeps for visibility reasons."},
      {C::RealTimeInterval, "Settings", "Real-Time Update Interval"},
      {C::ZeroSpanSettings, "Settings", "Zero-Span Analysis"},
      {C::TimeGateSettings, "Settings", "Time-Gate Analysis"},
      {C::RFBypass, "Settings", "RF Bypass"},
      {C::TimeBaseInternal, "Settings/Time-Base Reference", "Internal"},
      {C::TimeBaseExtSinWave, "Settings/Time-Base Reference", "Ext Sin Wave"},
      {C::TimeBaseExtCmosTtl, "Settings/Time-Base Reference", "Ext CMOS-TTL"},
      {C::ModeIdle, "Spectrum Analysis", "Idle"},
      {C::ModeSwept, "Spectrum Analysis", "Swept Analysis"},
      {C::ModeRealTime, "Spectrum Analysis", "Real-Time Analysis"},
      {C::ModeZeroSpan, "Spectrum Analysis", "Zero-Span"},
      {C::ModeTimeGate, "Spectrum Analysis", "Time-Gate Analysis"},
      {C::CopyTraceB, "Trace/Copy Main Trace To", "Trace B"},
      {C::CopyTraceC, "Trace/Copy Main Trace To", "Trace C"},
      {C::ShowTraceB, "Trace/Show", "Trace B"},
      {C::ShowTraceC, "Trace/Show", "Trace C"},
      {C::DisableLimitLines, "Trace/Disable", "Limit Lines"},
      {C::DisablePathLoss, "Trace/Disable", "Path Loss"},
      {C::SignalTracking, "Trace", "Signal Tracking"},
      {C::ChannelPower, "Utilities", "Channel Power"},
      {C::AudioPlayer, "Utilities", "Audio Player"},
      {C::Record, "toolbar", "Record", "Begin recording a session up to 1GB of data", "Record"},
      {C::StopRecording, "toolbar", "Stop Recording", "Stop recording", "Stop Recording"},
      {C::PlaybackPlay, "toolbar", "Play/Continue",
       "Begin playing a stored session, or continue a paused one", "Play/Continue"},
      {C::StopPlayback, "toolbar", "Stop Playback", "Stop a session playback", "Stop Playback"},
      {C::PlaybackPause, "toolbar", "Pause", "Pause a playback", "Pause"},
      {C::PlaybackRewind, "toolbar", "Rewind", "Rewind the current session back to the beginning", "Rewind"},
      {C::PlaybackPrev, "toolbar", "Prev", "Show the previous trace in playback mode", "Prev"},
      {C::PlaybackNext, "toolbar", "Next", "Show the next trace in playback mode", "Next"},
      {C::PlaybackDelay, "toolbar", "Delay", "Set the delay(ms) between traces in playback mode", "Delay"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.caption);
    QAction* action = &Action(e.id);
    // Comparing against a one-element list checks both the location and that the entry appears
    // nowhere else.
    EXPECT_EQ(PathsOf(action), QStringList({e.where})) << e.id;
    EXPECT_EQ(action->text(), e.caption) << e.id;
    EXPECT_EQ(action->statusTip(), e.prompt) << e.id;
    if (*e.tip) {
      EXPECT_EQ(action->toolTip(), e.tip) << e.id;
    }
  }
  // Every document command has its action.
  for (int id : DocumentHandlers::Ids()) EXPECT_NO_THROW(Action(id)) << id;

  // The framework's document-file and edit entries are greyed for good, whatever the device does: the
  // program keeps no document file and has nothing to undo, cut, copy or paste.
  WaitForDevice(kGenerousMs);
  // Enabled states are refreshed explicitly so the check does not depend on a pending update.
  Frame().UpdateCommands();
  for (int id : {C::FileNew, C::FileOpen, C::FileSave, C::FileSaveAs, C::RecentFile, C::EditUndo, C::EditCut,
                 C::EditCopy, C::EditPaste}) {
    EXPECT_FALSE(Action(id).isEnabled()) << id;
  }
  // Hovering a menu entry shows its prompt in the status bar.
  QStatusTipEvent tip(Action(C::SweepDelay).statusTip());
  QApplication::sendEvent(&Frame(), &tip);
  EXPECT_TRUE(Frame().statusBar()->currentMessage().startsWith("Artificially delay"));
}

TEST_F(DocumentCommandsProgramTest, CtrlDigitLoadsItsPreset) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  // Preset 3 is saved at 1.5 GHz and the centre is then moved, so that loading the preset shows up
  // as a change.
  Doc().settings->SetCenter(1.5e9);
  Action(C::PresetSave3).trigger();
  Doc().settings->SetCenter(2.5e9);
  ASSERT_EQ(Doc().settings->Snapshot().Center, 2.5e9);

  EXPECT_EQ(Action(C::PresetLoad3).shortcut(), QKeySequence(Qt::CTRL | Qt::Key_3));
  Frame().activateWindow();
  // The shortcut only reaches the frame when it is the active window, so a desktop that refuses
  // activation skips the test.
  if (!QTest::qWaitForWindowActive(&Frame())) GTEST_SKIP() << "the frame never became the active window";
  QTest::keyClick(&Frame(), Qt::Key_3, Qt::ControlModifier);
  // Loading the preset sets the centre at once; the matching trace is only shown by a later sweep.
  EXPECT_EQ(Doc().settings->Snapshot().Center, 1.5e9);
  EXPECT_TRUE(WaitForShown([](const SweepValues& v, const Trace&) { return v.Center == 1.5e9; }));
}

TEST_F(DocumentCommandsProgramTest, RecordThenStopLeavesAPlayableFile) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  ASSERT_TRUE(WaitForShown([](const SweepValues& v, const Trace&) { return v.deviceType == qmDeviceQM40; }));
  const QDir docs(QString::fromStdString(GetDocumentsFolder()));
  // The existing session files are listed first, so the new recording can be found by difference.
  const QStringList before = docs.entryList({"*.q4p"}, QDir::Files);

  QAction* record = &Action(C::Record);
  QAction* stop = &Action(C::StopRecording);
  QAction* play = &Action(C::PlaybackPlay);
  // Enabled states are refreshed before the first check, since the toolbar might not yet reflect
  // the opened device.
  Frame().UpdateCommands();
  ASSERT_TRUE(record->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  record->trigger();
  ASSERT_TRUE(Doc().recording);
  // The toolbar follows: recording greys Record and Play and offers Stop Recording.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stop->isEnabled() && !record->isEnabled() && !play->isEnabled(); },
                              kGenerousMs));
  // Three further sweeps are waited for while recording, so that the file holds several traces.
  ASSERT_TRUE(WaitForShown([](const SweepValues&, const Trace&) { return true; }, 3));
  stop->trigger();
  EXPECT_FALSE(Doc().recording);
  EXPECT_TRUE(QTest::qWaitFor([&] { return record->isEnabled() && play->isEnabled(); }, kGenerousMs));

  QStringList made = docs.entryList({"*.q4p"}, QDir::Files);
  for (const QString& name : before) made.removeAll(name);
  // Exactly one new file must exist, so a single recording must not leave several files behind.
  ASSERT_EQ(made.size(), 1);
  SessionFile file;
  SweepSettings settings;
  ASSERT_TRUE(file.OpenForPlayback(docs.filePath(made[0]).toStdString(), settings));
  Trace trace(1);
  int records = 0;
  while (file.ReadRecord(trace)) ++records;
  EXPECT_GE(records, 2);
  EXPECT_GT(trace.length, 0u);
  file.ClosePlayback();
}

TEST_F(DocumentCommandsProgramTest, ModeEntriesSwitchTheLiveDisplay) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  auto checked = [&](int id) {
    // aboutToShow is emitted first because the entries' check marks are shown as refreshed when
    // the menu opens.
    emit Frame().MenuNamed("Spectrum Analysis")->aboutToShow();
    return Action(id).isChecked();
  };
  EXPECT_TRUE(checked(C::ModeSwept));

  Action(C::ModeRealTime).trigger();
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::RealTime);
  EXPECT_TRUE(checked(C::ModeRealTime));
  EXPECT_FALSE(checked(C::ModeSwept));
  // In real-time mode RF Bypass is offered and Signal Tracking is greyed.
  EXPECT_TRUE(Action(C::RFBypass).isEnabled());
  EXPECT_FALSE(Action(C::SignalTracking).isEnabled());
  EXPECT_TRUE(WaitForShown(
      [](const SweepValues& v, const Trace& t) { return v.Span <= kMaxRealTimeSpan && t.binSize >= 1; }, 2));

  Action(C::ModeZeroSpan).trigger();
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::ZeroSpan);
  EXPECT_TRUE(checked(C::ModeZeroSpan));
  // Zero span shows time: its bins are fractions of a second.
  EXPECT_TRUE(
      WaitForShown([](const SweepValues&, const Trace& t) { return t.binSize > 0 && t.binSize < 1; }, 2));

  Action(C::ModeIdle).trigger();
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::Idle);
  // Idle stops acquisition altogether, not just the display.
  EXPECT_FALSE(Doc().AcquisitionRunning());
  EXPECT_TRUE(checked(C::ModeIdle));

  Action(C::ModeSwept).trigger();
  EXPECT_EQ(Doc().analysisMode, AnalysisMode::Swept);
  EXPECT_TRUE(WaitForShown([](const SweepValues&, const Trace& t) { return t.binSize >= 1; }, 2));
  EXPECT_TRUE(checked(C::ModeSwept));

  // A mode change that comes from elsewhere (a preset, the acquisition thread) reaches the entries
  // without a menu being opened.
  Doc().SetAnalysisMode(AnalysisMode::RealTime);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Action(C::ModeRealTime).isChecked() && Action(C::RFBypass).isEnabled(); }, kGenerousMs));
  // Returning to swept mode lets the disconnect below start from the normal state.
  Action(C::ModeSwept).trigger();

  // Disconnecting greys the mode entries and offers Connect, which opens the device again.
  Action(C::DisconnectDevice).trigger();
  // Disconnect closes the session at once, and the mode entries are greyed straight after the
  // trigger.
  EXPECT_FALSE(Doc().session.isOpen);
  EXPECT_FALSE(Action(C::ModeSwept).isEnabled());
  EXPECT_TRUE(Action(C::ConnectDevice).isEnabled());
  Action(C::ConnectDevice).trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Doc().session.isOpen.load(); }, kGenerousMs));
  // After reconnecting, two fresh swept traces must be shown, which proves acquisition has
  // resumed.
  EXPECT_TRUE(WaitForShown([](const SweepValues&, const Trace& t) { return t.binSize >= 1; }, 2));
}

}  // namespace
