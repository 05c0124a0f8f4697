#pragma once
// The two panes of the main frame's splitter: the spectrum view on the left and the control panel on
// the right. They are made and joined to the frame here, so that neither of them knows the frame.

class QWidget;

class CMainFrame;
class CQM40AppDoc;

// The view's pane, joined to `frame`: the view's commands become the frame's, its status text goes to
// the frame's message pane, and it prints on the frame's printer.
QWidget* CreateViewPane(CMainFrame& frame, QWidget* parent, CQM40AppDoc* document);
QWidget* CreatePanelPane(QWidget* parent, CQM40AppDoc* document);
// The view's pane and its window take the keyboard (the frame being the active window).
void ActivateViewPane(QWidget* pane);
