#include "ui/view/render/PersistenceLayer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "model/view/ViewState.h"
#include "ui/view/render/GlProgram.h"

namespace {

constexpr const char* kVertexShaderPath = "./glsl/persistVS.txt";
constexpr const char* kFragmentShaderPath = "./glsl/persistFS.txt";
// A shader of ours is a few hundred bytes; anything near this is not one.
constexpr long kMaxShaderSize = 1 << 20;
// What each sweep adds to every pixel it passes.
constexpr float kTraceIntensity = 0.04f;
// The fallback's colours, in 256ths: added per fragment in the first pass, taken away in the second;
// each is that many 8-bit steps in the frame.
constexpr int kAddSteps[] = {2, 6, 18};
constexpr int kSubtractSteps[] = {0, 1, 3};

// The whole file, or nothing when it cannot be opened or reads short.
std::optional<std::string> ReadShaderText(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return std::nullopt;
  std::optional<std::string> text;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size >= 0 && size <= kMaxShaderSize && std::fseek(file, 0, SEEK_SET) == 0) {
      std::string buffer(static_cast<size_t>(size), '\0');
      if (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) text = std::move(buffer);
    }
  }
  std::fclose(file);
  return text;
}

void UnitQuad() {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glTexCoord2f(0, 1);
  glVertex2f(0, 1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(1, 0);
  glVertex2f(1, 0);
  glEnd();
}

}  // namespace

PersistenceLayer::PersistenceLayer(ViewState& view) : view_(view) {}

void PersistenceLayer::Init() {
  glGenBuffers(1, &vertexBuffer_);
  historyBuffer_.Init();
  shaderPersistence_ = GlMajorVersion() >= 3 && CreatePersistenceFramebuffer() && LoadPersistenceShaders();
  if (shaderPersistence_) {
    ClearPersistenceFramebuffer();
  } else {
    DeleteShaderStore();
    if (!CreateCountStore()) DeleteCountStore();
  }
  view_.shaderPersistence = shaderPersistence_;
}

void PersistenceLayer::Release() {
  DeleteShaderStore();
  DeleteCountStore();
  glDeleteBuffers(1, &vertexBuffer_);
  vertexBuffer_ = 0;
  historyBuffer_.Release();
  history_.Clear();
  shaderPersistence_ = false;
}

void PersistenceLayer::DeleteShaderStore() {
  if (persistProgram_) glDeleteProgram(persistProgram_);
  if (persistVertexShader_) glDeleteShader(persistVertexShader_);
  if (persistFragmentShader_) glDeleteShader(persistFragmentShader_);
  if (persistFramebuffer_) glDeleteFramebuffers(1, &persistFramebuffer_);
  if (persistDepthBuffer_) glDeleteRenderbuffers(1, &persistDepthBuffer_);
  if (persistTexture_) glDeleteTextures(1, &persistTexture_);
  persistProgram_ = persistVertexShader_ = persistFragmentShader_ = 0;
  persistFramebuffer_ = persistDepthBuffer_ = persistTexture_ = 0;
}

