#pragma once
// The modeless "Please Wait" box: two lines of text and an orange progress bar that a short-lived
// thread of its own advances. Driven from the acquisition thread through queued posts only.

#include <QDialog>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "model/base/WaitDialogControl.h"

class QLabel;
class QProgressBar;

class WaitDlg : public QDialog, public WaitDialogControl {
  Q_OBJECT

 public:
  explicit WaitDlg(QWidget* parent = nullptr);
  ~WaitDlg() override;

  void SetText(const std::string& text) override;
  void SetLines(const std::string& first, const std::string& second) override;
  // Waits for the previous progress thread to take its last step, then starts a new one that moves
  // the bar from 0 towards milliseconds / 100, one step per 50 ms.
  void StartProgress(int milliseconds) override;
  void ShowDialog() override;
  void HideDialog() override;

  // Waits for the running progress thread to take its last step.
  void FinishProgress();
  // Steps the last progress thread has taken so far.
  int StepsTaken() const { return stepsTaken_.load(); }

  QLabel* FirstLine() const { return firstLine_; }
  QLabel* SecondLine() const { return secondLine_; }
  QProgressBar* Bar() const { return bar_; }

 private:
  Q_INVOKABLE void ApplyLines(const QString& first, const QString& second);
  Q_INVOKABLE void ApplyRange(int maximum);
  Q_INVOKABLE void ApplyPosition(int position);
  Q_INVOKABLE void ApplyVisible(bool visible);
  void CentreOnScreen();

  QLabel* firstLine_;
  QLabel* secondLine_;
  QProgressBar* bar_;
  int durationMs_ = 0;
  std::mutex progressMutex_;  // one StartProgress at a time
  std::thread progressThread_;
  std::atomic<int> stepsTaken_{0};
};
