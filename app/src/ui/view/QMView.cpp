#include "ui/view/QMView.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPlatformSurfaceEvent>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QResizeEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/files/BmpWriter.h"
#include "model/files/UserFile.h"
#include "model/files/UserFolders.h"
#include "model/view/ViewHandlers.h"
#include "ui/view/GlContext.h"
#include "ui/view/render/SpectrumRenderer.h"

namespace {

using namespace std::chrono_literals;

// The render thread serves a read-back within one frame; this only bounds a broken display.
constexpr auto kReadBackWait = 10s;
// How long the render thread sleeps between looks at its run flag while no frame is asked for.
constexpr auto kRenderIdleWait = 100ms;

constexpr const char* kNothingToPrintText = "The window has no picture to print";
constexpr const char* kPictureNotReadText = "The picture could not be read from the display to print";
constexpr const char* kPictureNotReadForSavingText = "The picture could not be read from the display to save";
constexpr const char* kPictureNotWrittenText = "The picture could not be written to the file";

// One page, the picture scaled to the page width.
void DrawPage(QPainter& painter, const QImage& image) {
  const QRect page = painter.viewport();
  const float aspect = static_cast<float>(image.width()) / static_cast<float>(image.height());
  const int destHeight = static_cast<int>(page.width() / aspect);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, page.width(), destHeight), image);
}

// Platforms without OpenGL at all (the off-screen one of widget tests) get a view that draws nothing;
// anywhere else a context that cannot be made ends the program, as a failed pixel format does.
bool PlatformHasNoOpenGL() {
  return QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal";
}

}  // namespace

QMView::QMView(CQM40AppDoc* document)
    : document_(document), renderer_(std::make_unique<SpectrumRenderer>(*document, *this)) {
  setObjectName("QMViewWindow");
  GlContext::SetWindowFormat(*this);
  colorHandoff.Publish(document->colors.colors);
  create();
  document_->SetView(this);
}

void QMView::StartRendering() {
  if (renderThread_) return;
  renderRun_ = true;
  renderThread_ = QThread::create([this] { RenderThreadProc(); });
  renderThread_->setObjectName("QMView render");
  renderThread_->start();
}

QMView::~QMView() {
  // The acquisition thread uses the view; it must be gone first.
  if (document_->AcquisitionRunning()) document_->StopAcquisition();
  document_->SetView(nullptr);
  StopRendering();
}

void QMView::StopRendering() {
  renderRun_ = false;
  WakeRenderer();
  // Never killed: the loop checks the run flag at least every kRenderIdleWait and after each frame.
  if (renderThread_) {
    renderThread_->wait();
    delete renderThread_;
    renderThread_ = nullptr;
  }
}

