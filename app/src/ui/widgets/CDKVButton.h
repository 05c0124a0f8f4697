#pragma once
// The panel's push button: a caption, a style, a lamp that the host lights, and a colour. It raises
// Click when the user presses it and never changes its own lit state: the host shows the state of the
// setting after every change.

#include <QAbstractButton>

#include "model/files/ColorScheme.h"

class CDKVButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum Style : int { Plain = 0, Left = 1, Right = 2, Up = 3, Down = 4, Preset = 5, Colour = 7 };

  // `id` becomes the objectName, so hosts and tests find the button by its control id. The step
  // buttons (Left to Down) carry a single space as caption and show an arrow instead.
  CDKVButton(int id, const QString& caption, int style, QWidget* parent = nullptr);

  int ButtonStyle() const { return style_; }

  // Lit (non-zero) or unlit (0).
  void SetLit(int lit);
  bool Lit() const { return lit_; }
  // The face shows this colour (0x00BBGGRR).
  void SetColor(ColorRef color);
  ColorRef Color() const { return color_; }
  // Set-up of a button that shows a setting: from now on its lamp shows unlit too, not only lit.
  void SetUp();
  bool LampShown() const { return lampShown_ || lit_; }

  // Where the lamp is drawn, and a point of the face clear of lamp, caption and frame.
  QRect LampRect() const;
  QPoint FacePoint() const;

  static QColor LitColor() { return QColor(40, 230, 40); }
  static QColor UnlitColor() { return QColor(70, 82, 70); }
  static QColor PlainFace() { return QColor(228, 232, 228); }
  static QColor PresetFace() { return QColor(150, 36, 30); }

  QSize sizeHint() const override;

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor FaceColor() const;
  void DrawArrow(QPainter& painter, const QRect& area, const QColor& ink) const;

  int style_;
  bool lit_ = false;
  bool lampShown_ = false;
  bool hasColor_ = false;
  ColorRef color_ = 0;
};
