/*
 * Builds the channel-power dialog: two buttons, and each opens a ValueDlg for a frequency that is
 * written into record_ when the user enters one. OK and Cancel only close the dialog; the caller
 * reads Record() afterwards.
 */
#include "ui/dialogs/CChannelPowerDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialogs/ValueDlg.h"
#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

CChannelPowerDlg::CChannelPowerDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("321");
  setWindowTitle("Select Values");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 225, 103).size());
  UsePanelBackground(this);

  // The tray is built first, so the buttons created after it are stacked above it among the
  // dialog's children.
  auto* tray = new CDKVTray(1007, "Channel Power", false, this);
  tray->setGeometry(FromDialogUnits(7, 7, 211, 48));
  auto* width = new CDKVButton(1001, "Channel Width", CDKVButton::Plain, this);
  width->setGeometry(FromDialogUnits(15, 23, 95, 25));
  connect(width, &CDKVButton::Click, this, &CChannelPowerDlg::OnClickChannelWidth);
  auto* spacing = new CDKVButton(1002, "Channel Spacing", CDKVButton::Plain, this);
  spacing->setGeometry(FromDialogUnits(110, 23, 95, 25));
  connect(spacing, &CDKVButton::Click, this, &CChannelPowerDlg::OnClickChannelSpacing);

  auto* note = new QLabel(
      "* Channel Power will force Native Bandwidths, Power Units, and Averaging display mode.", this);
  note->setGeometry(FromDialogUnits(21, 58, 181, 21));
  note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note->setWordWrap(true);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(114, 82, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(168, 82, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishDialogLook(this);
}

// The entry opens on the field's current value. The field changes only when that entry is accepted
// and Entered reports a value, so Cancel or an unchanged entry leaves it as it was.
void CChannelPowerDlg::AskInto(const QString& title, double& value) {
  ValueDlg entry(title, ValueKind::Frequency, value, this);
  if (entry.exec() != QDialog::Accepted) return;
  if (const auto entered = entry.Entered()) value = entered->result;
}

void CChannelPowerDlg::OnClickChannelWidth() {
  // Each button edits its own field of record_ by reference, so a second entry replaces the first.
  AskInto("Width(Hz)", record_.width);
}

void CChannelPowerDlg::OnClickChannelSpacing() {
  AskInto("Spacing(Hz)", record_.spacing);
}
