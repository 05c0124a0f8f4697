#pragma once
// The panel's selector: a row or column of items of which one is selected. The host sets the labels
// and the selection; Click tells it that the user picked an item (also the one already selected), and
// by then Selected() is that item. Selecting from code raises no Click.

#include <QFrame>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

class CDKVRadioButton : public QFrame {
  Q_OBJECT

 public:
  // `id` becomes the objectName; item i is named "<id>.<i>".
  explicit CDKVRadioButton(int id, QWidget* parent = nullptr);

  // Replaces the items by these labels, in order; nothing is selected afterwards.
  void SetItems(const QStringList& labels);
  // Set-up after the labels: only accepted.
  void SetUp() {}
  // That item becomes the selected one; an index without an item leaves none selected.
  void Select(int index);
  // The selected item, -1 when there is none.
  int Selected() const;

  int Count() const { return static_cast<int>(items_.size()); }
  QRadioButton* Item(int index) const;

 signals:
  void Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Arrange();

  int id_;
  QButtonGroup* group_;
  std::vector<QRadioButton*> items_;
};
