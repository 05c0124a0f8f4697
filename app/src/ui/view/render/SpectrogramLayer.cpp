#include "ui/view/render/SpectrogramLayer.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "model/files/ColorMapFile.h"
#include "model/view/SpectrogramCamera.h"
#include "model/view/ViewState.h"
#include "ui/view/render/GlProgram.h"

namespace {

// ftransform: positions as the fixed pipeline computes them for the black top lines drawn over it.
constexpr const char* kRibbonVertexShader = R"(#version 130
out vec2 position;
void main() {
  position = gl_Vertex.xz;
  gl_Position = ftransform();
}
)";

// A point of the ribbon's plane is kept when it lies on or under the line between the two points
// around its x, and coloured as the quad strip's texture coordinates (x, level) would colour it. The
// points lie less than half a step from where an even spacing puts them (ShapeRibbon checks it), so
// the spacing finds the pair to within one.
constexpr const char* kRibbonFragmentShader = R"(#version 130
uniform sampler2D colours;
uniform sampler2D levels;
uniform vec4 line;  // row, points, x of the first point, mean step
in vec2 position;
void main() {
  int row = int(line.x);
  int last = int(line.y) - 2;
  int k = clamp(int(floor((position.x - line.z) / line.w)), 0, last);
  vec2 a = texelFetch(levels, ivec2(k, row), 0).xy;
  vec2 b = texelFetch(levels, ivec2(k + 1, row), 0).xy;
  if (position.x < a.x && k > 0) {
    b = a;
    a = texelFetch(levels, ivec2(k - 1, row), 0).xy;
  } else if (position.x > b.x && k < last) {
    a = b;
    b = texelFetch(levels, ivec2(k + 2, row), 0).xy;
  }
  float level = mix(a.y, b.y, clamp((position.x - a.x) / (b.x - a.x), 0.0, 1.0));
  if (position.y > level) discard;
  gl_FragColor = texture(colours, position);
}
)";

// The level texture grows in steps of this many points, as the slot buffers do.
constexpr size_t kLevelGrain = 1024;

}  // namespace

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

std::atomic<bool> SpectrogramLayer::stripsOnly{false};

SpectrogramLayer::SpectrogramLayer(ViewState& view) : view_(view) {}

void SpectrogramLayer::Init() {
  vertexBuffer_.Init();
  texCoordBuffer_.Init();
  spectrumTexture_ = LoadBitmapTexture("bmpSpectrum.bmp");
  colorBlindTexture_ = LoadBitmapTexture("cbSpectrum.bmp");
  shaderRibbons_ = GlMajorVersion() >= 3 && LoadRibbonShader();
  if (!shaderRibbons_) DeleteRibbonShader();
}

bool SpectrogramLayer::LoadRibbonShader() {
  ribbonVertexShader_ = glCreateShader(GL_VERTEX_SHADER);
  ribbonFragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
  if (!CompileShader(ribbonVertexShader_, kRibbonVertexShader) ||
      !CompileShader(ribbonFragmentShader_, kRibbonFragmentShader))
    return false;
  ribbonProgram_ = glCreateProgram();
  if (!LinkProgram(ribbonProgram_, ribbonVertexShader_, ribbonFragmentShader_)) return false;
  glUseProgram(ribbonProgram_);
  glUniform1i(glGetUniformLocation(ribbonProgram_, "colours"), 0);
  glUniform1i(glGetUniformLocation(ribbonProgram_, "levels"), 1);
  lineUniform_ = glGetUniformLocation(ribbonProgram_, "line");
  glUseProgram(0);
  glGenTextures(1, &levelTexture_);
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  maxLevelPoints_ = static_cast<size_t>(std::max(maxTextureSize, 0));
  return lineUniform_ >= 0;
}

void SpectrogramLayer::DeleteRibbonShader() {
  if (ribbonProgram_) glDeleteProgram(ribbonProgram_);
  if (ribbonVertexShader_) glDeleteShader(ribbonVertexShader_);
  if (ribbonFragmentShader_) glDeleteShader(ribbonFragmentShader_);
  if (levelTexture_) glDeleteTextures(1, &levelTexture_);
  ribbonProgram_ = ribbonVertexShader_ = ribbonFragmentShader_ = levelTexture_ = 0;
  levelWidth_ = 0;
  ribbons_ = {};
}

void SpectrogramLayer::Release() {
  vertexBuffer_.Release();
  texCoordBuffer_.Release();
  lines_.Clear();
  DeleteRibbonShader();
  shaderRibbons_ = false;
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
  } else {
    for (size_t age = 0; age < lines_.Lines().size(); ++age) Upload(lines_.Lines().SlotOf(age));
  }
  if (shaderRibbons_) ShapeRibbon(slot);
}

