/*
 * Checks the non-modal "Please Wait" dialog: its titles and line texts, the orange bar, showing
 * and hiding, and how its progress bar counts. Progress is timed as one step per 100 ms of the
 * expected duration, and the bar always stops one step short of its maximum.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include "WaitDlg.h"

namespace {

// Each test calls this before reading the widgets, so that posted updates to labels, bar and
// visibility have been applied.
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

// 2000 ms gives 20 steps, and the bar's maximum is 20.
TEST(WaitDlg, ProgressTakesOneStepPerHundredMilliseconds) {
  WaitDlg dialog;
  dialog.StartProgress(2000);
  dialog.FinishProgress();
  EXPECT_EQ(dialog.StepsTaken(), 20);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(dialog.Bar()->maximum(), 20);
  EXPECT_EQ(dialog.Bar()->value(), 19);  // one step short of the end

  // 99 ms is under one 100 ms step and truncates to 0 steps, so the bar stays at 0.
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
  // The first run of 500 ms gives 5 steps and stops at 4, one short. The second run resets to 0
  // before counting its 3 steps, which stop at 2.
  EXPECT_EQ(seen, QList<int>({1, 2, 3, 4, 0, 1, 2}));
}

}  // namespace
