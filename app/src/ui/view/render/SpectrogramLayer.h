#pragma once
// The spectrogram: the last 90 drained sweeps as lines coloured by level in the band above the
// graticule, flat (2D: a waterfall whose lines move up 5 pixels per sweep) or as ribbons seen through
// the camera (3D). The colours come from the maps "bmpSpectrum.bmp" and "cbSpectrum.bmp" (colour blind).

#include <GL/glew.h>

#include "model/view/HistoryStores.h"
#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"
#include "ui/view/render/SlotBuffer.h"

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
  // AddSpectrogramLine: one drained ring entry, uploaded once into the slot of its line.
  void AddSpectrogramLine(const VertexArray& entry);
  // DrawSpectrogram: the lines, newest first, 2D or 3D as spectrogramMode says.
  void Draw(const FrameContext& frame);
  // ClearSpectrogram as the render thread applies it.
  void Clear() { lines_.Clear(); }

 private:
  // How far along y each older line of the 3D surface lies behind the newer one.
  static constexpr float kRibbonPitch = 0.05f;

  void Upload(size_t slot);
  // The slot's texture coordinates and vertices as the current arrays, with these strides.
  void BindSlot(size_t slot, GLsizei texCoordStride, GLsizei vertexStride) const;
  // 2D: each line 5 pixels above the newer one, in a band `bandHeight` units high.
  void DrawFlatLines(float bandHeight);
  // 3D: the textured ribbons and their black top lines, under the camera's matrices.
  void DrawRibbons();

  ViewState& view_;
  GLuint spectrumTexture_ = 0, colorBlindTexture_ = 0;
  // The lines (kept to upload them again when their slots must grow) and their vertices and texture
  // coordinates on the GPU, slot for slot.
  SpectrogramLines lines_;
  SlotBuffer vertexBuffer_{SpectrogramLines::kMaxLines};
  SlotBuffer texCoordBuffer_{SpectrogramLines::kMaxLines};
};
