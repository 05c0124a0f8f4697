/*
 * Keeps one QOpenGLContext built with a fixed surface format, and SetWindowFormat gives the window
 * that same format so that the two match. Create must come first. Until it has made a valid
 * context, MakeCurrent returns false, and DoneCurrent and SwapBuffers do nothing.
 */
#include "ui/view/GlContext.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

namespace {

QSurfaceFormat ViewFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

}  // namespace

GlContext::GlContext() = default;
GlContext::~GlContext() = default;

void GlContext::SetWindowFormat(QWindow& window) {
  window.setSurfaceType(QSurface::OpenGLSurface);
  window.setFormat(ViewFormat());
}

bool GlContext::Create() {
  // Each call replaces any earlier context.
  context_ = std::make_unique<QOpenGLContext>();
  context_->setFormat(ViewFormat());
  return context_->create();
}

bool GlContext::MakeCurrent(QWindow& window) {
  // False when Create was never called, when creation failed, or when the window does not take the
  // context yet.
  return context_ && context_->isValid() && context_->makeCurrent(&window);
}

void GlContext::DoneCurrent() {
  if (context_) context_->doneCurrent();
}

void GlContext::SwapBuffers(QWindow& window) {
  if (context_) context_->swapBuffers(&window);
}
