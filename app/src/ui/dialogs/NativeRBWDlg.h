#pragma once
// "RBW Select": a bandwidth type and a row of its table.

#include <QDialog>

#include "model/settings/SettingsDialogs.h"

class QComboBox;

class NativeRBWDlg : public QDialog {
  Q_OBJECT

 public:
  explicit NativeRBWDlg(const BandwidthRecord& current, QWidget* parent = nullptr);

  // After OK: the chosen type and row.
  const BandwidthRecord& Record() const { return record_; }

  // OK with a list left without a selection (a type without a table) is taken as Cancel.
  void accept() override;

 private:
  void FillBandwidthList();
  void OnSelchangeRBWType(int index);

  QComboBox* typeCombo_;
  QComboBox* bandwidthCombo_;
  BandwidthRecord record_;
};