bool PersistenceLayer::CreatePersistenceFramebuffer() {
  glGenTextures(1, &persistTexture_);
  glBindTexture(GL_TEXTURE_2D, persistTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Half floats: renderable and blendable from OpenGL 3.0, which this store needs anyway.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, kStoreWidth, kStoreHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenRenderbuffers(1, &persistDepthBuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, persistDepthBuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, kStoreWidth, kStoreHeight);

  glGenFramebuffers(1, &persistFramebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, persistFramebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, persistTexture_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, persistDepthBuffer_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  return complete;
}

bool PersistenceLayer::LoadPersistenceShaders() {
  persistVertexShader_ = glCreateShader(GL_VERTEX_SHADER);
  persistFragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
  const std::optional<std::string> vertexText = ReadShaderText(kVertexShaderPath);
  const std::optional<std::string> fragmentText = ReadShaderText(kFragmentShaderPath);
  if (!vertexText || !fragmentText) return false;
  if (!CompileShader(persistVertexShader_, *vertexText) ||
      !CompileShader(persistFragmentShader_, *fragmentText))
    return false;
  persistProgram_ = glCreateProgram();
  return LinkProgram(persistProgram_, persistVertexShader_, persistFragmentShader_);
}

void PersistenceLayer::ClearPersistenceFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, persistFramebuffer_);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void PersistenceLayer::Clear() {
  if (shaderPersistence_) {
    ClearPersistenceFramebuffer();
  } else {
    history_.Clear();
    countGeometry_.reset();
  }
}

void PersistenceLayer::TakeHistory(const VertexArray* entries, int count, const FrameContext& frame) {
  if (shaderPersistence_) {
    DrawPersistenceToFramebuffer(entries, count, frame.clientWidth, frame.clientHeight);
    return;
  }
  // Counts made in another layout are made anew when next drawn, from the stored sets alone.
  if (countGeometry_ && *countGeometry_ != GeometryOf(frame)) countGeometry_.reset();
  for (int i = 0; i < count; ++i) PushPersistenceTrace(entries[i], frame);
}

void PersistenceLayer::PushPersistenceTrace(const VertexArray& entry, const FrameContext& frame) {
  const PersistenceHistory::Ring& entries = history_.Entries();
  // The oldest set leaves the counts before its slot is taken for the new one.
  if (countGeometry_ && entries.size() == PersistenceHistory::kMaxEntries) {
    CountBand(frame, entries.SlotOf(entries.size() - 1), -1);
  }
  const size_t slot = history_.Push(entry);
  if (!historyBuffer_.Reserve(entry.size())) {
    historyBuffer_.Upload(slot, entry);
  } else {
    for (size_t age = 0; age < entries.size(); ++age) {
      historyBuffer_.Upload(entries.SlotOf(age), entries.Slot(entries.SlotOf(age)));
    }
  }
  if (countGeometry_) CountBand(frame, slot, 1);
}

void PersistenceLayer::DrawPersistenceToFramebuffer(const VertexArray* entries, int count, int clientWidth,
                                                    int clientHeight) {
  if (count < 1) return;
  glBindFramebuffer(GL_FRAMEBUFFER, persistFramebuffer_);
  glViewport(0, 0, kStoreWidth, kStoreHeight);
  glClear(GL_DEPTH_BUFFER_BIT);
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  glLineWidth(2);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glScalef(kStoreWidth, kStoreHeight, 1);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, kStoreWidth, 0, kStoreHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);

  // Fade: every channel times 1 - rate.
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 0, std::clamp(view_.decayRate.load(), 0.0f, 10.0f) * 0.01f);
  UnitQuad();

  // Add: each sweep adds its intensity once to every pixel it passes, and marks it covered (alpha 1).
  glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
  glColor4f(kTraceIntensity, kTraceIntensity, kTraceIntensity, 1);
  glEnable(GL_DEPTH_TEST);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  for (int k = 0; k < count; ++k) {
    const VertexArray& entry = entries[k];
    if (entry.size() < 4) continue;
    const GLsizei vertices = static_cast<GLsizei>(entry.size() / 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(entry.size() * sizeof(float)), entry.data(),
                 GL_STREAM_DRAW);
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glClear(GL_DEPTH_BUFFER_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDrawArrays(GL_QUAD_STRIP, 0, vertices);
    // The outline behind the fill reaches only what the fill left (the flat parts of the band).
    glPushMatrix();
    glTranslatef(0, 0, -0.5f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDrawArrays(GL_QUAD_STRIP, 0, vertices);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glPopMatrix();
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // A float store does not stop at 1 by itself: keep every channel there, so that a long-saturated
  // pixel fades as soon as its sweeps stop rather than after its excess has gone.
  glDisable(GL_DEPTH_TEST);
  glBlendEquation(GL_MIN);
  glColor4f(1, 1, 1, 1);
  UnitQuad();
  glBlendEquation(GL_FUNC_ADD);
  glEnable(GL_DEPTH_TEST);

  glDisable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LEQUAL);
  glLineWidth(1);
  glViewport(0, 0, clientWidth, clientHeight);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void PersistenceLayer::Draw(const FrameContext& frame) {
  if (!shaderPersistence_) {
    DrawFallback(frame);
    return;
  }
  const ViewLayout& layout = frame.layout;
  glUseProgram(persistProgram_);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, persistTexture_);
  glGenerateMipmap(GL_TEXTURE_2D);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  UnitQuad();
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
  glUseProgram(0);
}

void PersistenceLayer::BeginGraphUnits(const ViewLayout& layout) {
  glPushAttrib(GL_VIEWPORT_BIT);
  glViewport(layout.leftMargin, layout.bottomMargin, layout.graphWidth, layout.graphHeight);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, 1, -1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glLineWidth(3);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glBindBuffer(GL_ARRAY_BUFFER, historyBuffer_.Name());
}

void PersistenceLayer::EndGraphUnits() {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisable(GL_BLEND);
  // Later layers that blend expect the usual equation.
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(1);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

void PersistenceLayer::DrawFallback(const FrameContext& frame) {
  if (countFramebuffer_) {
    UpdateCountStore(frame);
    DrawCounts(frame);
    return;
  }
  BeginGraphUnits(frame.layout);
  glBlendEquation(GL_FUNC_ADD);
  glColor3f(kAddSteps[0] / 256.0f, kAddSteps[1] / 256.0f, kAddSteps[2] / 256.0f);
  DrawHistoryBands();
  glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
  glColor3f(kSubtractSteps[0] / 256.0f, kSubtractSteps[1] / 256.0f, kSubtractSteps[2] / 256.0f);
  DrawHistoryBands();
  EndGraphUnits();
}

void PersistenceLayer::DrawHistoryBands() {
  const PersistenceHistory::Ring& entries = history_.Entries();
  for (size_t age = 0; age < entries.size(); ++age) DrawHistoryBand(entries.SlotOf(age));
}

void PersistenceLayer::DrawHistoryBand(size_t slot) {
  const GLsizei vertices = static_cast<GLsizei>(history_.Entries().Slot(slot).size() / 2);
  if (vertices < 2) return;
  // The band between the two vertices of each pair, then a line through the first and one through the
  // second vertex of every pair.
  glVertexPointer(2, GL_FLOAT, 0, historyBuffer_.Offset(slot));
  glDrawArrays(GL_QUAD_STRIP, 0, vertices);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  for (const size_t vertex : {0, 1}) {
    glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), historyBuffer_.Offset(slot, vertex * 2 * sizeof(float)));
    glDrawArrays(GL_LINE_STRIP, 0, vertices / 2);
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

PersistenceLayer::CountGeometry PersistenceLayer::GeometryOf(const FrameContext& frame) {
  const ViewLayout& layout = frame.layout;
  return {frame.clientWidth,   frame.clientHeight, layout.leftMargin,
          layout.bottomMargin, layout.graphWidth,  layout.graphHeight};
}

bool PersistenceLayer::CreateCountStore() {
  // Float textures that a framebuffer renders to and blends in, and the swizzle that samples one
  // channel as all four: OpenGL 3.3.
  if (!GLEW_VERSION_3_3) return false;
  glGenTextures(1, &countTexture_);
  glBindTexture(GL_TEXTURE_2D, countTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint everyChannel[] = {GL_RED, GL_RED, GL_RED, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, everyChannel);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 1, 1, 0, GL_RED, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &countFramebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, countFramebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, countTexture_, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  countWidth_ = countHeight_ = 1;
  return complete;
}

void PersistenceLayer::DeleteCountStore() {
  if (countFramebuffer_) glDeleteFramebuffers(1, &countFramebuffer_);
  if (countTexture_) glDeleteTextures(1, &countTexture_);
  countFramebuffer_ = countTexture_ = 0;
  countWidth_ = countHeight_ = 0;
  countGeometry_.reset();
}

void PersistenceLayer::UpdateCountStore(const FrameContext& frame) {
  const CountGeometry geometry = GeometryOf(frame);
  if (countGeometry_ == geometry) return;
  // The counts lie where the sets' fragments fall in the frame: a texture of the client's size, drawn
  // into with the frame's own viewport, takes every fragment (a wide line's reach beyond the graticule
  // included) at the pixel the frame would.
  if (countWidth_ != frame.clientWidth || countHeight_ != frame.clientHeight) {
    countWidth_ = frame.clientWidth;
    countHeight_ = frame.clientHeight;
    glBindTexture(GL_TEXTURE_2D, countTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, countWidth_, countHeight_, 0, GL_RED, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  BeginCounting(frame);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBlendEquation(GL_FUNC_ADD);
  DrawHistoryBands();
  EndCounting();
  countGeometry_ = geometry;
}

void PersistenceLayer::CountBand(const FrameContext& frame, size_t slot, int sign) {
  BeginCounting(frame);
  glBlendEquation(sign > 0 ? GL_FUNC_ADD : GL_FUNC_REVERSE_SUBTRACT);
  DrawHistoryBand(slot);
  EndCounting();
}

void PersistenceLayer::BeginCounting(const FrameContext& frame) {
  glBindFramebuffer(GL_FRAMEBUFFER, countFramebuffer_);
  // Every fragment of the frame's drawing passes its depth test (all lie at one depth over a cleared
  // buffer); the count store has no depth buffer, so every fragment counts here too.
  BeginGraphUnits(frame.layout);
  glColor4f(1, 1, 1, 1);
}

void PersistenceLayer::EndCounting() {
  EndGraphUnits();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void PersistenceLayer::DrawCounts(const FrameContext& frame) {
  // Both colours as the 8-bit steps the frame's drawing adds and takes per fragment, times the count:
  // the fixed-function colour is clamped to 1 before blending, and a sum past 1 saturates either way.
  // Alpha goes to 1 and back to 0 where any fragment fell, as the sets' own alpha of 1 takes it.
  glPushAttrib(GL_VIEWPORT_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, frame.clientWidth, frame.clientHeight);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, countTexture_);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glBlendEquation(GL_FUNC_ADD);
  glColor4f(kAddSteps[0] / 255.0f, kAddSteps[1] / 255.0f, kAddSteps[2] / 255.0f, 1);
  UnitQuad();
  glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
  glColor4f(kSubtractSteps[0] / 255.0f, kSubtractSteps[1] / 255.0f, kSubtractSteps[2] / 255.0f, 1);
  UnitQuad();
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}
