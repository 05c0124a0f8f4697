#pragma once
// The spectrogram: the last 90 drained sweeps as lines coloured by level in the band above the
// graticule, flat (2D: a waterfall whose lines move up 5 pixels per sweep) or as ribbons seen through
// the camera (3D). The colours come from the maps "bmpSpectrum.bmp" and "cbSpectrum.bmp" (colour blind).

#include <GL/glew.h>

#include "model/view/HistoryStores.h"
#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"

class ViewState;

// A spectrogram colour map from a file in the colour-map layout (see ColorMapFile.h); 0 when the file
// cannot be read or is not in that layout. Sampled with clamp to edge, so the first and last texels
// keep their own colour at the map's edges. Render thread, context current.
GLuint LoadBitmapTexture(const char* path);

class SpectrogramLayer {
 public:
  explicit SpectrogramLayer(ViewState& view);

  // Render thread, context current: the buffers and the colour maps.
  void Init();
  void Release();
  // AddSpectrogramLine: one drained ring entry, under historyLock (the drain holds it).
  void AddSpectrogramLine(const VertexArray& entry);
  // DrawSpectrogram: the lines, newest first, 2D or 3D as spectrogramMode says.
  void Draw(const FrameContext& frame);

  // GUI thread: ClearSpectrogram, under historyLock.
  void ClearSpectrogram();

 private:
  ViewState& view_;
  GLuint vertexBuffer_ = 0, texCoordBuffer_ = 0;
  GLuint spectrumTexture_ = 0, colorBlindTexture_ = 0;
  // Under the view's historyLock.
  SpectrogramLines lines_;
};