bool QMView::event(QEvent* event) {
  // The window container destroys the native window before it deletes the view. The render thread
  // must be done with the surface by then: a context made current on a destroyed window crashes.
  if (event->type() == QEvent::PlatformSurface &&
      static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
    StopRendering();
  return QWindow::event(event);
}

QWidget* QMView::CreatePane(QWidget* parent, CQM40AppDoc* document) {
  auto* view = new QMView(document);
  QWidget* container = QWidget::createWindowContainer(view, parent);
  container->setObjectName("QMView");
  container->setFocusPolicy(Qt::StrongFocus);
  container->setMinimumSize(1, 1);
  view->pane_ = container;
  return container;
}

namespace {

// The check marks of the view's commands.
CommandState PersistenceState(const QMView& view) {
  return {true, view.persistenceOn.load()};
}

template <int kMode>
CommandState SpectrogramState(const QMView& view) {
  return {true, view.spectrogramMode.load() == kMode};
}

CommandState ColorBlindState(const QMView& view) {
  return {true, view.colorBlind.load()};
}

}  // namespace

std::span<const CommandRow<QMView>> QMView::CommandRows() {
  using C = CommandId;
  using V = QMView;
  static constexpr CommandRow<V> kRows[] = {
      {C::SaveBitmap, Handler<&V::OnSaveBitmap>},
      {C::FilePrint, Handler<&V::OnFilePrint>},
      {C::FilePrintDirect, Handler<&V::OnFilePrintDirect>},
      {C::FilePrintPreview, Handler<&V::OnFilePrintPreview>},
      {C::PersistenceOn, [](V& v) { ::OnPersistenceOn(v, *v.document_->traces); }, PersistenceState, true},
      {C::PersistenceClear, [](V& v) { ::OnPersistenceClear(v); }},
      {C::SpectrogramOff, [](V& v) { ::OnSpectrogramOff(v); }},
      {C::Spectrogram2D, [](V& v) { ::OnSpectrogram2D(v); }, SpectrogramState<SpectrogramMode::TwoD>, true},
      {C::Spectrogram3D, [](V& v) { ::OnSpectrogram3D(v); }, SpectrogramState<SpectrogramMode::ThreeD>, true},
      {C::ColorBlind, [](V& v) { ::OnColorBlind(v); }, ColorBlindState, true},
      {C::DecayRate, [](V& v) { ::OnDecayRate(v, v.document_->Ui()); }},
      {C::TraceLineWidth, [](V& v) { ::OnTraceLineWidth(v, v.document_->Ui()); }},
      {C::SetTitle, [](V& v) { ::OnSetTitle(v, v.document_->Ui()); }},
      {C::DisableTitle, [](V& v) { ::OnDisableTitle(v); }},
      {C::DownconverterOffset, [](V& v) { ::OnDownconverterOffset(v, v.document_->Ui()); }},
      {C::MarkerLeft, [](V& v) { v.StepMarker(-1); }},
      {C::MarkerRight, [](V& v) { v.StepMarker(+1); }},
  };
  return kRows;
}

std::vector<BoundCommand> QMView::Commands() {
  return BindCommands(*this, CommandRows());
}

void QMView::StepMarker(int direction) {
  ::StepActiveMarker(*document_->traces, document_->markers, direction);
  Invalidate();
}

QPoint QMView::DevicePosition(const QPointF& position) const {
  const qreal ratio = devicePixelRatio();
  return {static_cast<int>(position.x() * ratio), static_cast<int>(position.y() * ratio)};
}

void QMView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint p = DevicePosition(event->position());
    if (::OnLButtonDown(*document_->traces, document_->markers, *this, Layout(), p.x(), p.y())) Invalidate();
  }
  QWindow::mousePressEvent(event);
}

void QMView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) ::OnLButtonUp(*this);
  QWindow::mouseReleaseEvent(event);
}

void QMView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = DevicePosition(event->position());
  const MouseMoveOutcome outcome =
      ::OnMouseMove(document_->settings->Snapshot(), *this, Layout(), p.x(), p.y());
  if (outcome.repaint) Invalidate();
  emit StatusTextChanged(QString::fromStdString(outcome.status));
  QWindow::mouseMoveEvent(event);
}

void QMView::wheelEvent(QWheelEvent* event) {
  // A horizontal wheel is no notch of this one.
  const int delta = event->angleDelta().y();
  if (delta != 0 && ::OnMouseWheel(*this, delta)) Invalidate();
  QWindow::wheelEvent(event);
}

QMView* QMView::FromPane(QWidget* pane) {
  if (!pane) return nullptr;
  // The container's window is the view; find it among the top-level windows it was given to.
  for (QWindow* window : QGuiApplication::allWindows()) {
    auto* view = qobject_cast<QMView*>(window);
    if (view && view->pane_ == pane) return view;
  }
  return nullptr;
}

ViewLayout QMView::Layout() const {
  std::lock_guard lock(layoutMutex_);
  return layout_;
}

void QMView::exposeEvent(QExposeEvent*) {
  exposed_ = isExposed();
  // Drawing starts once the window is on the screen: before that its native window may still be
  // replaced on the GUI thread, and the render thread must never make the context current on it then.
  if (exposed_) StartRendering();
  if (exposed_) OnDraw();
}

