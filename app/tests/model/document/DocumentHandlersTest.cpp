// The document's menu and toolbar commands on a fake device and a fake UI that answers the dialogs:
// what each entry stores, which entries are offered and checked in each state, and that the commands
// that rewrite trace arrays wait for the trace-set lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "DocumentTestSupport.h"
#include "SessionTestSupport.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/document/DocumentHandlers.h"
#include "model/files/UserFolders.h"
#include "model/view/ViewState.h"

namespace {

using namespace std::chrono_literals;
using C = CommandId;

class DocumentHandlersTest : public ScratchUserFolders {
 protected:
  // Order matters. The presenter is installed before the document exists. The device type is set
  // before SetDefaults, so the defaults are a QM40's. changed is cleared last, so each test sees
  // only its own edits.
  void SetUp() override {
    ScratchUserFolders::SetUp();
    SetMessagePresenter(&messages);
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    doc->SetView(&view);
    doc->settings->Edit([](SweepValues& v) { v.deviceType = qmDeviceQM40; });
    doc->settings->SetDefaults();
    doc->settings->changed = false;
    commands = std::make_unique<DocumentHandlers>(*doc);
  }
  void TearDown() override {
    // Teardown runs in reverse. The handlers are built on *doc and must go before it. The
    // presenter is removed before the MessageLog member it points to is destroyed.
    commands.reset();
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchUserFolders::TearDown();
  }

  // Fills the trace with `value` over `n` bins.
  static void Fill(Trace& trace, double value, uint32_t n = 8) {
    // min is one below max, so Fill(trace, -50) gives max -50 and min -51 in each of the first n
    // bins.
    trace.Resize(n);
    std::fill_n(trace.max.begin(), n, value);
    std::fill_n(trace.min.begin(), n, value - 1);
  }

  ColorSet Published() const {
    ColorSet colors{};
    std::uint64_t version = 0;
    // Takes the colour set the document last handed to the view; the version number is discarded.
    view.colorHandoff.Take(colors, version);
    return colors;
  }
  // Mode entries are left out of the check-mark test because the current mode's entry is always
  // checked.
  static bool ModeCommand(int id) {
    return id == C::ModeIdle || id == C::ModeSwept || id == C::ModeRealTime || id == C::ModeZeroSpan ||
           id == C::ModeTimeGate;
  }

  SweepingDevice device;
  CountingUi ui;
  sessiontest::MessageLog messages;
  ViewState view;
  std::unique_ptr<CQM40AppDoc> doc;
  std::unique_ptr<DocumentHandlers> commands;
};

// ---- value entries ----

TEST_F(DocumentHandlersTest, ValueEntriesStoreTheClampedTruncatedResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int id;
    double entered;
    double stored;  // as read back by `read`; NaN: unchanged
  };
  // Each entry reads its value back from where the command stores it: the two delays are document
  // fields, while the accumulation time is kept in the settings.
  const std::function<double()> playback = [&] { return doc->playbackDelay.load(); };
  const std::function<double()> sweep = [&] { return doc->sweepDelay.load(); };
  const std::function<double()> accum = [&] { return doc->settings->Snapshot().RTAccumTime; };
  struct Entry {
    int id;
    const char* title;
    std::function<double()> read;
  };
  const Entry entries[] = {{C::PlaybackDelay, "Playback Delay(ms)", playback},
                           {C::SweepDelay, "Sweep Delay (0-1000ms)", sweep},
                           {C::RealTimeInterval, "Real-Time Accum (1-100ms)", accum}};
  // Playback delay is clamped to 4..2000 and truncated, so 7.9 stores 7 and 3.9 stores the floor
  // of 4. Sweep delay is clamped to 0..1000 and truncated, so 250.9 stores 250. The accumulation
  // time is clamped to 0.05..100 without truncation, so 12.5 stays 12.5. Entries of ±1e20 land on
  // the bounds.
  const Case cases[] = {
      {C::PlaybackDelay, -5, 4},         {C::PlaybackDelay, 2500, 2000},  {C::PlaybackDelay, 7.9, 7},
      {C::PlaybackDelay, 1e20, 2000},    {C::PlaybackDelay, -1e20, 4},    {C::PlaybackDelay, nan, nan},
      {C::PlaybackDelay, 3.9, 4},        {C::SweepDelay, -1, 0},          {C::SweepDelay, 1000.7, 1000},
      {C::SweepDelay, 250.9, 250},       {C::SweepDelay, 1e20, 1000},     {C::SweepDelay, nan, nan},
      {C::RealTimeInterval, 0.01, 0.05}, {C::RealTimeInterval, 150, 100}, {C::RealTimeInterval, 12.5, 12.5},
      {C::RealTimeInterval, nan, nan},
  };
  for (const Case& c : cases) {
    const Entry& e =
        *std::find_if(std::begin(entries), std::end(entries), [&](auto& x) { return x.id == c.id; });
    SCOPED_TRACE(std::string(e.title) + " " + std::to_string(c.entered));
    const double before = e.read();
    // Cleared before each case so the check below sees only this command's effect on the device
    // settings.
    doc->settings->changed = false;
    ui.values.Answer({c.entered, 0});
    ASSERT_TRUE(commands->Run(c.id));
    ASSERT_FALSE(ui.values.asked.empty());
    EXPECT_EQ(ui.values.asked.back().title, e.title);
    EXPECT_EQ(ui.values.asked.back().kind, ValueKind::Plain);
    // The dialog opens on the stored value, which the previous case may have changed.
    EXPECT_EQ(ui.values.asked.back().initial, before);
    if (std::isnan(c.stored)) {
      EXPECT_EQ(e.read(), before);
    } else {
      EXPECT_DOUBLE_EQ(e.read(), c.stored);
    }
    // Only the accumulation time is a device setting.
    EXPECT_EQ(doc->settings->changed.load(), c.id == C::RealTimeInterval && !std::isnan(c.stored));
  }

