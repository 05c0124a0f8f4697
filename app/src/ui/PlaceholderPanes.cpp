// Stand-ins for the spectrum view and the control panel until their own classes take these two
// factory functions over: a dark pane for the view (it takes the keyboard focus as the view will)
// and an empty panel in the panel's grey.

#include <QPalette>
#include <QWidget>

#include "Panes.h"

QWidget* CreateViewPane(QWidget* parent, CQM40AppDoc* /*document*/) {
  auto* view = new QWidget(parent);
  view->setObjectName("QMView");
  view->setFocusPolicy(Qt::StrongFocus);
  view->setAutoFillBackground(true);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, QColor(0x22, 0x28, 0x2A));
  view->setPalette(palette);
  return view;
}

QWidget* CreatePanelPane(QWidget* parent, CQM40AppDoc* /*document*/) {
  auto* panel = new QWidget(parent);
  panel->setObjectName("CControl");
  panel->setFocusPolicy(Qt::StrongFocus);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(198, 205, 198));
  panel->setPalette(palette);
  panel->setMinimumWidth(50);
  return panel;
}
