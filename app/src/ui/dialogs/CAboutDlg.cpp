/*
 * Shows a fixed About box: two lines of text above an OK button that closes it, arranged by a
 * vertical layout rather than in dialog units.
 */
#include "ui/dialogs/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/DialogLook.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("CAboutDlg");
  setWindowTitle("About QM40");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("QM40, Version 1.0", this));
  layout->addWidget(new QLabel("Kelvory Real-Time Spectrum Analyzer", this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  FinishDialogLook(this);
}
