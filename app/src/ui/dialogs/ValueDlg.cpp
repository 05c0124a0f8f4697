/*
 * Builds the value entry dialog: an edit field, a unit list and an on-screen keypad whose keys
 * change the field through PressKey. Prepare fills the field and the unit list from PrepareValue
 * for a value and a kind. accept passes the prepared value, the chosen unit and the text to
 * ReadEntry and stores its outcome. Entered then gives a value only after OK, and only when the
 * outcome is not marked kept.
 */
#include "ui/dialogs/ValueDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

ValueDlg::ValueDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("311");
  setWindowTitle("Enter Value");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 143, 222).size());
  UsePanelBackground(this);

  tray_ = new CDKVTray(1015, "", false, this);
  tray_->setGeometry(FromDialogUnits(7, 7, 128, 208));

  edit_ = new QLineEdit(this);
  edit_->setObjectName("1009");
  edit_->setGeometry(FromDialogUnits(17, 38, 58, 14));

  units_ = new EditCombo(1008, this);
  units_->setGeometry(FromDialogUnits(82, 38, 42, 14));

  // Each key sends one char to Press; Backspace sends kBackspace instead of a printable character.
  AddKey(1014, "Backspace", kBackspace, 17, 57, 72);
  AddKey(1016, "-", '-', 89, 57, 35);
  const struct {
    int id;
    char key;
    int x;
    int y;
  } digits[] = {{1001, '1', 17, 82},  {1002, '2', 53, 82},  {1003, '3', 89, 82},
                {1004, '4', 17, 107}, {1005, '5', 53, 107}, {1006, '6', 89, 107},
                {1007, '7', 17, 132}, {1010, '8', 53, 132}, {1011, '9', 89, 132}};
  for (const auto& d : digits) AddKey(d.id, QString(QChar(d.key)), d.key, d.x, d.y, 35);
  AddKey(1013, "0", '0', 17, 157, 71);
  AddKey(1012, ".", '.', 89, 157, 35);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(17, 185, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &ValueDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(74, 185, 50, 14));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &ValueDlg::reject);

  // The empty entry has kind Plain until Prepare replaces prepared_ as a whole.
  prepared_.kind = ValueKind::Plain;
  FinishDialogLook(this);
}

ValueDlg::ValueDlg(const QString& title, int kind, double initial, QWidget* parent) : ValueDlg(parent) {
  SetTitle(title);
  Prepare(initial, kind);
}

void ValueDlg::AddKey(int id, const QString& caption, char key, int x, int y, int w) {
  auto* button = new CDKVButton(id, caption, CDKVButton::Plain, this);
  button->setGeometry(FromDialogUnits(x, y, w, 25));
  connect(button, &CDKVButton::Click, this, [this, key] { Press(key); });
}

void ValueDlg::SetTitle(const QString& title) {
  tray_->SetCaption(title);
}

void ValueDlg::Prepare(double value, int kind) {
  prepared_ = PrepareValue(value, kind);
  edit_->setText(QString::fromStdString(prepared_.text));
  const UnitList list = UnitListFor(prepared_.kind);
  // The unit list is cleared before it is refilled, so Prepare can be called again for another
  // kind.
  units_->clear();
  for (std::string_view name : list.names) units_->addItem(QString::fromUtf8(name.data(), name.size()));
  units_->Select(list.selected);
  FitListToEntries(units_);
}

void ValueDlg::Press(char key) {
  const std::string shown = edit_->text().toStdString();
  // Each key works on the field's current text, including anything typed, and PressKey's result
  // replaces that text whole.
  edit_->setText(QString::fromStdString(PressKey(shown, edited_, key)));
}

void ValueDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edit_->setFocus(Qt::OtherFocusReason);
  edit_->selectAll();
}

void ValueDlg::accept() {
  const EntryOutcome outcome = ReadEntry(prepared_, units_->Selection(), edit_->text().toStdString());
  // A refused unit is reported in a message box, but the dialog still closes with the outcome
  // ReadEntry gave.
  if (outcome.unitRefused) ShowDialogMessage(this, kUnitRefusedText, QMessageBox::NoIcon);
  result_ = outcome.result;
  unit_ = outcome.unit;
  kept_ = outcome.kept;
  accepted_ = true;
  QDialog::accept();
}

std::optional<EnteredValue> ValueDlg::Entered() const {
  // All three checks pass only after accept ran and the result is Accepted; a kept entry gives
  // nothing, the same as Cancel.
  if (!accepted_ || kept_ || result() != QDialog::Accepted) return std::nullopt;
  return EnteredValue{result_, unit_};
}
