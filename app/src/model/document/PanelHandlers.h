#pragma once
// What the control panel's buttons and selectors do, without the widgets: each command asks the user
// through DocumentUi where it needs a number, changes the settings, the trace set, the markers or the
// document, re-activates or redraws the view where the panel does, and answers which of the panel's
// lit states and selections must be shown again. The panel only binds its controls to these and shows
// what they answer.
//
// GUI thread only. The acquisition thread reads what these change at the same time: settings change
// through SweepSettings (which locks), traces under the trace-set lock, markers under their lock, and
// where both are needed the trace-set lock is taken first.

#include <vector>

#include "model/traces/TraceAnalysis.h"

class CQM40AppDoc;

// What the panel shows again after a command (bits; None for nothing).
struct PanelRefresh {
  enum : unsigned {
    None = 0,
    Markers = 1,     // the marker group's caption and "Update On"
    Traces = 2,      // Normal, Max Hold, Min Hold, Average
    Bandwidths = 4,  // RBW Auto, VBW Auto, Native
    SpurReject = 8,  // "SW SpurReject"
  };
};

// Span arrows: the next span of the 1-2-5 steps above or below; a span of 100 Hz or less stays down,
// and a span that is no finite number stays either way.
double SpanStepUp(double span);
double SpanStepDown(double span);

// Peak Left and Right: the bin of the nearest signal strictly left or right of `bin` in a list in
// rising bin order, or -1 when there is none.
int SignalLeftOf(const std::vector<SignalPeak>& peaks, int bin);
int SignalRightOf(const std::vector<SignalPeak>& peaks, int bin);

class PanelHandlers {
 public:
  explicit PanelHandlers(CQM40AppDoc& doc) : doc_(doc) {}

  // Frequency
  unsigned FrequencyUp();
  unsigned FrequencyDown();
  unsigned Center();
  unsigned Step();
  unsigned Start();
  unsigned Stop();
  // Span
  unsigned SpanUp();
  unsigned SpanDown();
  unsigned SetSpan();
  unsigned ZeroSpan();
  unsigned FullSpan();
  // Amplitude
  unsigned RefLevelUp();
  unsigned RefLevelDown();
  unsigned RefLevel();
  unsigned DbPerDiv();
  unsigned Atten();
  unsigned Lin();
  // Resolution and video bandwidth
  unsigned RBWUp();
  unsigned RBWDown();
  unsigned RBWAuto();
  unsigned Native();
  unsigned SetRBW();
  unsigned VBWUp();
  unsigned VBWDown();
  unsigned VBWAuto();
  unsigned SetVBW();
  // Acquisition and the instrument preset
  unsigned SweepTime();
  unsigned SWSpurReject();
  unsigned Gain();
  unsigned IFSelfCal();
  unsigned Preset();
  // Markers (the active one)
  unsigned MarkerPrev();
  unsigned MarkerNext();
  unsigned UpdateOn();
  unsigned MarkerOff();
  unsigned ToCenterFreq();
  unsigned ToRefLevel();
  unsigned PeakSearch();
  unsigned Delta();
  unsigned PeakLeft();
  unsigned PeakRight();
  // Traces
  unsigned Normal();
  unsigned MaxHold();
  unsigned MinHold();
  unsigned Average();
  // Selectors, with the picked index (stored without a range test)
  unsigned VideoDisplayMode(int index);
  unsigned VideoProcUnits(int index);
  unsigned SweepRepeat(int index);

 private:
  unsigned StepSpan(bool up);
  unsigned StepVBW(bool up);
  unsigned PeakStep(bool right);
  unsigned TraceDone(unsigned refresh);
  void Activate();
  void Redraw();

  CQM40AppDoc& doc_;
};