  // Cancel keeps every value.
  const double delay = doc->playbackDelay, sweepDelay = doc->sweepDelay, rt = accum();
  // With Cancel queued, each command must leave its value as it was; Run's result is not checked.
  for (int id : {C::PlaybackDelay, C::SweepDelay, C::RealTimeInterval}) {
    ui.values.Cancel();
    commands->Run(id);
  }
  EXPECT_EQ(doc->playbackDelay, delay);
  EXPECT_EQ(doc->sweepDelay, sweepDelay);
  EXPECT_EQ(accum(), rt);
}

TEST_F(DocumentHandlersTest, ReferenceOffsetStartsAtZeroAndZeroSwitchesItOff) {
  ui.values.Answer({3.5, 0});
  commands->OnRefLevelOffset();
  // A non-zero entry stores the offset and switches it on.
  EXPECT_EQ(doc->traces->refOffset, 3.5);
  EXPECT_TRUE(doc->traces->refOffsetOn);
  ui.values.Answer({0, 0});
  commands->OnRefLevelOffset();
  EXPECT_EQ(doc->traces->refOffset, 0);
  EXPECT_FALSE(doc->traces->refOffsetOn);
  // Both prompts open at zero, even after 3.5 was stored.
  ASSERT_EQ(ui.values.asked.size(), 2u);
  for (const ValueAsk& ask : ui.values.asked) {
    EXPECT_EQ(ask.title, "Offset (dB)");
    EXPECT_EQ(ask.initial, 0);
  }
}

// ---- settings dialogs and switches ----

