#pragma once
// The graticule: ten dotted divisions each way and a solid border, built once into two static buffers
// and drawn last in every frame, over the traces and the texts.

#include <GL/glew.h>

#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"

class GraticuleLayer {
 public:
  // Render thread, context current.
  void Init();
  void Draw(const FrameContext& frame);
  void Release();

 private:
  void BuildGraticule();

  GLuint gridBuffer_ = 0, borderBuffer_ = 0;
  VertexArray gridVertices_, borderVertices_;
};
