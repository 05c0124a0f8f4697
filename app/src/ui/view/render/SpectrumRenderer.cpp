#include "ui/view/render/SpectrumRenderer.h"

#include <malloc.h>

#include "model/base/AnalysisMode.h"
#include "model/document/CQM40AppDoc.h"
#include "model/view/MarkerDrawing.h"
#include "model/view/ViewState.h"

SpectrumRenderer::SpectrumRenderer(CQM40AppDoc& document, ViewState& view)
    : document_(document),
      view_(view),
      labels_(document.settings->highlightedLabel),
      traces_(view),
      persistence_(view),
      spectrogram_(view),
      overlay_(document, view),
      markers_(document, view) {}

void SpectrumRenderer::Init() {
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);

  labels_.Init();
  graticule_.Init();
  traces_.Init();
  spectrogram_.Init();
  persistence_.Init();
  overlay_.Init();
  markers_.Init();
}

void SpectrumRenderer::Release() {
  markers_.Release();
  overlay_.Release();
  persistence_.Release();
  spectrogram_.Release();
  traces_.Release();
  graticule_.Release();
  labels_.Release();
}

ViewLayout SpectrumRenderer::DrawFrame(int clientWidth, int clientHeight) {
  glViewport(0, 0, clientWidth, clientHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, clientWidth, 0, clientHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  view_.colorHandoff.Take(frameColors_, frameColorsVersion_);
  const FrameContext frame{UpdateLayout(clientWidth, clientHeight, view_.spectrogramMode, view_.titleShown),
                           clientWidth, clientHeight, frameColors_, labels_};
  const ColorRef background = frame.Color(ColorSlot::Background);
  glClearColor(RedOf(background) * 0.0039f, GreenOf(background) * 0.0039f, BlueOf(background) * 0.0039f,
               1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  view_.SetGraphWidth(frame.layout.graphWidth);
  drawn_ = Drawn{};

  if (frame.layout.HasGraph()) {
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    const bool persistenceOn = view_.persistenceOn;
    // Persistence draws the history instead of the traces.
    const unsigned drawable = persistenceOn ? TraceSlot::Bit(TraceSlot::Display) : TraceSlot::kAll;
    // The mode, the settings, the points and the markers of the frame all come from this one read of the
    // trace set; Idle draws no traces.
    const FrameSweep sweep = TakeFrameSweep(*document_.traces, copies_, drawable);
    if (!sweep.idle) {
      const bool spectrogramShown = DrawTraces(frame, persistenceOn);
      if (view_.spectrogramMode != SpectrogramMode::Off && spectrogramShown) {
        spectrogram_.Draw(frame);
        drawn_.spectrogram = true;
      }
    } else {
      TakeHistory(frame, false);
    }
    overlay_.Draw(frame, sweep);
    markers_.Draw(frame, sweep);
    graticule_.Draw(frame);
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
  }
  return frame.layout;
}

bool SpectrumRenderer::DrawTraces(const FrameContext& frame, bool persistenceOn) {
  view_.overRange = false;
  SweepValues displaySettings;
  bool newSweep = false;
  const bool shown = traces_.TakeDisplaySweep(frame, copies_, displaySettings, newSweep);
  const ViewState::HistoryHandover history =
      TakeHistory(frame, newSweep && (persistenceOn || view_.spectrogramMode != SpectrogramMode::Off));
  if (!shown) return history.drawSpectrogram;
  if (persistenceOn) {
    // A picture of sweeps of another geometry would lie on the wrong axis: until sweeps of this one
    // come, there is none.
    if (history.drawPersistence) persistence_.Draw(frame);
    drawn_.persistence = history.drawPersistence;
  } else {
    traces_.Draw(frame, copies_, displaySettings);
    drawn_.trace = true;
  }
  if (view_.overRange) traces_.DrawOverRangeWarning(frame);
  return history.drawSpectrogram;
}

FrameRecord SpectrumRenderer::DescribeFrame() const {
  FrameRecord record;
  record.display = copies_.display;
  record.idle = copies_.idle;
  record.traceDrawn = drawn_.trace;
  record.persistenceDrawn = drawn_.persistence;
  record.spectrogramDrawn = drawn_.spectrogram;
  for (const OverlayLabel& label : overlay_.Labels()) record.overlay.push_back(label.text);
  for (const OverlayLabel& readout : markers_.Drawing().readouts) record.readouts.push_back(readout.text);
  return record;
}

ViewState::HistoryHandover SpectrumRenderer::TakeHistory(const FrameContext& frame, bool drain) {
  const ViewState::HistoryHandover handover = view_.TakeHistory(drain, copies_.display.Geometry());
  if (handover.clearPersistence) persistence_.Clear();
  if (handover.clearSpectrogram) {
    spectrogram_.Clear();
    // What the GL driver took from the heap for the ribbons of each frame (on a software renderer over a
    // hundred megabytes of binned triangles) was freed at the frame's end but stays with the process
    // until it is given back; with the spectrogram off it is not needed again.
    if (view_.spectrogramMode == SpectrogramMode::Off) malloc_trim(0);
  }
  if (handover.count == 0) return handover;
  const VertexArray* entries = view_.DrainedEntries();
  // Persistence keeps filling while only the spectrogram is shown, so turning it on shows that history.
  // Neither store takes a sweep from before its last clear (a reconfiguration clears persistence) nor
  // one of another geometry than those after it.
  persistence_.TakeHistory(entries + handover.persistenceFrom, handover.count - handover.persistenceFrom,
                           frame);
  if (view_.spectrogramMode != SpectrogramMode::Off) {
    for (int i = handover.spectrogramFrom; i < handover.count; ++i)
      spectrogram_.AddSpectrogramLine(entries[i]);
  }
  return handover;
}