TEST_F(DocumentHandlersTest, ZeroSpanAndTimeGateDialogsStoreTheirFields) {
  doc->settings->Edit([](SweepValues& v) {
    v.GateLength = 0.002;
    v.GateTimeout = 0.03;
    v.GateDelay = 0.0005;
    v.MaxTriggerSweepTime = 64;
  });
  // The fields are seeded so the dialog's initial values can be checked; changed is cleared so
  // only the dialog's own writes count.
  doc->settings->changed = false;

  // Outside zero span the fields are stored for later; the running loop is not disturbed.
  ui.zeroSpans.Answer({2, 1, 1e6, 100, 1});
  commands->OnZeroSpanSettings();
  ASSERT_EQ(ui.zeroSpans.asked.size(), 1u);
  EXPECT_EQ(ui.zeroSpans.asked[0].maxTriggerTime, 64);
  SweepValues s = doc->settings->Snapshot();
  // The answer fields map in order to TriggerType, ZeroSpanDemod, ZeroSpanTrigger,
  // MaxTriggerSweepTime and TriggerEdge.
  EXPECT_EQ(s.TriggerType, 2);
  EXPECT_EQ(s.ZeroSpanDemod, 1);
  EXPECT_EQ(s.ZeroSpanTrigger, 1e6);
  EXPECT_EQ(s.MaxTriggerSweepTime, 100);
  EXPECT_EQ(s.TriggerEdge, 1);
  EXPECT_FALSE(doc->settings->changed);
  doc->analysisMode = AnalysisMode::ZeroSpan;
  ui.zeroSpans.Answer({1, 0, -40, 10, 0});
  commands->OnZeroSpanSettings();
  EXPECT_EQ(doc->settings->Snapshot().ZeroSpanTrigger, -40);
  // In zero span the same dialog also marks the settings changed.
  EXPECT_TRUE(doc->settings->changed);
  ui.zeroSpans.Cancel();
  commands->OnZeroSpanSettings();
  // Cancel keeps the last answer.
  EXPECT_EQ(doc->settings->Snapshot().ZeroSpanTrigger, -40);

  // The gate dialog works in milliseconds; the settings keep seconds.
  ui.timeGates.Answer({4, 50, 1, 1});
  commands->OnTimeGateSettings();
  ASSERT_EQ(ui.timeGates.asked.size(), 1u);
  // The stored values open in milliseconds: 0.002 as 2, 0.03 as 30 and 0.0005 as 0.5. The answer
  // {4, 50, 1, 1} comes back as 0.004, 0.05 and 0.001 seconds, with edge 1.
  EXPECT_DOUBLE_EQ(ui.timeGates.asked[0].gateLength, 2);
  EXPECT_DOUBLE_EQ(ui.timeGates.asked[0].captureLength, 30);
  EXPECT_DOUBLE_EQ(ui.timeGates.asked[0].gateDelay, 0.5);
  s = doc->settings->Snapshot();
  EXPECT_DOUBLE_EQ(s.GateLength, 0.004);
  EXPECT_DOUBLE_EQ(s.GateTimeout, 0.05);
  EXPECT_DOUBLE_EQ(s.GateDelay, 0.001);
  EXPECT_EQ(s.GateEdgeType, 1);
}

TEST_F(DocumentHandlersTest, TimeBaseAndSwitchesFlipTheirState) {
  // Each time-base entry writes its own PortOneMask value (8, 12 or 0) and marks the settings
  // changed.
  for (const auto& [id, mask] : {std::pair{C::TimeBaseExtSinWave, 8}, std::pair{C::TimeBaseExtCmosTtl, 12},
                                 std::pair{C::TimeBaseInternal, 0}}) {
    doc->settings->changed = false;
    ASSERT_TRUE(commands->Run(id));
    EXPECT_EQ(doc->settings->Snapshot().PortOneMask, mask);
    EXPECT_TRUE(doc->settings->changed);
  }

  const bool autoCal = doc->session.autoCal;
  commands->OnAutoCal();
  // AutoCal toggles, so the test checks only that it changed from its starting value.
  EXPECT_NE(doc->session.autoCal, autoCal);
  commands->OnSignalTracking();
  EXPECT_TRUE(doc->traces->signalTracking);
  const int redraws = ui.redraws;
  commands->OnShowTraceB();
  commands->OnShowTraceC();
  EXPECT_TRUE(doc->traces->showB);
  EXPECT_TRUE(doc->traces->showC);
  // Each trace-visibility switch redraws exactly once.
  EXPECT_EQ(ui.redraws, redraws + 2);
  doc->traces->limitOn = true;
  doc->traces->pathLossOn = true;
  commands->OnDisableLimitLines();
  commands->OnDisablePathLoss();
  EXPECT_FALSE(doc->traces->limitOn);
  EXPECT_FALSE(doc->traces->pathLossOn);
}

TEST_F(DocumentHandlersTest, FactoryDefaultKeepsTheModeAndTheDevice) {
  doc->analysisMode = AnalysisMode::ZeroSpan;
  doc->settings->Edit([](SweepValues& v) {
    v.Center = 1.234e9;
    v.RTAccumTime = 5;
  });
  doc->settings->changed = false;
  commands->OnPresetFactoryDefault();
  const SweepValues s = doc->settings->Snapshot();
  EXPECT_EQ(s.deviceType, qmDeviceQM40);
  // The accumulation time returns to its default-constructed value and the stop frequency to 500
  // MHz below the QM40 maximum, while the device type and analysis mode are kept.
  EXPECT_EQ(s.RTAccumTime, SweepValues{}.RTAccumTime);
  EXPECT_EQ(s.Stop, FmaxOf(qmDeviceQM40) - 500e6);
  EXPECT_TRUE(doc->settings->changed);
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::ZeroSpan);
  EXPECT_FALSE(doc->AcquisitionRunning());
}

