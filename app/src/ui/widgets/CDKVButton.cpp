#include "ui/widgets/CDKVButton.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

constexpr int kLampHeight = 4;

QColor InkOn(const QColor& face) {
  // By the brightness the eye sees (BT.601 luma), not by the colour's lightness: pure blue and pure red
  // are as "light" as mid grey but read as dark faces.
  const double luma = 0.299 * face.red() + 0.587 * face.green() + 0.114 * face.blue();
  return luma < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

CDKVButton::CDKVButton(int id, const QString& caption, int style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setObjectName(QString::number(id));
  setText(caption);
  setCheckable(false);
  // A click leaves the keyboard focus where it was: in a dialog the edit field keeps it, so Enter
  // after keypad use still means OK.
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, &CDKVButton::Click);
}

void CDKVButton::SetLit(int lit) {
  const bool on = lit != 0;
  if (on == lit_) return;
  lit_ = on;
  update();
}

void CDKVButton::SetColor(ColorRef color) {
  color_ = color;
  hasColor_ = true;
  update();
}

void CDKVButton::SetUp() {
  lampShown_ = true;
  update();
}

QRect CDKVButton::LampRect() const {
  return QRect(4, 3, std::max(width() - 8, 1), kLampHeight);
}

QPoint CDKVButton::FacePoint() const {
  // Lower left corner of the face: below the lamp, left of any centred caption, inside the bevel and
  // outside the focus frame.
  return QPoint(2, height() - 3);
}

QSize CDKVButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text()) + 16, metrics.height() + kLampHeight + 12);
}

QColor CDKVButton::FaceColor() const {
  QColor face = PlainFace();
  if (hasColor_) {
    face = QColor(RedOf(color_), GreenOf(color_), BlueOf(color_));
  } else if (style_ == Preset) {
    face = PresetFace();
  }
  return face;
}

void CDKVButton::DrawArrow(QPainter& painter, const QRect& area, const QColor& ink) const {
  const int size = std::max(4, std::min(area.width(), area.height()) / 3);
  const QPointF c = QRectF(area).center();
  QPainterPath path;
  switch (style_) {
    case Left:
      path.moveTo(c.x() - size * 0.6, c.y());
      path.lineTo(c.x() + size * 0.6, c.y() - size);
      path.lineTo(c.x() + size * 0.6, c.y() + size);
      break;
    case Right:
      path.moveTo(c.x() + size * 0.6, c.y());
      path.lineTo(c.x() - size * 0.6, c.y() - size);
      path.lineTo(c.x() - size * 0.6, c.y() + size);
      break;
    case Up:
      path.moveTo(c.x(), c.y() - size * 0.6);
      path.lineTo(c.x() - size, c.y() + size * 0.6);
      path.lineTo(c.x() + size, c.y() + size * 0.6);
      break;
    default:
      path.moveTo(c.x(), c.y() + size * 0.6);
      path.lineTo(c.x() - size, c.y() - size * 0.6);
      path.lineTo(c.x() + size, c.y() - size * 0.6);
      break;
  }
  path.closeSubpath();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(path, ink);
  painter.setRenderHint(QPainter::Antialiasing, false);
}

void CDKVButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect all = rect();
  QColor face = FaceColor();
  if (isDown()) face = face.darker(120);

  painter.fillRect(all, face);
  // A raised bevel, sunk while pressed.
  const QColor light = isDown() ? face.darker(150) : face.lighter(140);
  const QColor dark = isDown() ? face.lighter(140) : face.darker(160);
  painter.setPen(light);
  painter.drawLine(all.topLeft(), all.topRight());
  painter.drawLine(all.topLeft(), all.bottomLeft());
  painter.setPen(dark);
  painter.drawLine(all.bottomLeft(), all.bottomRight());
  painter.drawLine(all.topRight(), all.bottomRight());

  if (LampShown()) painter.fillRect(LampRect(), lit_ ? LitColor() : UnlitColor());

  QColor ink = InkOn(face);
  if (!isEnabled()) ink = QColor(128, 128, 128);
  const QRect content = all.adjusted(2, 3 + kLampHeight, -2, -2);
  if (style_ >= Left && style_ <= Down) {
    DrawArrow(painter, content, ink);
  } else {
    QFont captionFont = font();
    if (style_ == Preset) captionFont.setBold(true);
    painter.setFont(captionFont);
    painter.setPen(ink);
    painter.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, text());
  }
  if (hasFocus()) {
    painter.setPen(QPen(ink, 1, Qt::DotLine));
    painter.drawRect(all.adjusted(3, 3, -4, -4));
  }
}
