#include "ui/view/render/SpectrogramLayer.h"

#include <GL/glu.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "model/files/ColorMapFile.h"
#include "model/view/SpectrogramCamera.h"
#include "model/view/ViewState.h"

GLuint LoadBitmapTexture(const char* path) {
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  const std::optional<ColorMapImage> image = ReadColorMapFile(path, maxTextureSize);
  if (!image) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Rows of a width that is a multiple of 4 are whole words: the default unpack alignment fits.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image->width, image->rows, 0, GL_RGB, GL_UNSIGNED_BYTE,
               image->rgb.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

SpectrogramLayer::SpectrogramLayer(ViewState& view) : view_(view) {}

void SpectrogramLayer::Init() {
  glGenBuffers(1, &vertexBuffer_);
  glGenBuffers(1, &texCoordBuffer_);
  spectrumTexture_ = LoadBitmapTexture("bmpSpectrum.bmp");
  colorBlindTexture_ = LoadBitmapTexture("cbSpectrum.bmp");
}

void SpectrogramLayer::Release() {
  for (GLuint* buffer : {&vertexBuffer_, &texCoordBuffer_}) {
    glDeleteBuffers(1, buffer);
    *buffer = 0;
  }
  for (GLuint* texture : {&spectrumTexture_, &colorBlindTexture_}) {
    if (*texture) glDeleteTextures(1, texture);
    *texture = 0;
  }
}

void SpectrogramLayer::AddSpectrogramLine(const VertexArray& entry) {
  lines_.Add(entry, view_.GraphWidth());
}

void SpectrogramLayer::ClearSpectrogram() {
  std::lock_guard lock(view_.historyLock);
  lines_.Clear();
}

void SpectrogramLayer::Draw(const FrameContext& frame) {
  const int mode = view_.spectrogramMode;
  if (mode != SpectrogramMode::TwoD && mode != SpectrogramMode::ThreeD) return;
  const ViewLayout& layout = frame.layout;
  const int width = frame.clientWidth;
  const int height = frame.clientHeight;
  const Viewport band = SpectrogramViewport(mode, width, height);

  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, view_.colorBlind ? colorBlindTexture_ : spectrumTexture_);
  if (mode == SpectrogramMode::TwoD) {
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(band.x, band.y, band.width, band.height);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glScalef(static_cast<float>(layout.graphWidth), 1, 1);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width - 2 * layout.leftMargin, 0, 0.35 * height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
  } else {
    glViewport(band.x, band.y, band.width, band.height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // 0.4 x width / height, not the band's own aspect: the surface is stretched across the wide band.
    gluPerspective(90, 0.4f * static_cast<float>(width) / static_cast<float>(height), 0.1, 100);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const CameraPosition eye = GetCameraPosition();
    gluLookAt(0.5 + eye.x, eye.y, 0.5 + eye.z, 0.5, 0, 0.5, 0, 0, 1);
  }

  {
    std::lock_guard lock(view_.historyLock);
    for (const SpectrogramLine& line : lines_.Lines()) {
      const GLsizei points = static_cast<GLsizei>(line.Points());
      if (points == 0) continue;
      glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(line.texCoords.size() * sizeof(float)),
                   line.texCoords.data(), GL_STREAM_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(line.vertices.size() * sizeof(float)),
                   line.vertices.data(), GL_STREAM_DRAW);
      if (mode == SpectrogramMode::TwoD) {
        // The first vertex of each point, (x, 0, t), coloured by (x, t).
        glLineWidth(5);
        glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_);
        glTexCoordPointer(2, GL_FLOAT, 16, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glVertexPointer(3, GL_FLOAT, 24, nullptr);
        glDrawArrays(GL_LINE_STRIP, 0, points);
        glTranslatef(0, 5, 0);
        glLineWidth(1);
      } else {
        // A ribbon from level 0 up to each point's level, and a black line along its top.
        glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_);
        glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glDrawArrays(GL_QUAD_STRIP, 0, 2 * points);
        glDisable(GL_TEXTURE_2D);
        glColor3f(0, 0, 0);
        glVertexPointer(3, GL_FLOAT, 24, nullptr);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glDrawArrays(GL_LINE_STRIP, 0, points);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_TEXTURE_2D);
        glTranslatef(0, 0.05f, 0);
      }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  glViewport(0, 0, width, height);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  if (mode == SpectrogramMode::TwoD) glPopAttrib();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}