void SpectrogramLayer::ShapeRibbon(size_t slot) {
  const SpectrogramLine& line = lines_.Lines().Slot(slot);
  const std::vector<float>& v = line.vertices;  // (x, 0, level, x, 0, 0) per point
  const size_t n = line.Points();
  RibbonShape& shape = ribbons_[slot];
  shape.byShader = false;
  shape.pieces.clear();
  if (n < 2) return;
  shape.points = static_cast<int>(n);
  shape.left = v[0];
  shape.step = (v[6 * (n - 1)] - shape.left) / static_cast<float>(n - 1);
  // Points out of order or far from an even spacing would send the shader to the wrong pair: such a
  // line, rare if ever, is drawn as a strip.
  bool even = shape.step > 0 && n <= maxLevelPoints_;
  for (size_t k = 0; k < n && even; ++k) {
    const float x = v[6 * k];
    even = std::fabs(x - (shape.left + static_cast<float>(k) * shape.step)) < 0.5f * shape.step &&
           (k == 0 || x > v[6 * (k - 1)]);
  }
  if (!even) return;
  for (size_t first = 0; first + 1 < n; first += RibbonShape::kPiecePoints) {
    const size_t last = std::min(first + RibbonShape::kPiecePoints, n - 1);
    float top = 0;
    for (size_t k = first; k <= last; ++k) top = std::max(top, v[6 * k + 2]);
    shape.pieces.insert(shape.pieces.end(), {v[6 * first], v[6 * last], top});
  }
  shape.byShader = true;
  if (n <= levelWidth_) {
    UploadLevels(slot);
    return;
  }
  levelWidth_ = std::min((n + kLevelGrain - 1) / kLevelGrain * kLevelGrain, maxLevelPoints_);
  glBindTexture(GL_TEXTURE_2D, levelTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, static_cast<GLsizei>(levelWidth_),
               static_cast<GLsizei>(SpectrogramLines::kMaxLines), 0, GL_RG, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (size_t age = 0; age < lines_.Lines().size(); ++age) {
    const size_t kept = lines_.Lines().SlotOf(age);
    if (ribbons_[kept].byShader) UploadLevels(kept);
  }
}

void SpectrogramLayer::UploadLevels(size_t slot) {
  const SpectrogramLine& line = lines_.Lines().Slot(slot);
  const size_t n = line.Points();
  levelRow_.resize(2 * n);
  for (size_t k = 0; k < n; ++k) {
    levelRow_[2 * k] = line.vertices[6 * k];
    levelRow_[2 * k + 1] = line.vertices[6 * k + 2];
  }
  glBindTexture(GL_TEXTURE_2D, levelTexture_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(slot), static_cast<GLsizei>(n), 1, GL_RG, GL_FLOAT,
                  levelRow_.data());
  glBindTexture(GL_TEXTURE_2D, 0);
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

void SpectrogramLayer::DrawStripRibbon(size_t slot) const {
  BindSlot(slot, 0, 0);
  glDrawArrays(GL_QUAD_STRIP, 0, 2 * static_cast<GLsizei>(lines_.Lines().Slot(slot).Points()));
}

void SpectrogramLayer::DrawRibbons() {
  // All ribbons first, then all black top lines, each newest first: every line lies nearer than every
  // older line's ribbon, so the depth test gives the picture of drawing them line by line, without
  // switching texturing and colour 90 times a frame. A ribbon's top edge and its black line lie at
  // the same depth, where rounding decides which wins: the shader's quads are pushed back a little
  // (a polygon offset), so the line is whole; a strip is of quads, not triangles, as which wins along its
  // edge follows from how the quads are cut.
  const SpectrogramLines::Ring& lines = lines_.Lines();
  glPushMatrix();
  if (shaderRibbons_) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, levelTexture_);
    glActiveTexture(GL_TEXTURE0);
  }
  glPolygonOffset(1, 1);
  GLuint current = 0;
  for (size_t age = 0; age < lines.size(); ++age) {
    const size_t slot = lines.SlotOf(age);
    if (lines.Slot(slot).Points() == 0) continue;
    const RibbonShape& shape = ribbons_[slot];
    const GLuint program = shaderRibbons_ && shape.byShader && !stripsOnly ? ribbonProgram_ : 0;
    if (program != current) {
      glUseProgram(current = program);
      if (program) {
        glEnable(GL_POLYGON_OFFSET_FILL);
      } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
      }
    }
    if (program) {
      glUniform4f(lineUniform_, static_cast<float>(slot), static_cast<float>(shape.points), shape.left,
                  shape.step);
      glBegin(GL_QUADS);
      for (size_t i = 0; i + 3 <= shape.pieces.size(); i += 3) {
        const float left = shape.pieces[i], right = shape.pieces[i + 1], top = shape.pieces[i + 2];
        glVertex3f(left, 0, 0);
        glVertex3f(right, 0, 0);
        glVertex3f(right, 0, top);
        glVertex3f(left, 0, top);
      }
      glEnd();
    } else {
      DrawStripRibbon(slot);
    }
    glTranslatef(0, kRibbonPitch, 0);
  }
  if (current) glUseProgram(0);
  glDisable(GL_POLYGON_OFFSET_FILL);
  if (shaderRibbons_) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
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