TEST_F(DocumentHandlersTest, ColoursTakeTheBuiltInSetsAndSaveTheCurrentOne) {
  commands->OnColorsPrinterFriendly();
  EXPECT_EQ(doc->colors.colors, kPrinterFriendlyColors);
  EXPECT_EQ(Published(), kPrinterFriendlyColors);
  // The printer-friendly set is saved, then the built-in set is shown without saving, so the file
  // still holds the earlier set.
  commands->OnColorsSaveDefault();
  commands->OnColorsDefault();
  EXPECT_EQ(doc->colors.colors, kBuiltInColors);
  EXPECT_EQ(Published(), kBuiltInColors);
  // The saved file gives the printer-friendly set to the next start.
  ColorScheme next(PathOf("cs.ini"));
  ReadColorScheme(next);
  EXPECT_EQ(next.colors, kPrinterFriendlyColors);
}

// A full disk: the scheme saved before stays whole, no temporary file is left, and the user is told.
TEST_F(DocumentHandlersTest, AColourSchemeSaveOnAFullDiskSaysSoAndKeepsTheSavedOne) {
  commands->OnColorsPrinterFriendly();
  commands->OnColorsSaveDefault();
  const std::string saved = ReadFile(PathOf("cs.ini"));
  ASSERT_FALSE(saved.empty());
  commands->OnColorsDefault();
  messages.Clear();
  {
    // The size limit lasts only for this block; ok() confirms it took effect, so the failure path
    // is really exercised.
    FileSizeLimit disk(16);
    ASSERT_TRUE(disk.ok());
    commands->OnColorsSaveDefault();
  }
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"Warning: The colors could not be written to the file"});
  EXPECT_EQ(ReadFile(PathOf("cs.ini")), saved);
  // A leftover name beginning "cs.ini." would be a partly written temporary copy left beside the
  // file.
  for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
    EXPECT_EQ(entry.path().filename().string().rfind("cs.ini.", 0), std::string::npos) << entry.path();

  messages.Clear();
  // With room again, the same save succeeds without a message and the file then holds the built-in
  // set.
  commands->OnColorsSaveDefault();
  EXPECT_TRUE(messages.Texts().empty());
  ColorScheme next(PathOf("cs.ini"));
  ReadColorScheme(next);
  EXPECT_EQ(next.colors, kBuiltInColors);
}

// ---- traces ----

TEST_F(DocumentHandlersTest, CopyTakesTheHoldTraceWhileMaxHoldIsOn) {
  TraceSet& t = *doc->traces;
  // Display and hold hold different levels, so the copied value shows which trace was the source.
  Fill(*t.display, -50);
  Fill(*t.hold, -20);
  struct Case {
    bool maxHold, minHold;
    double copied;
  };
  // Max hold alone decides the source: with it on, the hold trace (-20) is copied whatever min
  // hold is; with it off, the display (-50) is copied.
  for (const Case& c :
       {Case{true, false, -20}, Case{true, true, -20}, Case{false, true, -50}, Case{false, false, -50}}) {
    SCOPED_TRACE(std::to_string(c.maxHold) + std::to_string(c.minHold));
    t.maxHold = c.maxHold;
    t.minHold = c.minHold;
    // B and C are shrunk to two bins each round, so the copy must resize them to the source's
    // eight.
    Fill(*t.traceB, 0, 2);
    Fill(*t.traceC, 0, 2);
    t.showB = false;
    t.showC = false;
    commands->OnCopyTraceB();
    EXPECT_EQ(t.traceB->length, 8u);
    EXPECT_EQ(t.traceB->max[7], c.copied);
    EXPECT_TRUE(t.showB);
    // Copying to B shows B only; C stays hidden until it is copied as well.
    EXPECT_FALSE(t.showC);
    commands->OnCopyTraceC();
    EXPECT_EQ(t.traceC->max[7], c.copied);
    EXPECT_TRUE(t.showC);
  }
}