void QMView::resizeEvent(QResizeEvent* event) {
  const qreal ratio = devicePixelRatio();
  clientWidth_ = static_cast<int>(event->size().width() * ratio);
  clientHeight_ = static_cast<int>(event->size().height() * ratio);
  OnDraw();
}

// ---- render thread --------------------------------------------------------------------------------

void QMView::RenderThreadProc() {
  if (InitGL()) RenderLoop();
  ReleaseGL();
  // Nobody will serve these any more.
  std::lock_guard lock(readBackMutex_);
  for (auto& request : readBacks_) request->done.set_value(false);
  readBacks_.clear();
}

bool QMView::InitGL() {
  renderContext_ = std::make_unique<GlContext>();
  if (!renderContext_->Create()) {
    if (PlatformHasNoOpenGL()) return false;
    std::_Exit(1);
  }
  // The window may not take the context yet (it is still being placed); the next frame tries again.
  glReady_ = SetUpGL();
  return true;
}

bool QMView::SetUpGL() {
  if (!renderContext_->MakeCurrent(*this)) return false;
  glewInit();  // its result is not needed: the entry points used here are all core ones
  renderer_->Init();
  renderContext_->DoneCurrent();
  return true;
}

void QMView::ReleaseGL() {
  if (!renderContext_) return;
  if (glReady_ && renderContext_->MakeCurrent(*this)) {
    renderer_->Release();
    renderContext_->DoneCurrent();
  }
  renderContext_.reset();
}

void QMView::RenderLoop() {
  while (renderRun_) {
    if (!WaitForFrameRequest(kRenderIdleWait)) continue;
    if (!glReady_) glReady_ = SetUpGL();
    if (glReady_) DrawFrame();
    EndFrame();
  }
}

void QMView::DrawFrame() {
  if (!renderContext_->MakeCurrent(*this)) return;
  const ViewLayout layout = renderer_->DrawFrame(clientWidth_, clientHeight_);
  {
    std::lock_guard lock(layoutMutex_);
    layout_ = layout;
  }
  // Read-backs take the frame just drawn from the back buffer, before it is presented.
  ServeReadBacks();
  if (layout.HasGraph() && exposed_) {
    renderContext_->SwapBuffers(*this);
    ++framesDrawn_;
    std::lock_guard lock(observerMutex_);
    if (frameObserver_) frameObserver_(renderer_->DescribeFrame());
  }
  renderContext_->DoneCurrent();
}

void QMView::SetFrameObserver(std::function<void(const FrameRecord&)> observer) {
  std::lock_guard lock(observerMutex_);
  frameObserver_ = std::move(observer);
}

void QMView::ServeReadBacks() {
  std::vector<std::shared_ptr<ReadBack>> requests;
  {
    std::lock_guard lock(readBackMutex_);
    requests.swap(readBacks_);
  }
  for (auto& r : requests) {
    // Never past the drawable: the window may have shrunk since the request was made.
    const bool fits = r->width <= clientWidth_ && r->height <= clientHeight_;
    if (fits && r->width > 0 && r->height > 0) {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, r->width, r->height, r->format, GL_UNSIGNED_BYTE, r->pixels.data());
    }
    r->done.set_value(fits);
  }
}

bool QMView::RequestReadBack(const std::shared_ptr<ReadBack>& request) {
  std::future<bool> done = request->done.get_future();
  {
    std::lock_guard lock(readBackMutex_);
    if (!renderRun_) return false;
    readBacks_.push_back(request);
  }
  OnDraw();
  if (done.wait_for(kReadBackWait) != std::future_status::ready) return false;
  return done.get();
}

// ---- commands -------------------------------------------------------------------------------------

