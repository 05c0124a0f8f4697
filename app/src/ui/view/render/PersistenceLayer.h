#pragma once
// Persistence: every drained sweep accumulated into one fading picture, which replaces the normal
// trace drawing while persistence is on. Not drawn yet: until it is, the frame falls back to the
// normal traces, and the drained history is dropped.

#include <GL/glew.h>

#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"

class ViewState;

class PersistenceLayer {
 public:
  explicit PersistenceLayer(ViewState& view);

  // Render thread, context current.
  // The shader store goes here (CreatePersistenceFramebuffer, LoadPersistenceShaders,
  // ClearPersistenceFramebuffer), setting shaderPersistence_ when all three succeed.
  void Init();
  void Release();
  // Start of a drain of the history ring: a pending clear of the shader store (persistClearPending).
  void BeginDrain();
  // One drained ring entry, under historyLock: DrawPersistenceToFramebuffer or PushPersistenceTrace.
  void TakeHistory(const VertexArray& entry);
  // DrawPersistence: the persistence picture in place of the normal traces; false when none is drawn.
  bool Draw(const FrameContext& frame);

  // GUI and acquisition threads: ClearPersistence (persistClearPending, or the fallback history under
  // historyLock).
  void ClearPersistence();

 private:
  ViewState& view_;
  bool shaderPersistence_ = false;
};
