#include "ui/widgets/CDKVRadioButton.h"

#include <QButtonGroup>
#include <QRadioButton>

CDKVRadioButton::CDKVRadioButton(int id, QWidget* parent)
    : QFrame(parent), id_(id), group_(new QButtonGroup(this)) {
  setObjectName(QString::number(id));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  group_->setExclusive(true);
}

void CDKVRadioButton::SetItems(const QStringList& labels) {
  for (QRadioButton* item : items_) {
    group_->removeButton(item);
    delete item;
  }
  items_.clear();
  for (int i = 0; i < labels.size(); ++i) {
    auto* item = new QRadioButton(labels[i], this);
    item->setObjectName(QStringLiteral("%1.%2").arg(id_).arg(i));
    group_->addButton(item, i);
    // clicked comes after the exclusive group has moved the selection, and also for the item that
    // was selected already.
    connect(item, &QRadioButton::clicked, this, &CDKVRadioButton::Click);
    items_.push_back(item);
    item->show();
  }
  Arrange();
}

void CDKVRadioButton::Select(int index) {
  if (index >= 0 && index < Count()) {
    items_[static_cast<size_t>(index)]->setChecked(true);
    return;
  }
  // An exclusive group keeps one item checked; it lets go only while not exclusive.
  group_->setExclusive(false);
  for (QRadioButton* item : items_) item->setChecked(false);
  group_->setExclusive(true);
}

int CDKVRadioButton::Selected() const {
  return group_->checkedId();
}

QRadioButton* CDKVRadioButton::Item(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void CDKVRadioButton::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Arrange();
}

void CDKVRadioButton::Arrange() {
  if (items_.empty()) return;
  const QRect area = contentsRect().adjusted(4, 1, -2, -1);
  const int n = Count();
  // A wide, low selector lays its items side by side; otherwise they stand one above the other.
  const bool row = area.width() >= 3 * area.height();
  for (int i = 0; i < n; ++i) {
    QRect cell;
    if (row) {
      const int x0 = area.left() + area.width() * i / n;
      const int x1 = area.left() + area.width() * (i + 1) / n;
      cell = QRect(x0, area.top(), x1 - x0, area.height());
    } else {
      const int y0 = area.top() + area.height() * i / n;
      const int y1 = area.top() + area.height() * (i + 1) / n;
      cell = QRect(area.left(), y0, area.width(), y1 - y0);
    }
    items_[static_cast<size_t>(i)]->setGeometry(cell);
  }
}
