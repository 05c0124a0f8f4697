#pragma once
// "Enter Value": the one dialog through which the program asks for a number. A title in a group box,
// the value in an edit field, a unit list that suits the kind, and a keypad for the mouse. On OK the
// entry is read into `Result()` and, for the amplitude kinds, `Unit()`.

#include <QDialog>
#include <optional>

#include "model/units/ValueEntry.h"

class CDKVTray;
class EditCombo;
class QLineEdit;

class ValueDlg : public QDialog {
  Q_OBJECT

 public:
  // An empty entry: no text, kind Plain. The caller sets the title and prepares it.
  explicit ValueDlg(QWidget* parent = nullptr);
  ValueDlg(const QString& title, int kind, double initial, QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  // Shows `value` for `kind` (a ValueKind or the AmplitudeUnit of an amplitude).
  void Prepare(double value, int kind);

  // After OK: the entered number, and the unit (see EnteredValue).
  double Result() const { return result_; }
  int Unit() const { return unit_; }
  // What a caller applies: the entry after OK, nothing after Cancel or when the entry kept the
  // initial value, so that "Value Didn't Change" holds.
  std::optional<EnteredValue> Entered() const;

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddKey(int id, const QString& caption, char key, int x, int y, int w);
  void Press(char key);

  CDKVTray* tray_;
  QLineEdit* edit_;
  EditCombo* units_;
  PreparedValue prepared_;
  bool edited_ = false;
  bool accepted_ = false;
  bool kept_ = false;
  double result_ = 0;
  int unit_ = 0;
};
