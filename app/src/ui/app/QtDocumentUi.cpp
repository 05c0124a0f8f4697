#include "ui/app/QtDocumentUi.h"

#include <QMetaObject>
#include <QWidget>

#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"
#include "ui/dialogs/WaitDlg.h"

QtDocumentUi::QtDocumentUi() = default;

QtDocumentUi::~QtDocumentUi() {
  if (waitDlg_ && !waitDlg_->parent()) delete waitDlg_.data();
}

void QtDocumentUi::CreateWaitDialog() {
  if (!waitDlg_) waitDlg_ = new WaitDlg(frame_);
}

WaitDialogControl& QtDocumentUi::WaitDialog() {
  if (waitDlg_) return *waitDlg_;
  return noWaitDialog_;
}

void QtDocumentUi::InvalidateView() {
  if (!frame_) return;
  QWidget* pane = frame_->View();
  if (!pane) return;
  // The view draws on its own thread; asking it for a frame is all a repaint needs.
  QMetaObject::invokeMethod(
      pane,
      [pane] {
        if (QMView* view = QMView::FromPane(pane)) view->Invalidate();
      },
      Qt::QueuedConnection);
}

void QtDocumentUi::RefreshControlPanel() {
  if (!frame_) return;
  QWidget* panel = frame_->Panel();
  // The panel offers RefreshFromSettings once it has controls to refresh.
  if (panel && panel->metaObject()->indexOfMethod("RefreshFromSettings()") >= 0) {
    QMetaObject::invokeMethod(panel, "RefreshFromSettings");
  }
}

void QtDocumentUi::ActivateView() {
  if (!frame_) return;
  if (QWidget* view = frame_->View()) view->setFocus(Qt::OtherFocusReason);
}
