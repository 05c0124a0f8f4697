#pragma once
// "Time-Gate Analysis": gate length, capture length and gate delay in milliseconds, and the trigger
// edge. OK checks the three times and keeps the dialog open on a bad one.

#include <QDialog>

#include "model/settings/SettingsDialogs.h"

class EditCombo;
class QLineEdit;

class TimeGateDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TimeGateDlg(const TimeGateRecord& current, QWidget* parent = nullptr);

  // After OK: the values as the user left them.
  const TimeGateRecord& Record() const { return record_; }

  void accept() override;

 private:
  QLineEdit* gateLength_;
  QLineEdit* captureLength_;
  QLineEdit* gateDelay_;
  EditCombo* edge_;
  TimeGateRecord record_;
};
