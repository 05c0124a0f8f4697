// One frame's traces, graticule and labels (QMView's renderer); everything here runs on the render
// thread with the context current, the projection in window pixels and the modelview matrix identity.

#include <cstdint>
#include <string>

#include "ui/view/QMView.h"
#include "model/units/AmplitudeUnit.h"
#include "model/settings/AnalysisMode.h"
#include "model/document/CQM40AppDoc.h"
#include "model/units/NumberFormat.h"

namespace {
constexpr const char* kOverRangeText = "**Warning** Signal Exceeds Reference Level";
}

void QMView::SetColor(ColorSlot slot) {
  const ColorRef c = (*colors_)[slot];
  glColor3ub(static_cast<GLubyte>(RedOf(c)), static_cast<GLubyte>(GreenOf(c)),
             static_cast<GLubyte>(BlueOf(c)));
}

void QMView::DrawTraces() {
  overRange = false;
  TraceSet& traces = *document_->traces;
  const ViewLayout layout = Layout();

  // The display trace is read under the trace-set lock: its vertices are built from it there, and its
  // settings are copied, so an exchange of the traces can never happen halfway through.
  SweepValues displaySettings;
  bool newSweep = false;
  {
    std::lock_guard lock(traces.lock);
    Trace& display = *traces.display;
    if (display.length == 0) return;
    displaySettings = display.settings->Snapshot();
    newSweep = display.sweepNumber != lastSweepNumber_ || &display != lastDisplay_ ||
               layout.graphWidth != lastBuiltWidth_;
    if (newSweep) {
      lastSweepNumber_ = display.sweepNumber;
      lastDisplay_ = &display;
      lastBuiltWidth_ = layout.graphWidth;
      if (traces.showNormal) {
        BuildTraceVertices(mainVertices_, display, displaySettings);
      } else {
        mainVertices_.clear();
      }
    }
  }
  if (newSweep && (persistenceOn || spectrogramMode != SpectrogramMode::Off)) DrainHistoryRing();

  if (!(persistenceOn && DrawPersistence())) {
    BuildSecondaryTraces(displaySettings);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glLineWidth(lineWidth);
    if (traces.maxHold || traces.minHold) {
      SetColor(ColorSlot::HoldTrace);
      DrawTraceVertices(holdVertices_);
    }
    if (traces.showB) {
      SetColor(ColorSlot::TraceB);
      DrawTraceVertices(traceBVertices_);
    }
    if (traces.showC) {
      SetColor(ColorSlot::TraceC);
      DrawTraceVertices(traceCVertices_);
    }
    if (traces.showNormal) {
      SetColor(ColorSlot::MainTrace);
      DrawTraceVertices(mainVertices_);
    }
    if (traces.averaging) {
      SetColor(ColorSlot::AvgTrace);
      DrawTraceVertices(averageVertices_);
    }
    if (traces.limitOn) {
      DrawLimitLine();
      const bool passed = traces.limitPassed;
      if (passed) {
        glColor3f(0, 1, 0);
      } else {
        glColor3f(1, 0, 0);
      }
      DrawLabel(LabelAlign::Centre, ClientWidth() / 2, passed ? "Passed" : "Failed", ClientHeight() / 2 + 5,
                DisplayLabel::Plain);
    }
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    glLineWidth(1);
  }

  if (overRange) {
    glColor3f(1, 0, 0);
    DrawLabel(LabelAlign::Centre, ClientWidth() / 2, kOverRangeText,
              layout.bottomMargin + layout.graphHeight - 40, DisplayLabel::Plain);
  }
}

