/*
 * Lets the user pick a bandwidth type and then a row of that type's table, starting from the
 * caller's record. The type list is filled once. The row list is rebuilt by FillBandwidthList from
 * record_.type and record_.row at the start and whenever the user picks a type. OK turns the two
 * list positions into a record through ChosenBandwidth, and falls back to reject when that gives
 * nothing.
 */
#include "ui/dialogs/NativeRBWDlg.h"

#include <QComboBox>
#include <QPushButton>

#include "ui/widgets/DialogLook.h"

NativeRBWDlg::NativeRBWDlg(const BandwidthRecord& current, QWidget* parent)
    : QDialog(parent), record_(current) {
  setObjectName("325");
  setWindowTitle("RBW Select");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 210, 47).size());

  typeCombo_ = new QComboBox(this);
  typeCombo_->setObjectName("1056");
  typeCombo_->setGeometry(FromDialogUnits(7, 7, 96, 14));
  bandwidthCombo_ = new QComboBox(this);
  bandwidthCombo_->setObjectName("1057");
  bandwidthCombo_->setGeometry(FromDialogUnits(107, 7, 96, 14));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(102, 26, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &NativeRBWDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(153, 26, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  for (std::string_view name : kBandwidthTypeNames) {
    typeCombo_->addItem(QString::fromUtf8(name.data(), name.size()));
  }
  const int type = record_.type;
  // A stored type outside the list selects no type (index -1) instead of picking another one.
  typeCombo_->setCurrentIndex(type >= 0 && type < typeCombo_->count() ? type : -1);
  FillBandwidthList();
  // Only the user's choice of a type refills the list.
  connect(typeCombo_, &QComboBox::activated, this, &NativeRBWDlg::OnSelchangeRBWType);
  FinishDialogLook(this);
}

void NativeRBWDlg::FillBandwidthList() {
  // The free FillBandwidthList works out the entries and which one to select; this member only
  // copies them into the combo and sizes the combo to fit.
  const BandwidthList list = ::FillBandwidthList(record_.type, record_.row);
  bandwidthCombo_->clear();
  for (const std::string& entry : list.entries) bandwidthCombo_->addItem(QString::fromStdString(entry));
  bandwidthCombo_->setCurrentIndex(list.selected);
  FitListToEntries(bandwidthCombo_);
}

void NativeRBWDlg::OnSelchangeRBWType(int index) {
  // The row stays the one the dialog opened with (as the fills limited it); a row picked in the list
  // of the previous type is not carried over.
  record_.type = index;
  FillBandwidthList();
}

void NativeRBWDlg::accept() {
  // The positions are read from the combos, not from record_, so what counts is the type and row
  // currently shown.
  const auto chosen = ChosenBandwidth(typeCombo_->currentIndex(), bandwidthCombo_->currentIndex());
  if (!chosen) {
    reject();
    return;
  }
  record_ = *chosen;
  QDialog::accept();
}
