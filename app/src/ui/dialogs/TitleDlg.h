#pragma once
// "Title": the text the view shows as its title.

#include <QDialog>
#include <string>

class QLineEdit;

class TitleDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TitleDlg(QWidget* parent = nullptr);

  // After OK: the text as entered, possibly empty.
  const std::string& Title() const { return title_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_;
  std::string title_;
};
