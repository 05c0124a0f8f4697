#pragma once
// The two panes of the main frame's splitter: the spectrum view on the left and the control panel on
// the right. The frame only asks for them here; their classes live in their own files.

class QWidget;

class CQM40AppDoc;

QWidget* CreateViewPane(QWidget* parent, CQM40AppDoc* document);
QWidget* CreatePanelPane(QWidget* parent, CQM40AppDoc* document);
// The view's pane and its window take the keyboard (the frame being the active window).
void ActivateViewPane(QWidget* pane);
