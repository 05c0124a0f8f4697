#pragma once
// The application: builds the document, the main frame with its panes and the message boxes, starts
// the acquisition and shows the frame. One instance per QApplication.

#include <QObject>
#include <QStringList>
#include <memory>

#include "model/base/DeviceApi.h"

class CMainFrame;
class QSocketNotifier;
class QtDocumentUi;
class QtMessagePresenter;

class CQM40AppDoc;

class CQM40AppApp : public QObject {
  Q_OBJECT

 public:
  // The organisation name under which the frame keeps its profile values.
  static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";

  // Production uses qm_api; tests hand in their own device interface.
  explicit CQM40AppApp(std::unique_ptr<DeviceApi> api = nullptr);
  ~CQM40AppApp() override;

  // False ends the program. A file named on the command line is ignored: the program always starts
  // with a new document.
  bool InitInstance(const QStringList& arguments);

  CMainFrame* MainFrame() const { return frame_.get(); }
  CQM40AppDoc* Document() const { return document_.get(); }
  QtDocumentUi* DocumentUi() const { return ui_.get(); }

  // SIGTERM and SIGINT close the main window as the user would, so the device is closed cleanly.
  void CloseOnTerminationSignals();

 private:
  void OnNewDocument();
  void OnCloseDocument();

  std::unique_ptr<DeviceApi> api_;
  std::unique_ptr<QtMessagePresenter> presenter_;
  std::unique_ptr<QtDocumentUi> ui_;
  std::unique_ptr<CQM40AppDoc> document_;
  std::unique_ptr<CMainFrame> frame_;
  QSocketNotifier* signalNotifier_ = nullptr;
  bool documentClosed_ = false;
};

// The process-wide settings identity ("Local AppWizard-Generated Applications", "QM40").
void SetApplicationIdentity();
