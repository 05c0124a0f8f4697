#include "ui/view/render/TracesLayer.h"

#include <string>

#include "model/view/ViewState.h"

namespace {
constexpr const char* kOverRangeText = "**Warning** Signal Exceeds Reference Level";
}

TracesLayer::TracesLayer(ViewState& view) : view_(view) {}

void TracesLayer::Init() {
  glGenBuffers(1, &vertexBuffer_);
}

void TracesLayer::Release() {
  glDeleteBuffers(1, &vertexBuffer_);
  vertexBuffer_ = 0;
}

bool TracesLayer::TakeDisplaySweep(const FrameContext& frame, TraceCopies& copies,
                                   SweepValues& displaySettings, bool& newSweep) {
  // Everything the frame draws was copied in its one refresh at the start of the frame (under the
  // trace-set lock, only what changed) together with the display trace's header, the markers and the
  // switches, so an exchange of the traces can never happen halfway through and every trace of the frame
  // is drawn with the settings it was copied with; the vertices are built from the copies without the
  // lock.
  const TraceHeader& display = copies.display;
  newSweep = false;
  if (display.length == 0) return false;
  displaySettings = display.settings;
  newSweep = display.sweepNumber != lastSweepNumber_ || copies.displayBuffer != lastDisplayBuffer_ ||
             frame.layout.graphWidth != lastBuiltWidth_;
  const bool shown = (copies.wanted & TraceSlot::Bit(TraceSlot::Display)) != 0;
  if (newSweep) {
    lastSweepNumber_ = display.sweepNumber;
    lastDisplayBuffer_ = copies.displayBuffer;
    lastBuiltWidth_ = frame.layout.graphWidth;
  }
  // A sweep that came while the main trace was switched off left no vertices; switched on again, it is
  // built from this frame's copy at once, as a paused display (playback, a halted single sweep) brings no
  // further sweep that would.
  if (newSweep || (shown && !mainBuilt_)) {
    if (shown) {
      view_.BuildTraceVertices(mainVertices_, copies.points[TraceSlot::Display], displaySettings);
    } else {
      mainVertices_.clear();
    }
    mainBuilt_ = shown;
  }
  return true;
}

void TracesLayer::Draw(const FrameContext& frame, TraceCopies& copies, const SweepValues& displaySettings) {
  const ViewLayout& layout = frame.layout;
  BuildSecondaryTraces(frame, copies, displaySettings);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  glLineWidth(view_.lineWidth);
  // Traces and limits far outside the scale (a limit at -250 dBm, a trace above the reference) stop at
  // the graticule instead of running through the header and the footer; wide lines would spill past
  // the viewport alone.
  glEnable(GL_SCISSOR_TEST);
  glScissor(layout.leftMargin, layout.bottomMargin, layout.graphWidth + 1, layout.graphHeight + 1);
  // What this frame copied is drawn, though a switch may have flipped since.
  const auto copied = [&](int slot) { return (copies.wanted & TraceSlot::Bit(slot)) != 0; };
  if (copied(TraceSlot::Hold)) {
    frame.SetColor(ColorSlot::HoldTrace);
    DrawTraceVertices(secondary_[TraceSlot::Hold].vertices, layout, vertexBuffer_);
  }
  if (copied(TraceSlot::TraceB)) {
    frame.SetColor(ColorSlot::TraceB);
    DrawTraceVertices(secondary_[TraceSlot::TraceB].vertices, layout, vertexBuffer_);
  }
  if (copied(TraceSlot::TraceC)) {
    frame.SetColor(ColorSlot::TraceC);
    DrawTraceVertices(secondary_[TraceSlot::TraceC].vertices, layout, vertexBuffer_);
  }
  if (copied(TraceSlot::Display)) {
    frame.SetColor(ColorSlot::MainTrace);
    DrawTraceVertices(mainVertices_, layout, vertexBuffer_);
  }
  if (copied(TraceSlot::Average)) {
    frame.SetColor(ColorSlot::AvgTrace);
    DrawTraceVertices(secondary_[TraceSlot::Average].vertices, layout, vertexBuffer_);
  }
  if (copied(TraceSlot::Limit)) DrawLimitLine(frame);
  glDisable(GL_SCISSOR_TEST);
  if (copies.switches.limitOn) {
    const bool passed = copies.switches.limitPassed;
    if (passed) {
      glColor3f(0, 1, 0);
    } else {
      glColor3f(1, 0, 0);
    }
    frame.DrawLabel(LabelAlign::Centre, frame.clientWidth / 2, passed ? "Passed" : "Failed",
                    frame.clientHeight / 2 + 5, DisplayLabel::Plain);
  }
  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_BLEND);
  glLineWidth(1);
}