// While another thread holds the trace-set lock, the commands that rewrite trace arrays must not touch
// them: with the lock held here, neither may have finished however long it is given.
TEST_F(DocumentHandlersTest, TraceRewritesWaitForTheTraceSetLock) {
  TraceSet& t = *doc->traces;
  Fill(*t.display, -50);
  ui.channelPowers.Answer({1e6, 2e6});
  for (int id : {C::CopyTraceB, C::CopyTraceC, C::ChannelPower}) {
    SCOPED_TRACE(id);
    std::atomic<bool> done{false};
    std::thread command;
    // The callback runs with the trace set held, so a command started inside it must block. The
    // thread is joined only after Read returns, because joining inside would wait on a lock this
    // thread still holds.
    t.Read([&](const TraceSet&) {
      command = std::thread([&] {
        commands->Run(id);
        done = true;
      });
      // The command gets 50 ms to run ahead, yet it must not have finished or written the
      // channel-power width.
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(done);
      EXPECT_EQ(t.channelPower.width, 0);
    });
    command.join();
    EXPECT_TRUE(done);
  }
  // Once the lock is released all three commands have run: B and C were copied from the display,
  // and the width came from the queued answer.
  EXPECT_EQ(t.traceB->max[0], -50);
  EXPECT_EQ(t.traceC->max[0], -50);
  EXPECT_EQ(t.channelPower.width, 1e6);
}

TEST_F(DocumentHandlersTest, ChannelPowerSetsTheDetectorAndTogglesOff) {
  TraceSet& t = *doc->traces;
  doc->settings->Edit([](SweepValues& v) {
    // Starting from non-native RBW, min/max and VideoProcUnits 0 makes every detector field the
    // command sets visibly change.
    v.RBWType = qmNonNativeRbw;
    v.VideoDisplayMode = qmMinMax;
    v.VideoProcUnits = 0;
  });

  // Cancel: nothing changes.
  ui.channelPowers.Cancel();
  commands->OnChannelPower();
  EXPECT_FALSE(t.channelPowerOn);
  EXPECT_EQ(doc->settings->Snapshot().RBWType, qmNonNativeRbw);

  ui.channelPowers.Answer({1e6, 2e6});
  commands->OnChannelPower();
  SweepValues s = doc->settings->Snapshot();
  EXPECT_TRUE(t.channelPowerOn);
  EXPECT_EQ(t.channelPower.width, 1e6);
  EXPECT_EQ(t.channelPower.spacing, 2e6);
  // Turning channel power on needs native RBW, average detection and VideoProcUnits 2; it also
  // marks the settings changed and refreshes once.
  EXPECT_EQ(s.RBWType, qmNativeRbw);
  EXPECT_EQ(s.VideoDisplayMode, qmAverage);
  EXPECT_EQ(s.VideoProcUnits, 2);
  EXPECT_TRUE(doc->settings->changed);
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_TRUE(commands->State(C::ChannelPower).checked);

  // On: the command switches it off without asking.
  commands->OnChannelPower();
  EXPECT_FALSE(t.channelPowerOn);
  // The ask count is still two, the cancelled ask and the answered one, so switching off opened no
  // dialog.
  EXPECT_EQ(ui.channelPowers.asked.size(), 2u);

  // A width that cannot be measured leaves it off, with the detector already changed.
  doc->settings->Edit([](SweepValues& v) { v.VideoDisplayMode = qmMinMax; });
  // A zero width fails the measurement only after the detector was already switched to average.
  ui.channelPowers.Answer({0, 2e6});
  commands->OnChannelPower();
  EXPECT_FALSE(t.channelPowerOn);
  s = doc->settings->Snapshot();
  EXPECT_EQ(s.VideoDisplayMode, qmAverage);
  EXPECT_EQ(s.RBWType, qmNativeRbw);  // not toggled back
}

// ---- sessions ----

