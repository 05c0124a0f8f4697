#pragma once
// The view's OpenGL context, kept behind this small class because Qt's OpenGL headers and GLEW cannot
// share a translation unit. Made, used and destroyed on one thread (the view's render thread).

#include <memory>

class QOpenGLContext;
class QWindow;

class GlContext {
 public:
  GlContext();
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Compatibility profile, RGBA8, 24-bit depth, double-buffered: the format the window must also have.
  static void SetWindowFormat(QWindow& window);

  bool Create();
  bool MakeCurrent(QWindow& window);
  void DoneCurrent();
  void SwapBuffers(QWindow& window);

 private:
  std::unique_ptr<QOpenGLContext> context_;
};
