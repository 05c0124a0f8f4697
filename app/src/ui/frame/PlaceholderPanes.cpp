// The spectrum view's pane. The control panel's pane is made by CControl (ui/panel/CControl.cpp).

#include "ui/frame/Panes.h"
#include "ui/view/QMView.h"

QWidget* CreateViewPane(QWidget* parent, CQM40AppDoc* document) {
  return QMView::CreatePane(parent, document);
}
