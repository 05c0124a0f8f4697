#pragma once
// Persistence: every drained sweep accumulated into one fading picture, which replaces the normal
// trace drawing while persistence is on. Two stores, one chosen at start-up:
// - the shader store: a 1280 x 720 framebuffer into which each drain fades the picture and adds its
//   sweeps, drawn onto the graticule through the shaders of "./glsl/"; needs OpenGL 3;
// - the fallback: the last 128 vertex sets, each uploaded once into its slot of a buffer object and
//   drawn additively in every frame, twice. Where framebuffers and float textures are there, a frame
//   does not draw them all: each pixel's picture is the background plus (2, 6, 18) / 256 per fragment of
//   the stored sets, clamped, minus (0, 1, 3) / 256 per fragment, clamped, so a count texture of their
//   fragments, to which each set is added once when it comes and from which it is taken when it
//   leaves, gives the same picture with two quads.
//
// The shader store keeps 16-bit floats: in 8 bits a small intensity times the fade rounds back to
// itself, so a picture faded at a few percent would never go out.

#include <GL/glew.h>

#include <optional>

#include "model/view/HistoryStores.h"
#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"
#include "ui/view/render/SlotBuffer.h"

class ViewState;

class PersistenceLayer {
 public:
  static constexpr int kStoreWidth = 1280;
  static constexpr int kStoreHeight = 720;

  explicit PersistenceLayer(ViewState& view);

  // Render thread, context current: the shader store when OpenGL 3, the framebuffer and both shaders
  // are there (ViewState::shaderPersistence tells which store is used).
  void Init();
  void Release();
  // The drained ring entries in ring order; the frame's viewport is put back after.
  void TakeHistory(const VertexArray* entries, int count, const FrameContext& frame);
  // DrawPersistence: the persistence picture in place of the normal traces.
  void Draw(const FrameContext& frame);
  // ClearPersistence as the render thread applies it: the store emptied.
  void Clear();

 private:
  bool CreatePersistenceFramebuffer();
  bool LoadPersistenceShaders();
  void ClearPersistenceFramebuffer();
  void DrawPersistenceToFramebuffer(const VertexArray* entries, int count, int clientWidth, int clientHeight);
  void PushPersistenceTrace(const VertexArray& entry, const FrameContext& frame);
  void DrawFallback(const FrameContext& frame);
  // Unit coordinates on the graticule (which clips the drawing) for the fallback's bands, and back.
  void BeginGraphUnits(const ViewLayout& layout);
  void EndGraphUnits();
  void DrawHistoryBands();
  void DrawHistoryBand(size_t slot);
  void DeleteShaderStore();

  // The fallback's count store: where the frame lays the graticule out.
  struct CountGeometry {
    int clientWidth = 0, clientHeight = 0, left = 0, bottom = 0, width = 0, height = 0;
    bool operator==(const CountGeometry&) const = default;
  };
  static CountGeometry GeometryOf(const FrameContext& frame);
  bool CreateCountStore();
  void DeleteCountStore();
  // The count texture made for `geometry` and filled with every stored set, unless it is already.
  void UpdateCountStore(const FrameContext& frame);
  // Adds (+1) or takes away (-1) one fragment count for every fragment of the set in `slot`.
  void CountBand(const FrameContext& frame, size_t slot, int sign);
  void BeginCounting(const FrameContext& frame);
  void EndCounting();
  // The fallback's picture from the count texture: both passes as quads over the client area.
  void DrawCounts(const FrameContext& frame);

  ViewState& view_;
  bool shaderPersistence_ = false;
  GLuint vertexBuffer_ = 0;
  GLuint persistFramebuffer_ = 0, persistDepthBuffer_ = 0, persistTexture_ = 0;
  GLuint persistVertexShader_ = 0, persistFragmentShader_ = 0, persistProgram_ = 0;
  // Fallback store: the vertex sets (kept to upload them again when their slots must grow) and their
  // copies on the GPU, slot for slot.
  PersistenceHistory history_;
  SlotBuffer historyBuffer_{PersistenceHistory::kMaxEntries};
  GLuint countFramebuffer_ = 0, countTexture_ = 0;
  // The count texture's size, and the layout its counts were made in (none while they must be made).
  int countWidth_ = 0, countHeight_ = 0;
  std::optional<CountGeometry> countGeometry_;
};
