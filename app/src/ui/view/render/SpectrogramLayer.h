#pragma once
// The spectrogram: the last 90 drained sweeps as lines coloured by level in the band above the
// graticule, flat (2D: a waterfall whose lines move up 5 pixels per sweep) or as ribbons seen through
// the camera (3D). The colours come from the maps "bmpSpectrum.bmp" and "cbSpectrum.bmp" (colour blind).

#include <GL/glew.h>

#include <array>
#include <atomic>
#include <vector>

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
  // Every ribbon drawn as a strip, as without OpenGL 3: for tests that hold the two pictures side by side.
  static std::atomic<bool> stripsOnly;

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

  // Where a ribbon's quads lie and how the shader finds its points: the slot's row of the level
  // texture holds (x, level) per point, `step` apart on average. One quad per kPiecePoints points, as
  // high as their highest level: fragments above the line cost as much as those under it.
  struct RibbonShape {
    static constexpr size_t kPiecePoints = 16;
    bool byShader = false;
    int points = 0;
    float left = 0, step = 0;
    std::vector<float> pieces;  // left, right and top of each quad
  };

  void Upload(size_t slot);
  bool LoadRibbonShader();
  void DeleteRibbonShader();
  // The slot's shape and its row of the level texture; every row again when the texture had to grow.
  void ShapeRibbon(size_t slot);
  void UploadLevels(size_t slot);
  void DrawStripRibbon(size_t slot) const;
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
  // With OpenGL 3: each ribbon is a few quads whose fragments above the line are discarded, instead of
  // a quad strip of two triangles per point: a software renderer sets up each triangle on the drawing
  // thread alone, and 90 lines of a thousand points were most of a frame.
  bool shaderRibbons_ = false;
  GLuint ribbonProgram_ = 0, ribbonVertexShader_ = 0, ribbonFragmentShader_ = 0;
  GLint lineUniform_ = -1;
  GLuint levelTexture_ = 0;
  size_t levelWidth_ = 0;
  size_t maxLevelPoints_ = 0;  // the widest texture the context takes
  std::array<RibbonShape, SpectrogramLines::kMaxLines> ribbons_{};
  std::vector<float> levelRow_;
};
