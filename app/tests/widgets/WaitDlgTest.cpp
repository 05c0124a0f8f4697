#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeDeviceApi.h"
#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/dialogs/WaitDlg.h"

namespace {

void DeliverPosts() {
  QCoreApplication::sendPostedEvents();
}

TEST(WaitDlg, TextsAndOrangeBar) {
  WaitDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "Please Wait");
  EXPECT_FALSE(dialog.isModal());
  dialog.SetText("Preset");
  DeliverPosts();
  EXPECT_EQ(dialog.FirstLine()->text(), "Preset");
  EXPECT_EQ(dialog.SecondLine()->text(), "Estimated 3 Seconds");
  dialog.SetLines("Opening Device", "Estimated 3 Seconds");
  DeliverPosts();
  EXPECT_EQ(dialog.FirstLine()->text(), "Opening Device");
  EXPECT_NE(dialog.Bar()->styleSheet().indexOf("rgb(255, 93, 0)"), -1);

  dialog.ShowDialog();
  DeliverPosts();
  EXPECT_TRUE(dialog.isVisible());
  dialog.HideDialog();
  DeliverPosts();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(WaitDlg, ProgressTakesOneStepPerHundredMilliseconds) {
  WaitDlg dialog;
  dialog.StartProgress(2000);
  dialog.FinishProgress();
  EXPECT_EQ(dialog.StepsTaken(), 20);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(dialog.Bar()->maximum(), 20);
  EXPECT_EQ(dialog.Bar()->value(), 19);  // one step short of the end

  dialog.StartProgress(99);
  dialog.FinishProgress();
  EXPECT_EQ(dialog.StepsTaken(), 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(dialog.Bar()->value(), 0);
}

TEST(WaitDlg, TheNextRunStartsAfterThePreviousLastStep) {
  WaitDlg dialog;
  QSignalSpy values(dialog.Bar(), &QProgressBar::valueChanged);
  dialog.StartProgress(500);
  dialog.StartProgress(300);
  dialog.FinishProgress();
  QCoreApplication::sendPostedEvents();
  QList<int> seen;
  for (const auto& v : values) seen << v.at(0).toInt();
  EXPECT_EQ(seen, QList<int>({1, 2, 3, 4, 0, 1, 2}));
}

// The acquisition thread drives the dialog while the GUI thread waits for that thread to end: every
// update is posted, so the wait ends although the GUI thread handles no events meanwhile.
TEST(WaitDlg, TheAcquisitionThreadNeverWaitsForTheGuiThread) {
  FakeDeviceApi api;
  QtDocumentUi ui;
  std::mutex gate;
  std::condition_variable opened;
  bool release = false;
  api.onOpen = [&] {
    std::unique_lock lock(gate);
    opened.wait(lock, [&] { return release; });
  };
  {
    CQM40AppDoc doc(api, ui, ColorScheme(ScratchHome().toStdString() + "/wait-cs.ini"));
    ASSERT_TRUE(doc.OnNewDocument());  // creates the dialog and starts the thread, which blocks in the open
    std::thread releaser([&] {
      // Lets the open finish only once the GUI thread has begun to stop the acquisition.
      while (doc.analysisMode != AnalysisMode::Idle) std::this_thread::yield();
      std::lock_guard lock(gate);
      release = true;
      opened.notify_all();
    });
    doc.StopAcquisition();  // the GUI thread waits here without handling events
    releaser.join();
    EXPECT_TRUE(doc.session.isOpen);
    EXPECT_EQ(doc.analysisMode, AnalysisMode::Idle);
    doc.OnCloseDocument();
  }
  QCoreApplication::sendPostedEvents();
}

}  // namespace
