// The spectrum view's pane, and a stand-in for the control panel until its own class takes the
// factory function over: an empty panel in the panel's grey.

#include <QPalette>
#include <QWidget>

#include "ui/frame/Panes.h"
#include "ui/view/QMView.h"

QWidget* CreateViewPane(QWidget* parent, CQM40AppDoc* document) {
  return QMView::CreatePane(parent, document);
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
