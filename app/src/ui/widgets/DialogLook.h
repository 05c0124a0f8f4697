#pragma once
// What the program's dialogs share, and with them the control panel: their layout in dialog units, the
// panel's grey background, the boxes a dialog shows over itself, and drop-down lists with an edit part.

#include <QComboBox>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <optional>

#include "model/settings/SettingsDialogs.h"

class QLineEdit;
class QWidget;

// Dialog units of the 8-point dialog font in pixels.
inline QRect FromDialogUnits(int x, int y, int w, int h) {
  return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}

// The background of the control panel, the value entry and the title, channel-power and colour
// dialogs.
inline QColor PanelBackground() {
  return QColor(198, 205, 198);
}
void UsePanelBackground(QWidget* widget);

// The end of every dialog's construction: the dialog font its dialog units are measured in (8-point
// Liberation Sans, metric-compatible with the dialogs' own), and drop-down lists as wide as their
// entries.
void FinishDialogLook(QWidget* dialog);
// A drop-down list opens wide enough for its longest entry (the box itself keeps its width).
void FitListToEntries(QComboBox* list);

// A box owned by `owner` with the application's caption "QM40". Like every box of the program it
// only appends "caption: text" to the file QM_MESSAGE_LOG names when that is set.
void ShowDialogMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon);

// The data exchange of a number field on OK: the field's text into `value`, or, when the text is not a
// number inside `range`, the prompt, the field focused with its text selected, and false (the dialog
// stays open).
bool ExchangeNumber(QLineEdit* field, std::optional<NumberRange> range, double& value);
// The field shows `value` as the exchange writes it.
void ShowNumber(QLineEdit* field, double value);

// A drop-down list with an edit part. Text the user types there leaves the list without a selection
// until an entry is picked again.
class EditCombo : public QComboBox {
  Q_OBJECT

 public:
  EditCombo(int id, QWidget* parent);
  // The picked entry, or -1 after typing or when none is selected.
  int Selection() const { return typed_ ? -1 : currentIndex(); }
  // Selects that entry from code; an index without an entry selects none.
  void Select(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool typed_ = false;
  // Enter in the edit part: the list takes typed text that names an entry as that entry, but typing is
  // no choice.
  bool enterAfterTyping_ = false;
};
