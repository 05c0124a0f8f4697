#include "ui/frame/Panes.h"

#include <QWidget>

#include "ui/frame/CMainFrame.h"
#include "ui/panel/CControl.h"
#include "ui/view/QMView.h"

QWidget* CreateViewPane(CMainFrame& frame, QWidget* parent, CQM40AppDoc* document) {
  QWidget* pane = QMView::CreatePane(parent, document);
  QMView* view = QMView::FromPane(pane);
  if (!view) return pane;
  frame.AddCommands(view->Commands());
  // Queued: the text shows once the mouse event that made it is done.
  QObject::connect(view, &QMView::StatusTextChanged, &frame, &CMainFrame::SetMessageText,
                   Qt::QueuedConnection);
  view->SetPrinterSource([&frame] { return frame.Printer(); });
  return pane;
}

QWidget* CreatePanelPane(QWidget* parent, CQM40AppDoc* document) {
  return CControl::CreatePane(document, parent);
}

void ActivateViewPane(QWidget* pane) {
  pane->setFocus(Qt::OtherFocusReason);
  // The keys go to the view's own window. The pane hands its window the focus only when the pane gains
  // it, which it does not when it kept it, as the frame's focus widget, through a dialog.
  if (QMView* view = QMView::FromPane(pane)) view->requestActivate();
}
