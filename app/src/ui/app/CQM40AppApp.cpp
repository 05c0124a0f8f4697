/*
 * Builds and tears down the application's objects in a fixed order: folders and message presenter
 * first, then the window glue, then the document over the device interface and that glue, then the
 * frame over the document. The frame is handed to the glue only once its splitter is ready.
 * Closing the frame or destroying the application closes the document once, guarded by a flag,
 * before the frame and document go. A termination signal becomes one byte on a socket pair, and
 * the event loop reads that byte and closes the frame.
 */
#include "ui/app/CQM40AppApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>

#include "model/document/CQM40AppDoc.h"
#include "model/files/UserFolders.h"
#include "ui/app/QmApiDevice.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/app/QtMessagePresenter.h"
#include "ui/frame/CMainFrame.h"

namespace {

// Both ends of the socket pair; -1 until CloseOnTerminationSignals creates it, and a later call
// reuses the pair.
int signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only writes one byte with write(); the event loop does the
// real work when it reads that byte.
void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void SetApplicationIdentity() {
  QCoreApplication::setOrganizationName(CQM40AppApp::kRegistryKey);
  QCoreApplication::setApplicationName("QM40");
}

CQM40AppApp::CQM40AppApp(std::unique_ptr<DeviceApi> api) : api_(std::move(api)) {
  if (!api_) api_ = std::make_unique<QmApiDevice>();
}

CQM40AppApp::~CQM40AppApp() {
  // Every thread of the document has ended once this returns; only then may the windows go.
  OnCloseDocument();
  // The glue forgets the frame before the frame is destroyed, since the dialogs it opens take the
  // frame as parent.
  if (ui_) ui_->SetFrame(nullptr);
  frame_.reset();
  document_.reset();
}

bool CQM40AppApp::InitInstance(const QStringList& /*arguments*/) {
  SetApplicationIdentity();
  SetPlatformFolders(
      {[] { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString(); },
       [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString(); }});

  presenter_ = std::make_unique<QtMessagePresenter>();
  presenter_->Install();

  ui_ = std::make_unique<QtDocumentUi>();
  document_ = std::make_unique<CQM40AppDoc>(*api_, *ui_);
  frame_ = std::make_unique<CMainFrame>(document_.get());
  // Without a ready splitter the frame has no panes, and returning false ends the program before
  // the glue sees the frame.
  if (!frame_->SplitterReady()) return false;
  ui_->SetFrame(frame_.get());
  connect(frame_.get(), &CMainFrame::FrameClosing, this, &CQM40AppApp::OnCloseDocument);

  // Whatever the command line asked for, a new document.
  if (!document_->OnNewDocument()) return false;

  // Maximised; placed by hand as well, since there may be no window manager to do it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    frame_->setGeometry(screen->availableGeometry());
  frame_->showMaximized();
  return true;
}

void CQM40AppApp::OnNewDocument() {
  if (document_) document_->OnNewDocument();
}

void CQM40AppApp::OnCloseDocument() {
  if (documentClosed_ || !document_) return;
  documentClosed_ = true;
  document_->OnCloseDocument();
}

void CQM40AppApp::CloseOnTerminationSignals() {
  // An existing pair is kept; if socketpair fails, the signals keep their default action.
  if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
    // frame_ is still null if the signal comes before InitInstance builds it; the byte is then
    // read and nothing else happens.
    if (frame_) frame_->close();
  });
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