TEST_F(DocumentHandlersTest, RecordOnlyInSweptAndRealTime) {
  const std::string docs = GetDocumentsFolder();
  // Counts entries in the documents folder, treating a missing folder as empty.
  auto files = [&] {
    int n = 0;
    if (std::filesystem::is_directory(docs))
      for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(docs)) ++n;
    return n;
  };
  // In these modes Record is refused and no session file is created.
  for (int mode :
       {AnalysisMode::Idle, AnalysisMode::ZeroSpan, AnalysisMode::TimeGate, AnalysisMode::Playback}) {
    doc->analysisMode = mode;
    commands->OnRecord();
    EXPECT_FALSE(doc->recording) << mode;
  }
  EXPECT_EQ(files(), 0);

  for (int mode : {AnalysisMode::Swept, AnalysisMode::RealTime}) {
    doc->analysisMode = mode;
    // Recording starts with no file dialog, as the empty ask list at the end confirms.
    ASSERT_TRUE(commands->Run(C::FileRecord));
    EXPECT_TRUE(doc->recording) << mode;
    // Recording: Record is refused, Play is grey, Recall stays offered (and refuses to play).
    EXPECT_FALSE(commands->Run(C::Record));
    EXPECT_FALSE(commands->State(C::PlaybackPlay).enabled);
    EXPECT_TRUE(commands->State(C::FileRecall).enabled);
    ASSERT_TRUE(commands->Run(C::StopRecording));
    EXPECT_FALSE(doc->recording);
  }
  // One file was created for each of the two recorded modes.
  EXPECT_EQ(files(), 2);
  EXPECT_TRUE(ui.files.asked.empty());
}

TEST_F(DocumentHandlersTest, StopPlaybackReturnsToTheModeItWasOpenedFrom) {
  ASSERT_TRUE(doc->session.Open());
  const std::string path = PathOf("session.q4p");
  // A session file built by the fixture is written where the recall dialog's answer will point.
  WriteFile(path, sessiontest::Fixture{}.Bytes());

  doc->analysisMode = AnalysisMode::RealTime;
  // Play with nothing loaded asks for a file; when cancelled, the mode stays and no acquisition
  // starts.
  ui.files.Cancel();
  commands->OnPlaybackPlay();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::RealTime);
  EXPECT_FALSE(doc->AcquisitionRunning());

  ui.files.Answer(path);
  commands->OnFileRecall();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Playback);
  EXPECT_EQ(doc->modeBeforePlayback, AnalysisMode::RealTime);
  ASSERT_EQ(ui.files.asked.size(), 2u);
  // asked[0] is the cancelled Play dialog and asked[1] is Recall's, which offers the q4p
  // extension.
  EXPECT_EQ(ui.files.asked[1].defaultExtension, "q4p");
  for (const auto& [id, command] : {std::pair{C::PlaybackPause, PlaybackCommand::Pause},
                                    std::pair{C::PlaybackNext, PlaybackCommand::Next},
                                    std::pair{C::PlaybackPrev, PlaybackCommand::Previous},
                                    std::pair{C::PlaybackRewind, PlaybackCommand::Rewind}}) {
    ASSERT_TRUE(commands->Run(id));
    EXPECT_EQ(doc->playbackCommand, command);
    // Reset between entries so each check sees the command its own entry set, not one left by the
    // entry before.
    doc->SetPlaybackCommand(PlaybackCommand::Pause);
  }
  // Play while playing continues; no file is asked for.
  ASSERT_TRUE(commands->Run(C::PlaybackPlay));
  EXPECT_EQ(doc->playbackCommand, PlaybackCommand::Play);
  EXPECT_EQ(ui.files.asked.size(), 2u);

  ASSERT_TRUE(commands->Run(C::StopPlayback));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::RealTime);
  // With the session open, returning to real time restarts acquisition, and Stop Playback is
  // greyed again.
  EXPECT_TRUE(doc->AcquisitionRunning());
  EXPECT_FALSE(commands->State(C::StopPlayback).enabled);
}

// ---- enable and check table ----