void TracesLayer::DrawOverRangeWarning(const FrameContext& frame) const {
  glColor3f(1, 0, 0);
  frame.DrawLabel(LabelAlign::Centre, frame.clientWidth / 2, kOverRangeText,
                  frame.layout.bottomMargin + frame.layout.graphHeight - 40, DisplayLabel::Plain);
}

void TracesLayer::DrawTraceVertices(const VertexArray& vertices, const ViewLayout& layout, GLuint buffer) {
  if (vertices.size() < 4) return;
  const GLsizei count = static_cast<GLsizei>(vertices.size() / 2);
  glPushAttrib(GL_VIEWPORT_BIT);
  glViewport(layout.leftMargin, layout.bottomMargin, layout.graphWidth, layout.graphHeight);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, layout.graphWidth, 0, layout.graphHeight, 1, -1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);

  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STREAM_DRAW);
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_QUAD_STRIP, 0, count);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glVertexPointer(2, GL_FLOAT, 16, nullptr);
  glDrawArrays(GL_LINE_STRIP, 0, count / 2);
  glVertexPointer(2, GL_FLOAT, 16, reinterpret_cast<const void*>(8));
  glDrawArrays(GL_LINE_STRIP, 0, count / 2);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

void TracesLayer::BuildSecondaryTraces(const FrameContext& frame, TraceCopies& copies, const SweepValues& s) {
  // Every trace is scaled like the display trace.
  const int width = view_.GraphWidth();
  const int analysisMode = copies.display.analysisMode;
  for (int slot = 0; slot < TraceSlot::Count; ++slot) {
    if (slot == TraceSlot::Display || !(copies.wanted & TraceSlot::Bit(slot))) continue;
    SecondarySet& set = secondary_[slot];
    if (set.points != copies.copiedAt[slot] || set.settings != copies.seen || set.width != width ||
        set.analysisMode != analysisMode) {
      set.overRange = BuildTraceVertices(set.vertices, copies.points[slot], s, width, analysisMode);
      set.points = copies.copiedAt[slot];
      set.settings = copies.seen;
      set.width = width;
      set.analysisMode = analysisMode;
    }
    if (set.overRange) view_.overRange = true;
  }
  if (copies.switches.channelPowerOn) DrawChannelPower(frame, copies.channelPower, s);
}

void TracesLayer::DrawLimitLine(const FrameContext& frame) {
  const VertexArray& limitVertices = secondary_[TraceSlot::Limit].vertices;
  if (limitVertices.size() < 4) return;
  const ViewLayout& layout = frame.layout;
  glLineWidth(3);
  glColor3f(1, 0, 0);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(limitVertices.size() * sizeof(float)),
               limitVertices.data(), GL_STREAM_DRAW);
  const GLsizei pairs = static_cast<GLsizei>(limitVertices.size() / 4);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glVertexPointer(2, GL_FLOAT, 16, nullptr);
  glDrawArrays(GL_LINE_STRIP, 0, pairs);
  glVertexPointer(2, GL_FLOAT, 16, reinterpret_cast<const void*>(8));
  glDrawArrays(GL_LINE_STRIP, 0, pairs);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glPopMatrix();
  glLineWidth(1);
}

void TracesLayer::DrawChannelPower(const FrameContext& frame, const ChannelPowerRecord& record,
                                   const SweepValues& s) {
  BuildChannelPowerOverlay(record, s, frame.layout, frame.clientHeight, frame.Color(ColorSlot::Text),
                           channelPower_);
  if (channelPower_.bands.empty()) return;
  // The main channel's band and power, then the adjacent channels' bands and read-outs.
  DrawShadedBand(frame, channelPower_.bands[0].x0, 0, channelPower_.bands[0].x1, 1);
  frame.labels.DrawLabel(channelPower_.labels[0]);
  for (size_t i = 1; i < channelPower_.bands.size(); ++i) {
    DrawShadedBand(frame, channelPower_.bands[i].x0, 0, channelPower_.bands[i].x1, 1);
  }
  for (size_t i = 1; i < channelPower_.labels.size(); ++i) frame.labels.DrawLabel(channelPower_.labels[i]);
}

void TracesLayer::DrawShadedBand(const FrameContext& frame, float x0, float y0, float x1, float y1) {
  const ViewLayout& layout = frame.layout;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  const GLboolean blending = glIsEnabled(GL_BLEND);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  glColor4f(0.5f, 0.5f, 0.5f, 0.4f);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x0, y1);
  glVertex2f(x1, y1);
  glVertex2f(x1, y0);
  glEnd();
  if (!blending) glDisable(GL_BLEND);
  glPopMatrix();
}
