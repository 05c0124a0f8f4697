// The spectrum view's pane. The control panel's pane is made by CControl (ui/panel/CControl.cpp).

#include <QWidget>

#include "ui/frame/Panes.h"
#include "ui/view/QMView.h"

QWidget* CreateViewPane(QWidget* parent, CQM40AppDoc* document) {
  return QMView::CreatePane(parent, document);
}

void ActivateViewPane(QWidget* pane) {
  pane->setFocus(Qt::OtherFocusReason);
  // The keys go to the view's own window. The pane hands its window the focus only when the pane gains
  // it, which it does not when it kept it, as the frame's focus widget, through a dialog.
  if (QMView* view = QMView::FromPane(pane)) view->requestActivate();
}
