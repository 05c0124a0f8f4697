#pragma once
// Persistence: every drained sweep accumulated into one fading picture, which replaces the normal
// trace drawing while persistence is on. Two stores, one chosen at start-up:
// - the shader store: a 1280 x 720 framebuffer into which each drain fades the picture and adds its
//   sweeps, drawn onto the graticule through the shaders of "./glsl/"; needs OpenGL 3;
// - the fallback: the last 128 vertex sets, each uploaded once into its slot of a buffer object and
//   redrawn from there additively in every frame.
//
// The shader store keeps 16-bit floats: in 8 bits a small intensity times the fade rounds back to
// itself, so a picture faded at a few percent would never go out.

#include <GL/glew.h>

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
  void TakeHistory(const VertexArray* entries, int count, int clientWidth, int clientHeight);
  // DrawPersistence: the persistence picture in place of the normal traces.
  void Draw(const FrameContext& frame);
  // ClearPersistence as the render thread applies it: the store emptied.
  void Clear();

 private:
  bool CreatePersistenceFramebuffer();
  bool LoadPersistenceShaders();
  void ClearPersistenceFramebuffer();
  void DrawPersistenceToFramebuffer(const VertexArray* entries, int count, int clientWidth, int clientHeight);
  void PushPersistenceTrace(const VertexArray& entry);
  void DrawFallback(const FrameContext& frame);
  void DrawHistoryBands();
  void DeleteShaderStore();

  ViewState& view_;
  bool shaderPersistence_ = false;
  GLuint vertexBuffer_ = 0;
  GLuint persistFramebuffer_ = 0, persistDepthBuffer_ = 0, persistTexture_ = 0;
  GLuint persistVertexShader_ = 0, persistFragmentShader_ = 0, persistProgram_ = 0;
  // Fallback store: the vertex sets (kept to upload them again when their slots must grow) and their
  // copies on the GPU, slot for slot.
  PersistenceHistory history_;
  SlotBuffer historyBuffer_{PersistenceHistory::kMaxEntries};
};
