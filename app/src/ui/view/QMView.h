#pragma once
// The spectrum view: a QWindow of OpenGL surface type in the left pane of the splitter. All drawing
// happens on the view's render thread, which owns the OpenGL context (created, used and destroyed
// there). Painting the window only asks that thread for a frame; the acquisition thread feeds the view
// through ViewState (frame claim, history ring). What a frame shows is SpectrumRenderer's; the view
// only makes the context current around it, serves the read-backs and presents the frame.

#include <GL/glew.h>  // before any Qt OpenGL header

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWindow>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "model/document/CommandRow.h"
#include "model/view/ViewState.h"

class CQM40AppDoc;
class GlContext;
class QPrinter;
class QThread;
class QWidget;
class SpectrumRenderer;
struct FrameRecord;

class QMView : public QWindow, public ViewState {
  Q_OBJECT

 public:
  explicit QMView(CQM40AppDoc* document);
  ~QMView() override;

  // The splitter pane that holds the view (objectName "QMView").
  static QWidget* CreatePane(QWidget* parent, CQM40AppDoc* document);
  static QMView* FromPane(QWidget* pane);

  // Test hook and the body of "Save as .bmp": writes the current picture to `path` without a dialog.
  bool SaveBitmapTo(const QString& path);
  // The picture as the render thread last drew it (read back after a fresh frame); null on failure.
  QImage Grab();

  int ClientWidth() const { return clientWidth_.load(); }
  int ClientHeight() const { return clientHeight_.load(); }
  // The layout of the last frame.
  ViewLayout Layout() const;
  // Frames drawn since the view was made.
  long FramesDrawn() const { return framesDrawn_.load(); }
  // Test hook: `observer` sees what each frame drew, on the render thread, once the frame is presented.
  void SetFrameObserver(std::function<void(const FrameRecord&)> observer);

  // The view's menu commands and marker keys, bound to this view.
  std::vector<BoundCommand> Commands();
  // Where the print commands print: the printer that the page set-up edits. Unset, the view prints
  // on a printer of its own.
  void SetPrinterSource(std::function<QPrinter*()> source) { printerSource_ = std::move(source); }

 signals:
  // The status-bar text for the cursor's place (empty outside the graticule).
  void StatusTextChanged(const QString& text);

 public slots:
  // Repaint without erasing (any thread through a queued call; the frame itself is cheap to ask for).
  void Invalidate() { OnDraw(); }
  void OnSaveBitmap();
  void OnFilePrint();
  void OnFilePrintDirect();
  void OnFilePrintPreview();

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  enum class PictureOutcome { Read, Empty, NoMemory, NotRead };
  struct Picture {
    QImage image;  // null unless read
    PictureOutcome outcome = PictureOutcome::NotRead;
  };

  struct ReadBack {
    int width = 0;
    int height = 0;
    GLenum format = GL_BGR;
    int bytesPerPixel = 3;
    std::vector<uint8_t> pixels;
    std::promise<bool> done;
  };

  static std::span<const CommandRow<QMView>> CommandRows();
  // Left (-1) and Right (+1) move the active marker. They are the frame's keys, so they reach the view
  // whatever in the window has the keyboard, as every command does; a control that uses an arrow itself
  // claims it before the frame sees it.
  void StepMarker(int direction);
  // A mouse position in device pixels of the client area, origin top left.
  QPoint DevicePosition(const QPointF& position) const;
  // GUI thread, once: starts the render thread.
  void StartRendering();
  void StopRendering();

  // Render thread.
  void RenderThreadProc();
  void RenderLoop();
  bool InitGL();
  bool SetUpGL();
  void ReleaseGL();
  void DrawFrame();
  void ServeReadBacks();
  // A read-back of the next frame, served on the render thread; false when it did not come.
  bool RequestReadBack(const std::shared_ptr<ReadBack>& request);
  // The picture of a fresh frame, or why there is none.
  Picture ReadPicture();
  void OnPrint(QPrinter& printer);
  // The page as a PDF file at the printer's output file name; a write cut short is reported.
  static void PrintToFile(const QPrinter& printer, const QImage& image);
  // True, after its message, when the printer prints to a file that is there but no regular file.
  static bool PrintFileRefused(const QPrinter& printer);
  // The printer every print command uses.
  QPrinter& Printer();

  CQM40AppDoc* document_;
  QWidget* pane_ = nullptr;
  std::function<QPrinter*()> printerSource_;
  std::unique_ptr<QPrinter> ownPrinter_;
  // Made on the GUI thread; its GL objects live on the render thread.
  std::unique_ptr<SpectrumRenderer> renderer_;

  std::atomic<bool> renderRun_{true};
  std::atomic<int> clientWidth_{0};
  std::atomic<int> clientHeight_{0};
  std::atomic<bool> exposed_{false};
  std::atomic<long> framesDrawn_{0};
  QThread* renderThread_ = nullptr;

  std::mutex readBackMutex_;
  std::vector<std::shared_ptr<ReadBack>> readBacks_;
  std::mutex observerMutex_;
  std::function<void(const FrameRecord&)> frameObserver_;

  // Owned by the render thread.
  std::unique_ptr<GlContext> renderContext_;
  mutable std::mutex layoutMutex_;
  ViewLayout layout_;
  bool glReady_ = false;
};
