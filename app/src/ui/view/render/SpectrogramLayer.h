#pragma once
// The spectrogram: the last 90 drained sweeps as coloured lines in the band above the graticule, flat
// (2D) or as a surface seen through the camera (3D). Not drawn yet; the hooks are in their places in
// the frame.

#include <GL/glew.h>

#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"

class ViewState;

// A spectrogram colour map from a 24-bit BMP file; 0 when the file cannot be read.
GLuint LoadBitmapTexture(const char* path);

class SpectrogramLayer {
 public:
  explicit SpectrogramLayer(ViewState& view);

  // Render thread, context current: texCoordBuffer and the colour maps spectrumTexture and
  // colorBlindTexture.
  void Init();
  void Release();
  // AddSpectrogramLine: one drained ring entry into spectrogramLines and spectrogramTexCoords, under
  // historyLock.
  void AddSpectrogramLine(const VertexArray& entry);
  // DrawSpectrogram: the lines, newest first, 2D or 3D as spectrogramMode says.
  void Draw(const FrameContext& frame);

  // GUI thread: ClearSpectrogram, under historyLock.
  void ClearSpectrogram();

 private:
  ViewState& view_;
  GLuint texCoordBuffer_ = 0;
  GLuint spectrumTexture_ = 0, colorBlindTexture_ = 0;
};
