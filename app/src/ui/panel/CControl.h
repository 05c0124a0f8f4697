#pragma once
// The control panel beside the spectrum view: ten groups of buttons and selectors that change the
// settings, the traces and the markers. What each control does lives in PanelHandlers; the panel
// binds its controls to those commands and shows the lit states and selections they leave. The panel
// is a form of fixed extent; its pane scrolls it when the window leaves less room than that.

#include <QWidget>
#include <memory>

class CDKVButton;
class CDKVRadioButton;
class CDKVTray;
class CQM40AppDoc;
class PanelHandlers;

class CControl : public QWidget {
  Q_OBJECT

 public:
  // `document` may be null (a frame without a document): the controls then do nothing.
  CControl(CQM40AppDoc* document, QWidget* parent = nullptr);
  ~CControl() override;

  // The splitter's pane: the panel on a scroll area that shows it at its scroll position.
  static QWidget* CreatePane(CQM40AppDoc* document, QWidget* parent);
  // The panel behind the frame's panel pane (or the panel itself), or null.
  static CControl* FromPane(QWidget* pane);
  // The room the form needs before its pane scrolls.
  static QSize FormSize();

  // The lit buttons, the marker caption and the selections from the document's data. Sets nothing
  // that raises a Click.
  void RefreshFromSettings();
  void RefreshMarkerControls();
  void RefreshTraceButtons();
  void RefreshBandwidthButtons();

  // A control by its id (tests and the frame find them by objectName too).
  CDKVButton* Button(int id) const;

 private:
  void OnInitialUpdate();
  void Apply(unsigned refresh);
  void RefreshSpurReject();

  CQM40AppDoc* doc_;
  std::unique_ptr<PanelHandlers> handlers_;

  CDKVRadioButton* detectorSelector = nullptr;
  CDKVRadioButton* unitsSelector = nullptr;
  CDKVTray* markerTray = nullptr;
  CDKVButton* updateOnButton = nullptr;
  CDKVRadioButton* sweepRepeatSelector = nullptr;
  CDKVRadioButton* triggerSelector = nullptr;
  CDKVButton* normalButton = nullptr;
  CDKVButton* maxHoldButton = nullptr;
  CDKVButton* minHoldButton = nullptr;
  CDKVButton* averageButton = nullptr;
  CDKVButton* spurRejectButton = nullptr;
  CDKVButton* rbwAutoButton = nullptr;
  CDKVButton* vbwAutoButton = nullptr;
  CDKVButton* nativeButton = nullptr;
};