// The second model has no time gate and no audio: their entries are greyed while it is open, and when
// its modes are reached anyway the user is told why and what ran goes on.
TEST_F(DocumentHandlersTest, TheSecondModelGreysTimeGateAndAudioAndSaysWhyWhenReachedAnyway) {
  const int lacking[] = {C::ModeTimeGate, C::TimeGateSettings, C::AudioPlayer};
  // Marked open without opening a device, so the model type alone decides what is greyed.
  doc->session.isOpen = true;
  for (const int type : {qmDeviceQM40, qmDeviceQM90}) {
    doc->session.deviceType = type;
    for (const int id : lacking) EXPECT_EQ(commands->State(id).enabled, type == qmDeviceQM40) << id;
    EXPECT_TRUE(commands->State(C::ModeZeroSpan).enabled);
  }
  // The loop leaves the QM90 in place, so the greyed time-gate entry does not run.
  EXPECT_FALSE(commands->Run(C::ModeTimeGate));

  doc->analysisMode = AnalysisMode::Idle;
  // Calling the document directly bypasses the greyed entry; the mode change is refused and the
  // mode stays Idle.
  doc->SetAnalysisMode(AnalysisMode::TimeGate);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  const auto before = ui.Events().size();
  doc->OnAudioPlayer();
  EXPECT_EQ(ui.Events().size(), before);  // no player
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"Warning: Time-Gate Analysis is not available on the QM90.",
                                      "Warning: The Audio Player is not available on the QM90."}));

  // Closed, nothing is refused for a model that is not there.
  doc->session.isOpen = false;
  EXPECT_TRUE(commands->State(C::AudioPlayer).enabled);
}

