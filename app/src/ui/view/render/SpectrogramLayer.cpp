#include "ui/view/render/SpectrogramLayer.h"

#include "model/view/ViewState.h"

GLuint LoadBitmapTexture(const char*) {
  // The colour-map reader goes here; without it the maps are missing, as a missing file leaves them.
  return 0;
}

SpectrogramLayer::SpectrogramLayer(ViewState& view) : view_(view) {}

void SpectrogramLayer::Init() {
  glGenBuffers(1, &texCoordBuffer_);
  spectrumTexture_ = LoadBitmapTexture("bmpSpectrum.bmp");
  colorBlindTexture_ = LoadBitmapTexture("cbSpectrum.bmp");
}

void SpectrogramLayer::Release() {
  glDeleteBuffers(1, &texCoordBuffer_);
  texCoordBuffer_ = 0;
  for (GLuint* texture : {&spectrumTexture_, &colorBlindTexture_}) {
    if (*texture) glDeleteTextures(1, texture);
    *texture = 0;
  }
}

void SpectrogramLayer::AddSpectrogramLine(const VertexArray&) {}

void SpectrogramLayer::Draw(const FrameContext&) {}

void SpectrogramLayer::ClearSpectrogram() {}
