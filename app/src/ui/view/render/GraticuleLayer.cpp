/*
 * Builds the graticule once in a unit square, uploads it to two static buffers, and on each Draw
 * scales that square onto the graph rectangle of the frame's layout. Init must come before Draw;
 * Release deletes both buffers and zeroes their names.
 */
#include "ui/view/render/GraticuleLayer.h"

void GraticuleLayer::Init() {
  glGenBuffers(1, &gridBuffer_);
  glGenBuffers(1, &borderBuffer_);
  BuildGraticule();
}

void GraticuleLayer::Release() {
  const GLuint buffers[] = {gridBuffer_, borderBuffer_};
  glDeleteBuffers(2, buffers);
  gridBuffer_ = borderBuffer_ = 0;
}

void GraticuleLayer::BuildGraticule() {
  gridVertices_.clear();
  // Each line is two endpoints (four floats); eleven each way gives 88 floats, 44 vertices and 22
  // segments.
  for (int i = 0; i <= 10; ++i) {
    const float y = 0.1f * static_cast<float>(i);
    gridVertices_.insert(gridVertices_.end(), {0.0f, y, 1.0f, y});
  }
  for (int j = 0; j <= 10; ++j) {
    const float x = 0.1f * static_cast<float>(j);
    gridVertices_.insert(gridVertices_.end(), {x, 0.0f, x, 1.0f});
  }
  // Five points so the line strip returns to the origin and closes the square.
  borderVertices_ = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gridVertices_.size() * sizeof(float)),
               gridVertices_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, borderBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(borderVertices_.size() * sizeof(float)),
               borderVertices_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GraticuleLayer::Draw(const FrameContext& frame) {
  const ViewLayout& layout = frame.layout;
  frame.SetColor(ColorSlot::Graticule);
  glLoadIdentity();
  // Unit coordinates become client pixels: x = leftMargin + u * graphWidth, so u = 0.5 with margin
  // 60 and width 400 lands at 260.
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  glLineWidth(1);
  // Pattern 0x8888 at factor 1 lights one pixel in four; stipple is disabled again before the
  // border so it stays solid.
  glLineStipple(1, 0x8888);
  glEnable(GL_LINE_STIPPLE);
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer_);
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(gridVertices_.size() / 2));
  glDisable(GL_LINE_STIPPLE);
  glBindBuffer(GL_ARRAY_BUFFER, borderBuffer_);
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(borderVertices_.size() / 2));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Leaves an identity matrix so this scale does not carry into what is drawn afterwards.
  glLoadIdentity();
}