void QMView::DrawTraceVertices(const VertexArray& vertices) {
  if (vertices.size() < 4) return;
  const ViewLayout layout = Layout();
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

  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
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

void QMView::BuildSecondaryTraces(const SweepValues& s) {
  TraceSet& traces = *document_->traces;
  std::lock_guard lock(traces.lock);
  // Every trace is scaled like the display trace.
  if (traces.maxHold || traces.minHold) BuildTraceVertices(holdVertices_, *traces.hold, s);
  if (traces.showB) BuildTraceVertices(traceBVertices_, *traces.traceB, s);
  if (traces.showC) BuildTraceVertices(traceCVertices_, *traces.traceC, s);
  if (traces.averaging) BuildTraceVertices(averageVertices_, *traces.average, s);
  if (traces.limitOn) BuildTraceVertices(limitVertices_, *traces.limit, s);
  if (traces.channelPowerOn) DrawChannelPower(s);
}

void QMView::DrawLimitLine() {
  if (limitVertices_.size() < 4) return;
  const ViewLayout layout = Layout();
  glLineWidth(3);
  glColor3f(1, 0, 0);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(limitVertices_.size() * sizeof(float)),
               limitVertices_.data(), GL_STREAM_DRAW);
  const GLsizei pairs = static_cast<GLsizei>(limitVertices_.size() / 4);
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

void QMView::DrawChannelPower(const SweepValues& s) {
  const ChannelPowerRecord& cp = document_->traces->channelPower;
  const ViewLayout layout = Layout();
  if (!(s.Span > 0) || layout.graphWidth <= 0) return;
  const double hzPerPixel = s.Span / layout.graphWidth;
  auto textX = [&](double start, double end) {
    return layout.leftMargin + static_cast<int>((((start + end) * 0.5) - s.Start) / hzPerPixel);
  };
  const int top = ClientHeight() - layout.topMargin;
  const bool logUnits = IsLogUnit(s.AmpUnits);
  const int powerUnit = logUnits ? AmplitudeUnit::dBm : AmplitudeUnit::mV;
  const int relativeUnit = logUnits ? AmplitudeUnit::dBc : AmplitudeUnit::mV;
  auto unitX = [&](double f) { return static_cast<float>((f - s.Start) / s.Span); };

  DrawShadedBand(unitX(cp.mainStart), 0, unitX(cp.mainEnd), 1);
  SetColor(ColorSlot::Text);
  DrawLabel(LabelAlign::Centre, textX(cp.mainStart, cp.mainEnd), FormatWithUnit(powerUnit, cp.mainPower),
            top - 20, DisplayLabel::Plain);
  if (cp.adjacentValid) {
    DrawShadedBand(unitX(cp.lowerStart), 0, unitX(cp.lowerEnd), 1);
    DrawShadedBand(unitX(cp.upperStart), 0, unitX(cp.upperEnd), 1);
    SetColor(ColorSlot::Text);
    const int lowerX = textX(cp.lowerStart, cp.lowerEnd);
    const int upperX = textX(cp.upperStart, cp.upperEnd);
    DrawLabel(LabelAlign::Centre, lowerX, FormatWithUnit(powerUnit, cp.lowerPower), top - 20,
              DisplayLabel::Plain);
    DrawLabel(LabelAlign::Centre, upperX, FormatWithUnit(powerUnit, cp.upperPower), top - 20,
              DisplayLabel::Plain);
    DrawLabel(LabelAlign::Centre, lowerX, FormatWithUnit(relativeUnit, cp.lowerRelative), top - 40,
              DisplayLabel::Plain);
    DrawLabel(LabelAlign::Centre, upperX, FormatWithUnit(relativeUnit, cp.upperRelative), top - 40,
              DisplayLabel::Plain);
  }
}

void QMView::DrawShadedBand(float x0, float y0, float x1, float y1) {
  const ViewLayout layout = Layout();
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

void QMView::BuildGraticule() {
  gridVertices_.clear();
  for (int i = 0; i <= 10; ++i) {
    const float y = 0.1f * static_cast<float>(i);
    gridVertices_.insert(gridVertices_.end(), {0.0f, y, 1.0f, y});
  }
  for (int j = 0; j <= 10; ++j) {
    const float x = 0.1f * static_cast<float>(j);
    gridVertices_.insert(gridVertices_.end(), {x, 0.0f, x, 1.0f});
  }
  borderVertices_ = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gridVertices_.size() * sizeof(float)),
               gridVertices_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, borderBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(borderVertices_.size() * sizeof(float)),
               borderVertices_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void QMView::DrawGraticule() {
  const ViewLayout layout = Layout();
  SetColor(ColorSlot::Graticule);
  glLoadIdentity();
  glTranslatef(static_cast<float>(layout.leftMargin), static_cast<float>(layout.bottomMargin), 0);
  glScalef(static_cast<float>(layout.graphWidth), static_cast<float>(layout.graphHeight), 1);
  glLineWidth(1);
  glLineStipple(1, 0x8888);
  glEnable(GL_LINE_STIPPLE);
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer_);
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(gridVertices_.size() / 2));
  glDisable(GL_LINE_STIPPLE);
  glBindBuffer(GL_ARRAY_BUFFER, borderBuffer_);
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(borderVertices_.size() / 2));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glLoadIdentity();
}

void QMView::CreateGLFonts() {
  normalFontBase_ = glGenLists(GlFont::kCount);
  boldFontBase_ = glGenLists(GlFont::kCount);
  titleFontBase_ = glGenLists(GlFont::kCount);
  boldFont_.BuildLists(boldFontBase_);
  titleFont_.BuildLists(titleFontBase_);
  normalFont_.BuildLists(normalFontBase_);
  fontBase_ = normalFontBase_;
  font_ = &normalFont_;
}

void QMView::DrawLabel(int align, int x, const std::string& text, int y, int label) {
  const bool bold = label == HighlightedLabel.load();
  const GlFont& font = bold ? boldFont_ : *font_;
  const GLuint base = bold ? boldFontBase_ : fontBase_;
  // Measured in the font the text is drawn in.
  const int width = font.TextWidth(text);
  if (align == LabelAlign::Centre) {
    x -= width / 2;
  } else if (align == LabelAlign::Right) {
    x -= width;
  }
  std::string glyphs(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    glyphs[i] = static_cast<char>(GlFont::kFirst + GlFont::GlyphOf(static_cast<unsigned char>(text[i])));
  }
  glRasterPos2i(x, y);
  glPushAttrib(GL_LIST_BIT);
  glListBase(base - GlFont::kFirst);
  glCallLists(static_cast<GLsizei>(glyphs.size()), GL_UNSIGNED_BYTE, glyphs.data());
  glPopAttrib();
}

// ---- places of the later parts of a frame -------------------------------------------------------------

void QMView::DrainHistoryRing() {
  // The persistence and spectrogram stores take the entries once they exist; the ring is emptied so
  // that the next sweeps start a fresh history.
  ViewState::DrainHistoryRing([](const VertexArray&) {});
}

bool QMView::DrawPersistence() {
  // No persistence picture yet: the normal traces are drawn instead.
  return false;
}

void QMView::DrawSpectrogram() {}

void QMView::DrawSettingsText() {}

void QMView::DrawMarkers() {}
