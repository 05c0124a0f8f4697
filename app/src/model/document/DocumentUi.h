#pragma once
// What the document asks of the windows around it. The document's logic stays free of widgets; the
// program implements this with the frame, the view, the panel and the wait dialog.

class WaitDialogControl;

class DocumentUi {
 public:
  virtual ~DocumentUi() = default;
  // Creates the modeless wait dialog (GUI thread, once per document).
  virtual void CreateWaitDialog() = 0;
  // The wait dialog; safe from the acquisition thread (posts only).
  virtual WaitDialogControl& WaitDialog() = 0;
  // Repaints the view without erasing; safe from any thread (posted).
  virtual void InvalidateView() = 0;
  // GUI thread: the control panel shows the current settings again.
  virtual void RefreshControlPanel() = 0;
  // GUI thread: the view becomes the active view and takes the keyboard focus.
  virtual void ActivateView() = 0;
};
