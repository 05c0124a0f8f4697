#include "ui/view/render/PersistenceLayer.h"

#include "model/view/ViewState.h"

PersistenceLayer::PersistenceLayer(ViewState& view) : view_(view) {}

void PersistenceLayer::Init() {
  // Until the shader store exists the fallback is used.
  shaderPersistence_ = false;
}

void PersistenceLayer::Release() {}

void PersistenceLayer::BeginDrain() {}

void PersistenceLayer::TakeHistory(const VertexArray&) {}

bool PersistenceLayer::Draw(const FrameContext&) {
  return false;
}

void PersistenceLayer::ClearPersistence() {}
