#pragma once
// "Select Values": the channel width and spacing of the channel-power measurement, each entered in the
// value entry behind its button. It always starts from 0.

#include <QDialog>

#include "model/settings/SettingsDialogs.h"

class CDKVButton;

class CChannelPowerDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CChannelPowerDlg(QWidget* parent = nullptr);

  const ChannelWidthRecord& Record() const { return record_; }

 private:
  void OnClickChannelWidth();
  void OnClickChannelSpacing();
  void AskInto(const QString& title, double& value);

  ChannelWidthRecord record_;
};
