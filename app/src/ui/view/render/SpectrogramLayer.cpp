#include "ui/view/render/SpectrogramLayer.h"

#include <GL/glu.h>

#include <cstdio>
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
  vertexBuffer_.Init();
  texCoordBuffer_.Init();
  spectrumTexture_ = LoadBitmapTexture("bmpSpectrum.bmp");
  colorBlindTexture_ = LoadBitmapTexture("cbSpectrum.bmp");
}

void SpectrogramLayer::Release() {
  vertexBuffer_.Release();
  texCoordBuffer_.Release();
  lines_.Clear();
  for (GLuint* texture : {&spectrumTexture_, &colorBlindTexture_}) {
    if (*texture) glDeleteTextures(1, texture);
    *texture = 0;
  }
}

void SpectrogramLayer::AddSpectrogramLine(const VertexArray& entry) {
  const size_t slot = lines_.Add(entry, view_.GraphWidth());
  if (slot == SpectrogramLines::kNoLine) return;
  const SpectrogramLine& line = lines_.Lines().Slot(slot);
  // Both grow together: a line has 6 vertex and 4 texture floats per point.
  const bool vertexRemade = vertexBuffer_.Reserve(line.vertices.size());
  if (!(texCoordBuffer_.Reserve(line.texCoords.size()) || vertexRemade)) {
    Upload(slot);
    return;
  }
  for (size_t age = 0; age < lines_.Lines().size(); ++age) Upload(lines_.Lines().SlotOf(age));
}

void SpectrogramLayer::Upload(size_t slot) {
  const SpectrogramLine& line = lines_.Lines().Slot(slot);
  vertexBuffer_.Upload(slot, line.vertices);
  texCoordBuffer_.Upload(slot, line.texCoords);
}

void SpectrogramLayer::BindSlot(size_t slot, GLsizei texCoordStride, GLsizei vertexStride) const {
  glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_.Name());
  glTexCoordPointer(2, GL_FLOAT, texCoordStride, texCoordBuffer_.Offset(slot));
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_.Name());
  glVertexPointer(3, GL_FLOAT, vertexStride, vertexBuffer_.Offset(slot));
}

void SpectrogramLayer::DrawFlatLines(float bandHeight) {
  // The first vertex of each point, (x, 0, t), coloured by (x, t). A line a whole width above the band
  // is clipped whole, and so are all older ones: they are not sent at all.
  constexpr float kPitch = 5;
  const SpectrogramLines::Ring& lines = lines_.Lines();
  glLineWidth(kPitch);
  float y = 0;
  for (size_t age = 0; age < lines.size() && y < bandHeight + kPitch; ++age) {
    const size_t slot = lines.SlotOf(age);
    const GLsizei points = static_cast<GLsizei>(lines.Slot(slot).Points());
    if (points == 0) continue;
    BindSlot(slot, 16, 24);
    glDrawArrays(GL_LINE_STRIP, 0, points);
    glTranslatef(0, kPitch, 0);
    y += kPitch;
  }
  glLineWidth(1);
}

void SpectrogramLayer::DrawRibbons() {
  // All ribbons first, then all black top lines, each newest first: every line lies nearer than every
  // older line's ribbon, so the depth test gives the picture of drawing them line by line, without
  // switching texturing and colour 90 times a frame. Quad strips, not triangle strips: the ribbon's top
  // edge and its black line lie at almost the same depth, and which wins there follows from how the
  // quads are cut into triangles.
  const SpectrogramLines::Ring& lines = lines_.Lines();
  glPushMatrix();
  for (size_t age = 0; age < lines.size(); ++age) {
    const size_t slot = lines.SlotOf(age);
    const GLsizei points = static_cast<GLsizei>(lines.Slot(slot).Points());
    if (points == 0) continue;
    BindSlot(slot, 0, 0);
    glDrawArrays(GL_QUAD_STRIP, 0, 2 * points);
    glTranslatef(0, kRibbonPitch, 0);
  }
  glPopMatrix();
  glDisable(GL_TEXTURE_2D);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glColor3f(0, 0, 0);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_.Name());
  for (size_t age = 0; age < lines.size(); ++age) {
    const size_t slot = lines.SlotOf(age);
    const GLsizei points = static_cast<GLsizei>(lines.Slot(slot).Points());
    if (points == 0) continue;
    glVertexPointer(3, GL_FLOAT, 24, vertexBuffer_.Offset(slot));
    glDrawArrays(GL_LINE_STRIP, 0, points);
    glTranslatef(0, kRibbonPitch, 0);
  }
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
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
    const CameraPosition eye = GetCameraPosition(view_.camera);
    gluLookAt(0.5 + eye.x, eye.y, 0.5 + eye.z, 0.5, 0, 0.5, 0, 0, 1);
  }

  if (mode == SpectrogramMode::TwoD) {
    DrawFlatLines(0.35f * static_cast<float>(height));
  } else {
    DrawRibbons();
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);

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
