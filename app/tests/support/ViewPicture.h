#pragma once
// The view's picture as the picture tests read it. A test works out where things lie from the view's
// client size and the layout of its last frame, so the picture must be of a frame drawn at the size
// the window was given and laid out for it. On a loaded machine none of that is so when the first
// frame is drawn: the view learns its size from the X server some time after its pane was given one
// (until then it is 0 x 0, or whatever it was before a resize), and the layout it reports is that of
// the last frame, drawn at the size it had then.

#include <QImage>
#include <QString>
#include <QTest>
#include <chrono>

#include "model/view/ViewLayout.h"
#include "ui/view/QMView.h"

// How long a view may take to settle after it was shown or resized on a loaded machine.
constexpr int kViewSettleMs = 60000;

inline bool SameLayout(const ViewLayout& a, const ViewLayout& b) {
  return a.leftMargin == b.leftMargin && a.bottomMargin == b.bottomMargin && a.topMargin == b.topMargin &&
         a.graphWidth == b.graphWidth && a.graphHeight == b.graphHeight;
}

// The view's client size is the geometry its pane set (in device pixels), it has a graph, and the last
// frame was laid out for that size and the view's present modes.
inline bool ViewLaidOutAsSet(const QMView& view) {
  const int width = view.ClientWidth();
  const int height = view.ClientHeight();
  const qreal ratio = view.devicePixelRatio();
  if (!view.isExposed() || width != static_cast<int>(view.width() * ratio) ||
      height != static_cast<int>(view.height() * ratio))
    return false;
  const ViewLayout wanted = UpdateLayout(width, height, view.spectrogramMode, view.titleShown);
  return wanted.HasGraph() && SameLayout(view.Layout(), wanted);
}

// Until the view has its size and two frames have been drawn since it was seen laid out for it: the
// first may have been begun before. Frames are asked for here, so a halted or idle view settles too.
inline bool WaitForSettledView(QMView& view, int timeoutMs = kViewSettleMs) {
  long settledAt = -1;  // frames drawn when the state was last seen to hold
  long asked = -1;      // frames drawn when a frame was last asked for
  return QTest::qWaitFor(
      [&] {
        const long frames = view.FramesDrawn();
        if (!ViewLaidOutAsSet(view)) {
          settledAt = -1;
        } else if (settledAt < 0) {
          settledAt = frames;
        } else if (frames >= settledAt + 2) {
          return true;
        }
        // One request at a time: the next once the frame it brought was drawn.
        if (frames != asked) {
          asked = frames;
          view.Invalidate();
        }
        return false;
      },
      timeoutMs);
}

// The picture of a frame begun after this call (a read-back may be served by one begun before), drawn
// at the view's settled size and layout, which the test may read from the view afterwards; null when
// the view never settled. A resize that comes between the read-back and the check is waited out and the
// picture taken again.
inline QImage FreshPicture(QMView& view, int timeoutMs = kViewSettleMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!WaitForSettledView(view, static_cast<int>(left.count()))) return {};
    const ViewLayout layout = view.Layout();
    view.Grab();
    QImage picture = view.Grab();
    if (!picture.isNull() && picture.width() == view.ClientWidth() &&
        picture.height() == view.ClientHeight() && SameLayout(view.Layout(), layout) &&
        ViewLaidOutAsSet(view))
      return picture;
  }
  return {};
}

// "Save as .bmp" of a settled view, as FreshPicture takes its picture: false when the view never settled
// or the save failed.
inline bool SaveFreshBitmap(QMView& view, const QString& path, int timeoutMs = kViewSettleMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!WaitForSettledView(view, static_cast<int>(left.count()))) return false;
    const ViewLayout layout = view.Layout();
    const int width = view.ClientWidth();
    const int height = view.ClientHeight();
    if (!view.SaveBitmapTo(path) || !view.SaveBitmapTo(path)) return false;
    if (view.ClientWidth() == width && view.ClientHeight() == height && SameLayout(view.Layout(), layout) &&
        ViewLaidOutAsSet(view))
      return true;
  }
  return false;
}
