/*
 * Checks the document's device lifecycle on the test thread, using a fake device API, a UI that
 * records events and a recorder for message boxes. The lifecycle covers opening behind the wait
 * dialog, configuring a sweep, falling back to the last good settings when a configuration fails,
 * preset, and starting, stopping and disconnecting the acquisition thread. SetUp installs the
 * message recorder before it builds each fresh TestDoc, and TearDown destroys the document before
 * it removes the recorder. Any box shown while the document is built or destroyed therefore still
 * reaches a live recorder. Assertions read the API's call log, the UI's event list and the
 * captured boxes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FakeDeviceApi.h"
#include "FakeDocumentUi.h"
#include "ShellTestFiles.h"
#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/base/WaitDialogControl.h"
#include "model/document/CQM40AppDoc.h"

using ::testing::ElementsAre;

namespace {

using RecordingUi = FakeDocumentUi;

// Keeps every box as the text "Caption: text" instead of showing it. The mutex guards the list
// because OnNewDocument starts an acquisition thread, and that thread can show a box while the
// test thread reads the list.
class RecordingMessages : public MessagePresenter {
 public:
  void Show(MessageKind kind, const std::string& text) override {
    std::lock_guard lock(mutex_);
    shown.push_back(std::string(MessageCaption(kind)) + ": " + text);
  }
  // A fatal box has no recorded form, so any test that reaches one ends the process at once.
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
  // Returns a copy taken under the lock, so the caller can walk the list while another thread
  // keeps adding to it.
  std::vector<std::string> Shown() const {
    std::lock_guard lock(mutex_);
    return shown;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> shown;
};

// Reaches the acquisition thread's steps so they can run on the test thread.
class TestDoc : public CQM40AppDoc {
 public:
  using CQM40AppDoc::CQM40AppDoc;
  // Sets the stop flag directly, as a stop request would, without any thread to start or join.
  void RequestStop() { stopRequested_ = true; }
  // Sets the settle wait that a pending preset makes before the next open; 0 keeps the
  // open-failure test from waiting.
  void SetPresetSettle(int ms) { presetSettleMs_ = ms; }
};

class DocumentTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    SetMessagePresenter(&messages);
    // The document reads cs.ini from the scratch folder here, before any test writes that file.
    doc = std::make_unique<TestDoc>(api, ui, ColorScheme(PathOf("cs.ini")));
  }
  void TearDown() override {
    // The document goes first, while the recorder is still installed, so a box shown during its
    // destruction has somewhere to go.
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchFolder::TearDown();
  }
  // A device opened and configured once with the model's defaults, as the acquisition thread leaves it.
  void OpenAndConfigure() {
    doc->OpenDeviceWithWaitDialog();
    ASSERT_TRUE(doc->session.isOpen);
    doc->ReconfigureDevice();
    // 1001 is the trace length the fake reports unless a test sets other lengths; the restore
    // tests below compare against it.
    ASSERT_EQ(doc->traces->work->length, 1001u);
    // Emptying both logs leaves only what the test itself triggers afterwards.
    api.ClearCalls();
    ui.Clear();
  }

  FakeDeviceApi api;
  RecordingUi ui;
  RecordingMessages messages;
  std::unique_ptr<TestDoc> doc;
};

TEST_F(DocumentTest, ConstructionStateAndColours) {
  // The file sets only Background, so every other colour keeps its built-in value, as HoldTrace
  // shows below.
  WriteFile(PathOf("cs.ini"), "[ColorScheme]\r\nBackground=0\r\n");
  // Setting the fixture's document to Idle shows that a second document starts from its own
  // defaults, not from shared state.
  doc->analysisMode = AnalysisMode::Idle;
  TestDoc fresh(api, ui, ColorScheme(PathOf("cs.ini")));
  EXPECT_EQ(fresh.analysisMode, AnalysisMode::Swept);
  EXPECT_EQ(fresh.colors[ColorSlot::Background], 0u);
  EXPECT_EQ(fresh.colors[ColorSlot::HoldTrace], 0xFFFF00u);
  EXPECT_EQ(fresh.session.handle, -1);
  EXPECT_EQ(fresh.countdown, -1);
  EXPECT_EQ(fresh.sweepRepeat, SweepRepeat::Continuous);
  EXPECT_EQ(fresh.audio.mode, qmDemodFM);
  EXPECT_DOUBLE_EQ(fresh.audio.ifBandwidth, 120000);
  EXPECT_EQ(fresh.playbackDelay, 32);
  EXPECT_EQ(fresh.settings->deviceType, kNoDeviceType);
  EXPECT_FALSE(fresh.settings->changed);
}

// A preset that is pending when the open fails is dropped, and the mode falls to Idle instead of
// Swept.
TEST_F(DocumentTest, OpenFailureWarnsAndGoesIdle) {
  api.openStatus = qmDeviceNotOpenErr;
  doc->presetPending = true;
  doc->SetPresetSettle(0);
  doc->OpenDeviceWithWaitDialog();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_THAT(messages.Shown(), ElementsAre("Warning: Unable to find/open Sorvant device"));
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_FALSE(doc->presetPending);
  // The preset wait dialog comes and goes first, with a 3000 progress; then the opening dialog
  // shows, with a 2000 progress, and hides when the open fails.
  EXPECT_THAT(ui.Events(), ElementsAre("SetText Preset", "StartProgress 3000", "Show", "Hide",
                                       "SetLines Opening Device / Estimated 3 Seconds", "Show",
                                       "StartProgress 2000", "Hide"));
}

// Opening takes the device type from the library and resets the model's default settings over the
// span and reference level set here. It marks them changed, so the next reconfiguration sends
// them.
TEST_F(DocumentTest, OpenSuccessTakesTheModelDefaultsAndSwept) {
  api.deviceType = qmDeviceQM90;
  doc->analysisMode = AnalysisMode::ZeroSpan;
  doc->settings->SetSpan(1e6);
  doc->settings->Edit([](SweepValues& v) { v.RefLevel = 5; });
  doc->OpenDeviceWithWaitDialog();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_EQ(doc->settings->deviceType, qmDeviceQM90);
  EXPECT_DOUBLE_EQ(doc->settings->Stop, 11900000000.0);
  EXPECT_DOUBLE_EQ(doc->settings->RefLevel, -20);
  EXPECT_TRUE(doc->settings->changed);

  api.ClearCalls();
  // A second open while the session is open makes no library call at all.
  doc->OpenDeviceWithWaitDialog();  // open already: nothing
  EXPECT_TRUE(api.Calls().empty());
}

// In Playback the open returns before it touches either the device or the UI.
TEST_F(DocumentTest, PlaybackOpensNothing) {
  doc->analysisMode = AnalysisMode::Playback;
  doc->OpenDeviceWithWaitDialog();
  EXPECT_TRUE(api.Calls().empty());
  EXPECT_TRUE(ui.Events().empty());
}

// With a stop already requested, the device still opens, but the mode is not moved from Idle to
// Swept.
TEST_F(DocumentTest, AStopDuringTheOpenIsNotUndone) {
  doc->RequestStop();
  doc->analysisMode = AnalysisMode::Idle;
  doc->OpenDeviceWithWaitDialog();
  EXPECT_TRUE(doc->session.isOpen);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
}

// A reconfiguration that succeeds writes the bin size and start offset into both the work and
// display traces. It sizes only the work trace, clears changed and copies the settings into
// lastGoodSettings.
TEST_F(DocumentTest, SuccessfulReconfigurationStoresGeometryAndLastGood) {
  doc->OpenDeviceWithWaitDialog();
  doc->settings->SetCenter(1e9);
  api.traceStart = 999e6;
  doc->ReconfigureDevice();
  EXPECT_EQ(doc->session.lastStatus, 0);
  for (const Trace* t : {doc->traces->work.get(), doc->traces->display.get()}) {
    EXPECT_DOUBLE_EQ(t->binSize, 5989000.0);
    // The start offset is the library's first point minus Start; here that is 999 MHz minus the
    // Start that a 1 GHz centre gives.
    EXPECT_DOUBLE_EQ(t->startOffset, 999e6 - doc->settings->Start);
  }
  EXPECT_EQ(doc->traces->work->length, 1001u);
  EXPECT_EQ(doc->traces->display->length, 0u);  // no sweep of this geometry has come
  EXPECT_FALSE(doc->settings->changed);
  EXPECT_DOUBLE_EQ(doc->lastGoodSettings->Center, 1e9);
  EXPECT_EQ(doc->configuredMode, AnalysisMode::Swept);
}

// When recalNeeded is set, the calibration calls run before the configuration, and the device
// temperature at that moment is stored as the calibration temperature.
TEST_F(DocumentTest, DueCalibrationRunsBeforeConfiguring) {
  OpenAndConfigure();
  doc->session.recalNeeded = true;
  api.temperature = 41.0f;
  doc->ReconfigureDevice();
  const auto calls = api.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SelfCal(0)");
  EXPECT_EQ(calls[1], "QueryDiagnostics(0,null,null)");
  EXPECT_EQ(calls[2], "Abort(0)");
  EXPECT_FALSE(doc->session.recalNeeded);
  EXPECT_FLOAT_EQ(doc->session.calTemperature, 41.0f);
}

// Each failing status: the box it brings, and the settings back at the last good ones, configured again.
TEST_F(DocumentTest, FailuresRestoreTheLastGoodSettings) {
  constexpr const char* kTooLarge =
      "Warning: Exceeded maxiumum sweep size. Reduce span or increase your resolution bandwidth. Returning "
      "to "
      "last known setting.";
  constexpr const char* kInvalid =
      "Warning: Invalid parameter supplied. Returning to last known working configuration";
  // Each row names the call that fails, the status it returns, the length that a failing but
  // otherwise complete chain reports, and the expected box or none.
  struct Case {
    const char* name;
    const char* call;  // the call of the first configuration that fails
    qmStatus status;
    int length;       // reported by the first configuration
    const char* box;  // nullptr: none
  };
  const Case cases[] = {
      {"sweep too large", "ConfigureCenterSpan", qmNoError, 1228801, kTooLarge},
      {"a negative length from the library", "ConfigureCenterSpan", qmNoError, -5, kTooLarge},
      {"invalid parameter", "ConfigureCenterSpan", qmInvalidParameterErr, 1001, kInvalid},
      {"bandwidth warning", "ConfigureCenterSpan", qmConfigBandwidthWarn, 1001, kInvalid},
      // A sweep whose RBW leaves no point of the span, or a bandwidth out of the library's range.
      {"bandwidth refused by the initiate", "Initiate", qmBandwidthErr, 1001, kInvalid},
      {"bandwidth refused by the coupling", "ConfigureSweepCoupling", qmBandwidthErr, 1001, kInvalid},
      // A reference level that a positive reference offset lets the user type above the device's limit.
      {"reference level refused", "ConfigureLevel", qmReferenceLevelErr, 1001, kInvalid},
      {"another error", "ConfigureCenterSpan", qmFrequencyRangeErr, 1001, nullptr},
  };
  OpenAndConfigure();
  const double goodCenter = doc->settings->Center;
  // Each case installs its own recorder, so its boxes are checked apart from those of the earlier
  // cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMessages shown;
    SetMessagePresenter(&shown);
    api.ClearCalls();
    // The status is queued for the first such call, so the restore configuration that follows it
    // can succeed.
    api.sequence[c.call] = {c.status};
    // Only a chain that got as far as qmQueryTraceInfo reports a length before the restored one.
    api.lengths = c.status == qmNoError ? std::vector<int>{c.length, 1002} : std::vector<int>{1002};
    doc->settings->SetCenter(2e9);
    doc->ReconfigureDevice();
    SetMessagePresenter(&messages);
    if (c.box) {
      EXPECT_THAT(shown.Shown(), ElementsAre(c.box));
    } else {
      EXPECT_TRUE(shown.Shown().empty());
    }
    EXPECT_DOUBLE_EQ(doc->settings->Center, goodCenter);
    // There are two Aborts, one before the failing configuration and one before the restore.
    EXPECT_EQ(api.Count("Abort"), 2);
    EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
    // The length 1002 can only come from the restore's query, which shows that the last good
    // settings were configured again.
    EXPECT_EQ(doc->traces->work->length, 1002u);
    EXPECT_FALSE(doc->settings->changed);
    api.traceLength = 1001;
  }
}

// When both the new settings and the restore report lengths above the limit, the document gives up
// and goes Idle. The geometry and the work length stay as the last good configuration left them.
TEST_F(DocumentTest, ARestoreThatFailsTooGoesIdleAndKeepsTheGeometry) {
  OpenAndConfigure();
  api.lengths = {2000000, 3000000};
  doc->settings->SetCenter(2e9);
  doc->ReconfigureDevice();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  for (const Trace* t : {doc->traces->work.get(), doc->traces->display.get()}) {
    EXPECT_DOUBLE_EQ(t->binSize, 5989000.0);
    EXPECT_DOUBLE_EQ(t->startOffset, api.traceStart - doc->settings->Start);
  }
  EXPECT_EQ(doc->traces->work->length, 1001u);
}

// After a mode change fails, no restore follows: Initiate never runs, the mode goes Idle, and
// configuredMode still holds the last mode that was configured.
TEST_F(DocumentTest, AModeChangeThatCannotBeConfiguredGoesIdle) {
  OpenAndConfigure();
  doc->analysisMode = AnalysisMode::RealTime;
  api.sequence["ConfigureCenterSpan"] = {qmInvalidSpanErr};
  doc->ReconfigureDevice();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_EQ(api.Count("Initiate"), 0);  // no second configuration
  EXPECT_EQ(doc->configuredMode, AnalysisMode::Swept);
}

// An invalid-device status closes the session at once: there is one CloseDevice, no restore
// configuration, and only a view repaint.
TEST_F(DocumentTest, AnInvalidDeviceIsDisconnected) {
  OpenAndConfigure();
  api.sequence["ConfigureAcquisition"] = {qmInvalidDeviceErr};
  doc->ReconfigureDevice();
  EXPECT_THAT(
      messages.Shown(),
      ElementsAre(
          "Warning: The device connected doesn't appear to be a valid device.Please contact Brennholt."));
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_EQ(doc->session.handle, -1);
  EXPECT_EQ(api.Count("CloseDevice"), 1);
  EXPECT_EQ(api.Count("ConfigureAcquisition"), 1);  // no restore
  EXPECT_THAT(ui.Events(), ElementsAre("InvalidateView"));
}

// StopAcquisition ends the thread with the device still open and the last call an Abort.
// OnCloseDocument then closes the device.
TEST_F(DocumentTest, AcquisitionThreadOpensAndStopsCleanly) {
  ASSERT_TRUE(doc->OnNewDocument());
  doc->StopAcquisition();
  EXPECT_TRUE(doc->session.isOpen);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_EQ(api.Calls().back(), "Abort(0)");
  EXPECT_EQ(ui.Events().front(), "CreateWaitDialog");
  doc->OnCloseDocument();
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_EQ(api.Calls().back(), "CloseDevice(0)");
}

// With no device found, the thread ends in Idle after its warning, and closing the document has
// nothing to close.
TEST_F(DocumentTest, NoDeviceEndsTheThreadInIdle) {
  api.openStatus = qmDeviceNotOpenErr;
  ASSERT_TRUE(doc->OnNewDocument());
  doc->StopAcquisition();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_THAT(messages.Shown(), ElementsAre("Warning: Unable to find/open Sorvant device"));
  doc->OnCloseDocument();
  EXPECT_EQ(api.Count("CloseDevice"), 0);
}

// A preset resets the device, closes it and loads the model's defaults, marked changed. It leaves
// presetPending set for the reopen after the settle wait.
TEST_F(DocumentTest, PresetResetsReopensAfterTheWaitAndIgnoresASecondPress) {
  OpenAndConfigure();
  doc->settings->SetCenter(1e9);
  doc->PresetDevice();
  EXPECT_TRUE(doc->presetPending);
  EXPECT_FALSE(doc->session.isOpen);
  auto calls = api.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Preset(0)");
  EXPECT_EQ(calls[1], "CloseDevice(0)");
  EXPECT_DOUBLE_EQ(doc->settings->Center, 3005500000.0);
  EXPECT_TRUE(doc->settings->changed);
  const auto events = ui.Events();
  EXPECT_EQ(events[0], "RefreshControlPanel");
  EXPECT_EQ(events[1], "ActivateView");

  // While presetPending is set, a second press sends no second Preset.
  doc->PresetDevice();  // the preset wait runs: nothing
  EXPECT_EQ(api.Count("Preset"), 1);
  // Stopping ends the 3-second wait at once; the device is not opened again.
  doc->StopAcquisition();
  EXPECT_EQ(api.Count("OpenDevice"), 0);
}

// Disconnecting while the thread loops must stop that thread before it closes the device. After
// that, Idle and CloseDevice is the last call.
TEST_F(DocumentTest, DisconnectFromTheGuiStopsTheThreadFirst) {
  ASSERT_TRUE(doc->OnNewDocument());
  doc->StopAcquisition();
  doc->analysisMode = AnalysisMode::Swept;
  doc->StartAcquisition();  // the device is open: the thread goes straight to its loop
  doc->DisconnectDevice();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_EQ(api.Calls().back(), "CloseDevice(0)");
  api.ClearCalls();
  // With nothing open, a disconnect makes no call.
  doc->DisconnectDevice();  // nothing open: nothing
  EXPECT_TRUE(api.Calls().empty());
}

}  // namespace