bool QMView::SaveBitmapTo(const QString& path) {
  const int width = BitmapWidth(clientWidth_);
  const int height = std::max(clientHeight_.load(), 0);
  const std::string name = QFile::encodeName(path).toStdString();
  std::FILE* file = OpenUserFileForWriting(name);
  if (!file) {
    ShowWarning("Issues opening file for saving");
    return false;
  }
  auto request = std::make_shared<ReadBack>();
  request->width = width;
  request->height = height;
  request->format = GL_BGR;
  try {
    request->pixels.resize(static_cast<size_t>(width) * height * 3);
  } catch (const std::bad_alloc&) {
    FinishUserFile(file, name, false);
    ShowWarning("Cannot allocate memory to save image");
    return false;
  }
  // A picture that could not be read back, or not written whole (a full disk), leaves no file that
  // would pass for it.
  if (!RequestReadBack(request)) {
    FinishUserFile(file, name, false);
    ShowWarning(kPictureNotReadForSavingText);
    return false;
  }
  if (!FinishUserFile(file, name, WriteBmp(file, width, height, request->pixels.data()))) {
    ShowWarning(kPictureNotWrittenText);
    return false;
  }
  return true;
}

QMView::Picture QMView::ReadPicture() {
  Picture picture;
  auto request = std::make_shared<ReadBack>();
  request->width = clientWidth_;
  request->height = clientHeight_;
  request->format = GL_BGRA;
  request->bytesPerPixel = 4;
  if (request->width <= 0 || request->height <= 0) {
    picture.outcome = PictureOutcome::Empty;
    return picture;
  }
  try {
    request->pixels.resize(static_cast<size_t>(request->width) * request->height * 4);
  } catch (const std::bad_alloc&) {
    picture.outcome = PictureOutcome::NoMemory;
    return picture;
  }
  if (!RequestReadBack(request)) {
    picture.outcome = PictureOutcome::NotRead;
    return picture;
  }
  // BGRA bytes are what QImage::Format_RGB32 holds on a little-endian machine; rows come bottom first.
  QImage image(request->pixels.data(), request->width, request->height, request->width * 4,
               QImage::Format_RGB32);
  picture.image = image.mirrored(false, true);
  picture.outcome = PictureOutcome::Read;
  return picture;
}

QImage QMView::Grab() {
  return ReadPicture().image;
}

void QMView::OnSaveBitmap() {
  QFileDialog dialog(nullptr, QString(), QString::fromStdString(GetDocumentsFolder()),
                     "Bitmap Image (*.bmp)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("bmp");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveBitmapTo(dialog.selectedFiles().first());
}

void QMView::OnPrint(QPrinter& printer) {
  const Picture picture = ReadPicture();
  switch (picture.outcome) {
    case PictureOutcome::Read:
      break;
    case PictureOutcome::Empty:
      ShowWarning(kNothingToPrintText);
      return;
    case PictureOutcome::NoMemory:
      ShowWarning("Cannot allocate memory to print");
      return;
    case PictureOutcome::NotRead:
      ShowWarning(kPictureNotReadText);
      return;
  }
  // Qt's own PDF output reports no failed write: a full disk would leave a cut-off document that passes
  // for the page. A page printed to a file is therefore made in memory and written through the rule
  // for files a user writes. The print preview draws through an engine of its own, and does here too.
  const QPaintEngine* engine = printer.paintEngine();
  if (engine && engine->type() == QPaintEngine::Pdf && !printer.outputFileName().isEmpty()) {
    PrintToFile(printer, picture.image);
    return;
  }
  QPainter painter(&printer);
  if (!painter.isActive()) return;
  DrawPage(painter, picture.image);
}

void QMView::PrintToFile(const QPrinter& printer, const QImage& image) {
  QBuffer pdf;
  pdf.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&pdf);
    writer.setPdfVersion(printer.pdfVersion());
    writer.setResolution(printer.resolution());
    writer.setPageLayout(printer.pageLayout());
    writer.setTitle(printer.docName());
    writer.setCreator(printer.creator());
    QPainter painter(&writer);
    if (!painter.isActive()) return;
    DrawPage(painter, image);
  }
  const std::string name = QFile::encodeName(printer.outputFileName()).toStdString();
  std::FILE* file = OpenUserFileForWriting(name);
  if (!file) {
    ShowWarning("Issues opening file for saving");
    return;
  }
  const QByteArray& bytes = pdf.data();
  const auto size = static_cast<size_t>(bytes.size());
  if (!FinishUserFile(file, name, std::fwrite(bytes.constData(), 1, size, file) == size))
    ShowWarning(kPictureNotWrittenText);
}