TEST_F(DocumentHandlersTest, EachCommandIsOfferedAsItsStateAllows) {
  // The entries greyed in some state; every other document command is always offered.
  const std::set<int> conditional = {
      C::FileNew,        C::FileOpen,         C::FileSave,      C::FileSaveAs,    C::RecentFile,
      C::ConnectDevice,  C::DisconnectDevice, C::WindowNuttall, C::WindowFlatTop, C::RFBypass,
      C::ModeIdle,       C::ModeSwept,        C::ModeRealTime,  C::ModeZeroSpan,  C::ModeTimeGate,
      C::SignalTracking, C::Record,           C::StopRecording, C::PlaybackPlay,  C::StopPlayback,
      C::PlaybackPause,  C::PlaybackNext,     C::PlaybackPrev,  C::PlaybackRewind};
  // These entries are greyed in every row; the check inside the loop keeps any row from listing
  // them as enabled.
  const std::set<int> alwaysOff = {C::FileNew,    C::FileOpen,      C::FileSave,     C::FileSaveAs,
                                   C::RecentFile, C::WindowNuttall, C::WindowFlatTop};
  const std::set<int> modes = {C::ModeIdle, C::ModeSwept, C::ModeRealTime, C::ModeZeroSpan, C::ModeTimeGate};
  const std::set<int> playbackControls = {C::StopPlayback, C::PlaybackPause, C::PlaybackNext, C::PlaybackPrev,
                                          C::PlaybackRewind};
  struct Row {
    int mode;
    bool open;
    bool recording;
    std::set<int> enabled;  // of `conditional`
  };
  auto with = [](std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Mode entries need an open device. Recording swaps Record and Play for Stop Recording. Signal
  // Tracking is offered only in swept mode, RF Bypass only in real time and zero span, and the
  // playback controls only during playback.
  const Row rows[] = {
      {AnalysisMode::Idle, false, false, {C::ConnectDevice, C::Record, C::PlaybackPlay}},
      {AnalysisMode::Swept, false, false, {C::ConnectDevice, C::SignalTracking, C::Record, C::PlaybackPlay}},
      {AnalysisMode::Swept, true, false,
       with({C::DisconnectDevice, C::SignalTracking, C::Record, C::PlaybackPlay}, modes)},
      {AnalysisMode::Swept, true, true,
       with({C::DisconnectDevice, C::SignalTracking, C::StopRecording}, modes)},
      {AnalysisMode::RealTime, true, false,
       with({C::DisconnectDevice, C::RFBypass, C::Record, C::PlaybackPlay}, modes)},
      {AnalysisMode::RealTime, true, true, with({C::DisconnectDevice, C::RFBypass, C::StopRecording}, modes)},
      {AnalysisMode::ZeroSpan, true, false,
       with({C::DisconnectDevice, C::RFBypass, C::Record, C::PlaybackPlay}, modes)},
      {AnalysisMode::TimeGate, true, false, with({C::DisconnectDevice, C::Record, C::PlaybackPlay}, modes)},
      {AnalysisMode::Playback, false, false, with({C::ConnectDevice, C::PlaybackPlay}, playbackControls)},
      {AnalysisMode::Playback, true, false,
       with(with({C::DisconnectDevice, C::PlaybackPlay}, playbackControls), modes)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " open " + std::to_string(row.open) + " recording " +
                 std::to_string(row.recording));
    doc->analysisMode = row.mode;
    doc->session.isOpen = row.open;
    doc->recording = row.recording;
    for (int id : DocumentHandlers::Ids()) {
      // Commands outside conditional must be enabled in every row; those inside it are enabled
      // only when the row lists them.
      const bool expected = conditional.count(id) ? row.enabled.count(id) > 0 : true;
      EXPECT_EQ(commands->State(id).enabled, expected) << "command " << id;
      if (alwaysOff.count(id)) {
        EXPECT_FALSE(row.enabled.count(id));
      }
    }
    // Exactly the current mode's entry is checked.
    for (int id : modes) {
      const bool current = (id == C::ModeIdle && row.mode == AnalysisMode::Idle) ||
                           (id == C::ModeSwept && row.mode == AnalysisMode::Swept) ||
                           (id == C::ModeRealTime && row.mode == AnalysisMode::RealTime) ||
                           (id == C::ModeZeroSpan && row.mode == AnalysisMode::ZeroSpan) ||
                           (id == C::ModeTimeGate && row.mode == AnalysisMode::TimeGate);
      EXPECT_EQ(commands->State(id).checked, current) << "command " << id;
    }
  }
  // Reset so the run checks below start closed and not recording.
  doc->session.isOpen = false;
  doc->recording = false;

  // A greyed command does not run: no device, no mode change.
  doc->analysisMode = AnalysisMode::Swept;
  // Mode entries are greyed while the device is closed, so Run refuses and the mode stays swept.
  EXPECT_FALSE(commands->Run(C::ModeRealTime));
  EXPECT_FALSE(commands->Run(C::FileNew));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_FALSE(doc->AcquisitionRunning());
  // The audio player is always offered but has its own handler.
  EXPECT_TRUE(commands->State(C::AudioPlayer).enabled);
  EXPECT_FALSE(commands->Run(C::AudioPlayer));
  EXPECT_TRUE(std::count(DocumentHandlers::Ids().begin(), DocumentHandlers::Ids().end(), C::AudioPlayer));
}

TEST_F(DocumentHandlersTest, CheckMarksFollowTheState) {
  struct Case {
    std::function<void()> set;
    int id;
  };
  // Wraps a settings edit as a case action; change is captured by value because the returned
  // lambda outlives this call.
  auto settings = [&](auto change) { return [this, change] { doc->settings->Edit(change); }; };
  const Case cases[] = {
      {settings([](SweepValues& v) { v.WindowType = qmNuttall; }), C::WindowNuttall},
      {settings([](SweepValues& v) { v.WindowType = qmFlatTop; }), C::WindowFlatTop},
      {settings([](SweepValues& v) { v.PortOneMask = 0; }), C::TimeBaseInternal},
      {settings([](SweepValues& v) { v.PortOneMask = 8; }), C::TimeBaseExtSinWave},
      {settings([](SweepValues& v) { v.PortOneMask = 12; }), C::TimeBaseExtCmosTtl},
      {[&] { doc->session.autoCal = true; }, C::AutoCal},
      {[&] { doc->rfBypass = true; }, C::RFBypass},
      {[&] { doc->traces->showB = true; }, C::ShowTraceB},
      {[&] { doc->traces->showC = true; }, C::ShowTraceC},
      {[&] { doc->traces->signalTracking = true; }, C::SignalTracking},
      {[&] { doc->traces->channelPowerOn = true; }, C::ChannelPower},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Everything off, then the one state on: only its own entries are checked.
    doc->settings->Edit([](SweepValues& v) {
      // Blackman and mask 4 match none of the window or time-base entries, so the baseline leaves
      // all of them unchecked.
      v.WindowType = qmBlackman;
      v.PortOneMask = 4;
    });
    doc->session.autoCal = false;
    doc->rfBypass = false;
    doc->traces->showB = doc->traces->showC = doc->traces->signalTracking = doc->traces->channelPowerOn =
        false;
    c.set();
    for (int id : DocumentHandlers::Ids()) {
      if (ModeCommand(id)) continue;
      // Apart from mode entries, only the entry just switched on may be checked, and that entry
      // must report itself Checkable.
      EXPECT_EQ(commands->State(id).checked, id == c.id) << "command " << id;
      if (id == c.id) {
        EXPECT_TRUE(DocumentHandlers::Checkable(id));
      }
    }
  }
}

}  // namespace
