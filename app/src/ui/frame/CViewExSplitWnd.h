#pragma once
// The frame's static 1x2 splitter: the view on the left, the 480-pixel control panel on the right.
// Commands go to the view whatever pane has the focus (the frame's actions are window-wide), so the
// splitter only has to keep the panel column.

#include <QSplitter>

class CViewExSplitWnd : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kPanelWidth = 480;
  static constexpr int kPanelMinimum = 50;

  explicit CViewExSplitWnd(QWidget* parent = nullptr);

  // Pane (0, 0), the view: the pane that commands are routed to.
  QWidget* GetActivePane() const { return widget(0); }
  QWidget* Panel() const { return widget(1); }
  int ViewWidth() const;
  int PanelWidth() const;
  void SetColumns(int viewWidth, int panelWidth);
};
