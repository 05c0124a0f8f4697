/*
 * Builds the time-gate dialog: three number fields and an edge list, filled from the caller's
 * record. On OK each time is checked against its range in turn. The first refused value keeps the
 * dialog open and the record unchanged; otherwise the record takes all four values and the dialog
 * closes.
 */
#include "ui/dialogs/TimeGateDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/widgets/DialogLook.h"

namespace {

// Makes a numbered edit field at the shared x and width and shows value through ShowNumber; only y
// differs between the three fields.
QLineEdit* NumberField(QWidget* parent, int id, int y, double value) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::number(id));
  field->setGeometry(FromDialogUnits(100, y, 65, 14));
  ShowNumber(field, value);
  return field;
}

// Labels share one width of 90 dialog units; only the position varies.
void Label(QWidget* parent, const char* text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(FromDialogUnits(x, y, 90, 9));
}

}  // namespace

TimeGateDlg::TimeGateDlg(const TimeGateRecord& current, QWidget* parent) : QDialog(parent), record_(current) {
  setObjectName("324");
  setWindowTitle("Time-Gate Analysis");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 172, 94).size());

  Label(this, "Gate Length      (ms)", 8, 10);
  Label(this, "Capture Length (ms)", 7, 25);
  Label(this, "Gate Delay        (ms)", 7, 41);
  Label(this, "Trigger Edge Type", 7, 56);
  gateLength_ = NumberField(this, 1009, 7, record_.gateLength);
  captureLength_ = NumberField(this, 1010, 23, record_.captureLength);
  gateDelay_ = NumberField(this, 1011, 39, record_.gateDelay);

  edge_ = new EditCombo(1008, this);
  edge_->setGeometry(FromDialogUnits(100, 55, 65, 14));
  for (std::string_view name : kGateEdgeNames) edge_->addItem(QString::fromUtf8(name.data(), name.size()));
  // GateEdgeEntry maps the stored edge to a list position, and GateEdgeFromSelection in accept
  // maps the position back.
  edge_->Select(GateEdgeEntry(record_.edge));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(63, 73, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TimeGateDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(115, 73, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishDialogLook(this);
}

void TimeGateDlg::accept() {
  // Checked into a copy: a refused field leaves the record as the caller gave it.
  TimeGateRecord entered = record_;
  // The edge is taken first and needs no check. The times follow in screen order, so the first bad
  // one stops the rest from being read.
  entered.edge = GateEdgeFromSelection(edge_->Selection());
  if (!ExchangeNumber(gateLength_, kGateLengthRange, entered.gateLength)) return;
  if (!ExchangeNumber(captureLength_, kCaptureLengthRange, entered.captureLength)) return;
  if (!ExchangeNumber(gateDelay_, kGateDelayRange, entered.gateDelay)) return;
  record_ = entered;
  QDialog::accept();
}
