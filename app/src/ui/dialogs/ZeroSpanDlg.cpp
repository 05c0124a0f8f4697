/*
 * Builds the modal zero-span settings dialog from a copy of the current record, placing labels,
 * three lists, two number fields and OK/Cancel in dialog units, with the right-hand column shifted
 * by kWider. Changing the y-axis list relabels the height unit at once. accept() works on a copy:
 * it reads each list through ZeroSpanChoice with the old value as fallback, then reads the two
 * numbers through ExchangeNumber. record_ is replaced, and the dialog closed, only when both
 * numbers are taken.
 */
#include "ui/dialogs/ZeroSpanDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/widgets/DialogLook.h"

namespace {

// The right-hand column is a little wider than the template's 64 units, so that "External Trigger"
// shows whole in the trigger list's edit part; the dialog grows by as much.
constexpr int kWider = 8;
// Shared by the three lists and the maximum-time field: 64 + 8 = 72 units wide, starting at x =
// 89.
constexpr int kColumnWidth = 64 + kWider;

// Fills one list with the names in array order and preselects the record's index; the combo is
// parented to the dialog, so Qt deletes it with the dialog.
template <size_t N>
EditCombo* List(QWidget* parent, int id, int y, const std::array<std::string_view, N>& names, int selected) {
  auto* combo = new EditCombo(id, parent);
  combo->setGeometry(FromDialogUnits(89, y, kColumnWidth, 14));
  for (std::string_view name : names) combo->addItem(QString::fromUtf8(name.data(), name.size()));
  combo->Select(selected);
  return combo;
}

// Caption column, 80 units wide at x = 7; most captions sit two units below their control's y (11
// against 9) to line up with the text inside it.
void Label(QWidget* parent, const char* text, int y) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(FromDialogUnits(7, y, 80, 9));
}

}  // namespace

ZeroSpanDlg::ZeroSpanDlg(const ZeroSpanRecord& current, QWidget* parent) : QDialog(parent), record_(current) {
  setObjectName("323");
  setWindowTitle("Zero-Span Settings");
  setModal(true);
  // 161 + 8 = 169 units wide by 112 high, fixed so the window cannot be resized.
  setFixedSize(FromDialogUnits(0, 0, 161 + kWider, 112).size());

  Label(this, "Trigger Type", 11);
  Label(this, "Y-Axis", 27);
  Label(this, "Trigger Height", 42);
  Label(this, "Max Trigger Time  (ms)", 57);
  Label(this, "Trigger Edge", 72);

  triggerType_ = List(this, 1008, 9, kTriggerTypeNames, record_.triggerType);
  yAxis_ = List(this, 1010, 25, kYAxisNames, record_.yAxis);
  edge_ = List(this, 1011, 71, kTriggerEdgeNames, record_.edge);

  triggerHeight_ = new QLineEdit(this);
  triggerHeight_->setObjectName("1012");
  triggerHeight_->setGeometry(FromDialogUnits(89, 40, 49 + kWider, 13));
  ShowNumber(triggerHeight_, record_.triggerHeight);
  heightUnit_ = new QLabel(TriggerHeightUnit(record_.yAxis), this);
  heightUnit_->setObjectName("1054");
  heightUnit_->setGeometry(FromDialogUnits(141 + kWider, 42, 16, 8));
  maxTriggerTime_ = new QLineEdit(this);
  maxTriggerTime_->setObjectName("1009");
  maxTriggerTime_->setGeometry(FromDialogUnits(89, 55, kColumnWidth, 13));
  ShowNumber(maxTriggerTime_, record_.maxTriggerTime);

  // activated fires only for a choice the user makes, so the unit follows those changes, while the
  // unit shown at opening comes from record_.yAxis.
  connect(yAxis_, &QComboBox::activated, this, &ZeroSpanDlg::OnSelchangeYAxis);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(51 + kWider, 91, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &ZeroSpanDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(104 + kWider, 91, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishDialogLook(this);
}

void ZeroSpanDlg::OnSelchangeYAxis(int index) {
  // The unit the level is in on that axis (hertz on the frequency axis, as at opening).
  heightUnit_->setText(TriggerHeightUnit(index));
}

void ZeroSpanDlg::accept() {
  ZeroSpanRecord entered = record_;
  entered.triggerType = ZeroSpanChoice(triggerType_->Selection(), record_.triggerType);
  entered.yAxis = ZeroSpanChoice(yAxis_->Selection(), record_.yAxis);
  entered.edge = ZeroSpanChoice(edge_->Selection(), record_.edge);
  // The maximum time is checked against kMaxTriggerTimeRange first; the trigger height gets
  // std::nullopt, so no range is passed for it. On a false result accept returns early, the dialog
  // stays open and record_ keeps its old values.
  if (!ExchangeNumber(maxTriggerTime_, kMaxTriggerTimeRange, entered.maxTriggerTime)) return;
  if (!ExchangeNumber(triggerHeight_, std::nullopt, entered.triggerHeight)) return;
  // Reached only when both numbers were taken, so a half-checked record never replaces the stored
  // one.
  record_ = entered;
  QDialog::accept();
}