QPrinter& QMView::Printer() {
  // The frame's printer carries what Print Setup chose; a view no frame took in (benchmarks) has its own.
  if (printerSource_) return *printerSource_();
  if (!ownPrinter_) ownPrinter_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *ownPrinter_;
}

namespace {

// The print dialog's Print button runs the dialog's own check of a file to print to, which opens that
// file for appending before anything else: on a FIFO the open waits for ever, on a device it succeeds
// and the print fails later. The button therefore goes through the rule for files a user picks first: a
// name there that is no regular file is refused with the bitmap save's message and the dialog stays open
// for another choice; any other name goes on to the dialog's own check.
class UserFilePrintDialog : public QPrintDialog {
 public:
  UserFilePrintDialog(QPrinter* printer, QWidget* parent) : QPrintDialog(printer, parent) {
    // The dialog connects its buttons by name, so that connection is taken apart by name.
    for (auto* buttons : findChildren<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (disconnect(buttons, SIGNAL(accepted()), this, SLOT(_q_checkFields())))
        connect(buttons, &QDialogButtonBox::accepted, this, &UserFilePrintDialog::CheckFileThenPrint);
    }
  }

 private:
  void CheckFileThenPrint() {
    const auto* file = findChild<QLineEdit*>("filename");
    if (file && file->isEnabled() && !file->text().isEmpty() &&
        !IsWritableUserFilePath(QFile::encodeName(file->text()).toStdString())) {
      ShowWarning("Issues opening file for saving");
      return;
    }
    QMetaObject::invokeMethod(this, "_q_checkFields");
  }
};

}  // namespace

bool QMView::PrintFileRefused(const QPrinter& printer) {
  // Printing to a file writes where the user chose: as for "Save as .bmp", only a regular file (or a
  // new one) is written, so no FIFO or device blocks the program in the open.
  const QString file = printer.outputFileName();
  if (printer.outputFormat() != QPrinter::PdfFormat || file.isEmpty() ||
      IsWritableUserFilePath(QFile::encodeName(file).toStdString()))
    return false;
  ShowWarning("Issues opening file for saving");
  return true;
}

void QMView::OnFilePrint() {
  UserFilePrintDialog dialog(&Printer(), pane_);
  if (dialog.exec() != QDialog::Accepted) return;
  OnPrint(Printer());
}

void QMView::OnFilePrintDirect() {
  if (PrintFileRefused(Printer())) return;
  OnPrint(Printer());
}

void QMView::OnFilePrintPreview() {
  QPrintPreviewDialog preview(&Printer(), pane_);
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { OnPrint(*p); });
  // The preview's Print opens a print dialog of its own, whose Print button would open a file to print
  // to unchecked: it gets the checked one instead, and prints the previewed page as the preview would.
  // The preview connects its actions by name, so that connection is taken apart by name.
  for (auto* print : preview.findChildren<QAction*>()) {
    if (!disconnect(print, SIGNAL(triggered(bool)), &preview, SLOT(_q_print()))) continue;
    connect(print, &QAction::triggered, &preview, [this, &preview] {
      UserFilePrintDialog dialog(&Printer(), &preview);
      auto* page = preview.findChild<QPrintPreviewWidget*>();
      if (dialog.exec() != QDialog::Accepted || !page) return;
      page->print();
      preview.accept();
    });
  }
  preview.exec();
}
