/*
 * Gives the dialogs and the control panel their shared look and input handling. The panel
 * background is a palette change. The dialog font and the widened drop-down lists are applied
 * once, when construction ends. A message box can be diverted to a log file named by the
 * environment, and number fields report a bad entry through that same message path. EditCombo
 * remembers whether its edit part was typed into, and its key filter marks an Enter that follows
 * typing, so that the activation Enter causes does not count as picking an entry.
 */
#include "ui/widgets/DialogLook.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QWidget>

void UsePanelBackground(QWidget* widget) {
  // Without this flag the widget does not fill its background, so the Window colour set below
  // would not be painted.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, PanelBackground());
  widget->setPalette(palette);
}

void FinishDialogLook(QWidget* dialog) {
  QFont font("Liberation Sans");
  font.setPointSize(8);
  dialog->setFont(font);
  // Only the combo boxes that exist when this runs are widened; a list created later needs its own
  // call.
  for (QComboBox* list : dialog->findChildren<QComboBox*>()) FitListToEntries(list);
}

void FitListToEntries(QComboBox* list) {
  QAbstractItemView* view = list->view();
  const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The popup's minimum width is the widest entry of column 0 plus both frame edges plus a scroll
  // bar's width, so a scrolling list does not clip the entry either. For example, a 120-pixel
  // entry with a 1-pixel frame and a 16-pixel bar gives 138.
  view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() + scrollBar);
}

void ShowDialogMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
  const QString caption = "QM40";
  const QString logPath = qEnvironmentVariable("QM_MESSAGE_LOG");
  // While the log variable is set, no box is shown and nothing waits for a user. If the file fails
  // to open, the message is dropped.
  if (!logPath.isEmpty()) {
    QFile file(logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
      file.write(QString("%1: %2\n").arg(caption, text).toUtf8());
    }
    return;
  }
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

bool ExchangeNumber(QLineEdit* field, std::optional<NumberRange> range, double& value) {
  const FieldReading reading = ReadField(field->text().toStdString(), range);
  if (!reading.value) {
    ShowDialogMessage(field->window(), QString::fromStdString(reading.prompt), QMessageBox::Warning);
    // Focus and selection go back to the field so the user can type over the rejected text at
    // once.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
  }
  value = *reading.value;
  return true;
}

void ShowNumber(QLineEdit* field, double value) {
  field->setText(QString::fromStdString(FieldText(value)));
}

EditCombo::EditCombo(int id, QWidget* parent) : QComboBox(parent) {
  setObjectName(QString::number(id));
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // Typed text stays what was typed: no completion turns it into an entry behind the user's back.
  setCompleter(nullptr);
  // textEdited comes only from user edits, so setText and setCurrentIndex from code leave the
  // typed flag alone.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typed_ = true; });
  connect(this, &QComboBox::activated, this, [this] {
    // An activation caused by Enter after typing keeps the flag, so Selection() stays -1 even when
    // the typed text names an entry.
    if (!enterAfterTyping_) typed_ = false;
  });
  lineEdit()->installEventFilter(this);
}

bool EditCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Worked out on every key press, so any key other than Enter clears the mark.
    enterAfterTyping_ = typed_ && (key == Qt::Key_Return || key == Qt::Key_Enter);
  }
  // The key is passed on unchanged; the combo box still handles it.
  return QComboBox::eventFilter(watched, event);
}

void EditCombo::Select(int index) {
  typed_ = false;
  // Any index outside the list becomes -1, which leaves no entry current.
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
}
