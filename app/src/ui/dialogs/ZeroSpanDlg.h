#pragma once
// "Zero-Span Settings": trigger type, y axis, trigger height, the longest wait for a trigger and the
// trigger edge. OK checks the two numbers and keeps the dialog open on a bad one.

#include <QDialog>

#include "model/settings/SettingsDialogs.h"

class EditCombo;
class QLabel;
class QLineEdit;

class ZeroSpanDlg : public QDialog {
  Q_OBJECT

 public:
  explicit ZeroSpanDlg(const ZeroSpanRecord& current, QWidget* parent = nullptr);

  // After OK: the values as the user left them; a list left without a selection keeps its value.
  const ZeroSpanRecord& Record() const { return record_; }

  void accept() override;

 private:
  void OnSelchangeYAxis(int index);

  EditCombo* triggerType_;
  EditCombo* yAxis_;
  EditCombo* edge_;
  QLineEdit* triggerHeight_;
  QLineEdit* maxTriggerTime_;
  QLabel* heightUnit_;
  ZeroSpanRecord record_;
};
