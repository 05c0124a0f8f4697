// The document's "Audio Player" command: the acquisition stops for the dialog, the measurement that
// ran before starts again afterwards, and nothing streams on after the dialog when none did before.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "AudioTestSupport.h"
#include "DocumentTestSupport.h"
#include "FakeDocumentUi.h"
#include "SessionTestSupport.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "model/audio/AudioPlayerLoop.h"
#include "model/document/CQM40AppDoc.h"
#include "model/files/UserFolders.h"

namespace {

using namespace sessiontest;

// Plays a few blocks with the real audio thread while the "dialog" is open, and notes the mode and
// whether the acquisition ran meanwhile.
class PlayingUi : public FakeDocumentUi {
 public:
  void InvalidateView() override {}
  void RunAudioPlayer(DeviceApi& api, int handle, AudioSettings& audio, double centre) override {
    FakeDocumentUi::RunAudioPlayer(api, handle, audio, centre);
    modeDuring = doc->analysisMode.load();
    acquiring = doc->AcquisitionRunning();
    CapturingAudioOutput output;
    output.full = true;
    AudioPlayerLoop loop(api, handle, output, {audio, centre}, 9000, 6.5e9);
    loop.Start(nullptr);
    while (loop.dropped < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The program closing while the modal dialog plays: the document is closed from inside the dialog's
    // event loop, and the dialog returns only afterwards.
    if (closeWhilePlaying) doc->OnCloseDocument();
    loop.Stop();
  }
  CQM40AppDoc* doc = nullptr;
  bool closeWhilePlaying = false;
  int modeDuring = -1;
  bool acquiring = true;
};

class CQM40AppDocAudioTest : public ScratchUserFolders {
 protected:
  void SetUp() override {
    ScratchUserFolders::SetUp();
    SetMessagePresenter(&messages);
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    doc->SetView(&view);
    view.SetGraphWidth(800);
    ui.doc = doc.get();
  }
  void TearDown() override {
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchUserFolders::TearDown();
  }
  // The device calls after the audio player's last initiate.
  std::vector<std::string> CallsAfterAudio() {
    const std::vector<std::string> calls = device.Calls();
    auto last = std::find(calls.rbegin(), calls.rend(), "Initiate(0,7,0)");
    if (last == calls.rend()) return {};
    return std::vector<std::string>(last.base(), calls.end());
  }

  SweepingDevice device;
  PlayingUi ui;
  MessageLog messages;
  ViewState view;
  std::unique_ptr<CQM40AppDoc> doc;
};

TEST_F(CQM40AppDocAudioTest, TheMeasurementRunsAgainAfterTheDialog) {
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 2; }));
  doc->OnAudioPlayer();
  EXPECT_EQ(ui.modeDuring, AnalysisMode::Idle);
  EXPECT_FALSE(ui.acquiring);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_TRUE(doc->AcquisitionRunning());
  const int before = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= before + 2; }));
  doc->StopAcquisition();
}

// A playback's file is closed when the acquisition stops: the mode the playback interrupted runs
// afterwards, not a playback without a file.
TEST_F(CQM40AppDocAudioTest, AfterAPlaybackTheModeBeforeThePlaybackRuns) {
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  WriteFile(PathOf("a.q4p"), Fixture().Bytes());
  ui.files.Answer(PathOf("a.q4p"));
  ASSERT_TRUE(doc->StartPlayback());
  doc->OnAudioPlayer();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  const int before = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= before + 2; }));
  doc->StopAcquisition();
}

// From Idle nothing configures the device afterwards: the audio thread's own abort ends the stream.
TEST_F(CQM40AppDocAudioTest, FromIdleTheAudioStreamIsAbortedAndNothingStarts) {
  doc->session.handle = 0;
  doc->analysisMode = AnalysisMode::Idle;
  doc->OnAudioPlayer();
  EXPECT_EQ(ui.Events().back(), "RunAudioPlayer 0 " + std::to_string(doc->settings->Snapshot().Center));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_FALSE(doc->AcquisitionRunning());
  const std::vector<std::string> after = CallsAfterAudio();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "Abort(0)");
  EXPECT_EQ(std::count(after.begin(), after.end(), "Initiate(0,7,0)"), 0);
}

// Closing the program while the player plays ends the measurement for good: the player's return starts
// no acquisition thread, which would run on into the windows going away, and the device stays closed.
TEST_F(CQM40AppDocAudioTest, AfterAClosedDocumentThePlayerResumesNothing) {
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  ui.closeWhilePlaying = true;
  doc->OnAudioPlayer();
  EXPECT_TRUE(doc->Closed());
  EXPECT_FALSE(doc->AcquisitionRunning()) << "the player's return started the acquisition again";
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_EQ(device.Count("OpenDevice"), 1);
}

}  // namespace
