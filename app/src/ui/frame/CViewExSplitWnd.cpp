/*
 * A horizontal two-column splitter: widths read as 0 for a missing pane, SetColumns clamps the
 * view at 0 and the panel at kPanelMinimum, and panes never collapse.
 */
#include "ui/frame/CViewExSplitWnd.h"

#include <algorithm>

CViewExSplitWnd::CViewExSplitWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setObjectName("CViewExSplitWnd");
  setChildrenCollapsible(false);
}

int CViewExSplitWnd::ViewWidth() const {
  return count() > 0 ? sizes().value(0) : 0;
}

int CViewExSplitWnd::PanelWidth() const {
  return count() > 1 ? sizes().value(1) : 0;
}

void CViewExSplitWnd::SetColumns(int viewWidth, int panelWidth) {
  setSizes({std::max(viewWidth, 0), std::max(panelWidth, kPanelMinimum)});
}
