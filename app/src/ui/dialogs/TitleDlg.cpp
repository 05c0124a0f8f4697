/*
 * Asks for a title in one edit field that starts with a prompt text. The text is copied into
 * title_ only when OK is pressed, so after Cancel Title() holds nothing the user entered.
 */
#include "ui/dialogs/TitleDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

TitleDlg::TitleDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("319");
  setWindowTitle("Title");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 342, 74).size());
  UsePanelBackground(this);

  auto* tray = new CDKVTray(1015, "Set Title", false, this);
  tray->setGeometry(FromDialogUnits(7, 6, 328, 43));
  edit_ = new QLineEdit("Enter Title", this);
  edit_->setObjectName("1009");
  edit_->setGeometry(FromDialogUnits(19, 22, 303, 14));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(232, 53, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TitleDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(285, 53, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishDialogLook(this);
}

// This runs on every show, so each time the dialog reopens the whole text in the field is selected
// again.
void TitleDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The prompt is selected, so the first key typed replaces it.
  edit_->setFocus(Qt::OtherFocusReason);
  edit_->selectAll();
}

void TitleDlg::accept() {
  // Whatever the field holds is taken, including the untouched prompt or an empty string.
  title_ = edit_->text().toStdString();
  QDialog::accept();
}
