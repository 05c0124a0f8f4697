/*
 * Turns each control panel command into changes on the one document the handlers hold: its
 * settings, trace set, marker set, analysis mode and sweep repeat state. Where a number is needed,
 * a handler first asks through the document's Ui(), prefilled from a settings snapshot. A
 * cancelled entry leaves the setting as it was. Most handlers then give the view the focus again,
 * and redraw it where marker or trace drawing changed. Each answers the PanelRefresh bits the
 * panel must show again.
 */
#include "model/document/PanelHandlers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "model/base/DocumentUi.h"
#include "model/document/CQM40AppDoc.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/ValueEntry.h"

namespace {

// Above the widest span of every model: the span setter makes it the full span.
constexpr double kFullSpanRequest = 100000000000.0;

// Span arrows act only in swept, real-time and time-gate mode; in zero span and any other mode
// they leave the span alone.
bool ArrowsStepSpan(int mode) {
  return mode == AnalysisMode::Swept || mode == AnalysisMode::RealTime || mode == AnalysisMode::TimeGate;
}

// Divided by 10 rather than multiplied by 0.1, so that 10 MHz reaches exactly 1000 and the step
// tables' comparisons hold.
double SpanStep(double span, bool up) {
  // Infinity would never drop to 1000 by division, so the loop below would not end, and NaN fails
  // every comparison and would come out as 2000; both are returned unchanged.
  if (!std::isfinite(span)) return span;
  double s = span;
  double m = 1;
  // Up divides down to s in (100, 1000] with m the power of ten taken out, then takes the next 2,
  // 5 or 10 step. Example: 10 MHz gives s = 1000, m = 10000 and 2000 * m = 20 MHz; 300 Hz gives
  // 500 Hz.
  if (up) {
    while (s > 1000) {
      s /= 10;
      m *= 10;
    }
    if (s < 200) return 200 * m;
    if (s < 500) return 500 * m;
    if (s < 1000) return 1000 * m;
    return 2000 * m;
  }
  // Down uses >=, so it stops one division later, at s in [100, 1000). Example: 20 MHz gives s =
  // 200, m = 100000 and 100 * m = 10 MHz; 700 Hz gives 500 Hz.
  while (s >= 1000) {
    s /= 10;
    m *= 10;
  }
  // An exact power of ten above 100 Hz goes to the 5 of the decade below: 10 MHz ends at s = 100,
  // m = 100000 and becomes 5 MHz.
  if (s == 100 && m > 1) return 50 * m;
  if (s > 500) return 500 * m;
  if (s > 200) return 200 * m;
  if (s > 100) return 100 * m;
  // Reached only when no division happened and s is at most 100, so spans of 100 Hz and less do
  // not step down.
  return span;
}

}  // namespace

double SpanStepUp(double span) {
  return SpanStep(span, true);
}

double SpanStepDown(double span) {
  return SpanStep(span, false);
}

// find_if stops at the first signal at or past the bin, so the one before it is the nearest
// strictly left. Bins 10, 40, 70 with the marker at 40 give 10; a marker at 5 stops on the first
// signal and gives -1.
int SignalLeftOf(const std::vector<SignalPeak>& peaks, int bin) {
  const auto at =
      std::find_if(peaks.begin(), peaks.end(), [bin](const SignalPeak& s) { return s.bin >= bin; });
  return at == peaks.begin() ? -1 : std::prev(at)->bin;
}

// The first signal right of the marker, also from between two signals and towards the last one.
int SignalRightOf(const std::vector<SignalPeak>& peaks, int bin) {
  // Strictly greater, so a marker standing on a signal moves past it: bins 10, 40, 70 with the
  // marker at 40 give 70, and at 70 give -1.
  const auto at =
      std::find_if(peaks.begin(), peaks.end(), [bin](const SignalPeak& s) { return s.bin > bin; });
  return at == peaks.end() ? -1 : at->bin;
}

void PanelHandlers::Activate() {
  doc_.Ui().ActivateView();
}

void PanelHandlers::Redraw() {
  doc_.Ui().InvalidateView();
}

// ---- frequency ----

unsigned PanelHandlers::FrequencyUp() {
  doc_.settings->StepUp();
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::FrequencyDown() {
  doc_.settings->StepDown();
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Center() {
  // A cancelled entry keeps the center, but the view still takes the focus; Step, Start and Stop
  // below work the same way.
  if (auto x = doc_.Ui().AskValue("Center Frequency", ValueKind::Frequency, doc_.settings->Snapshot().Center))
    doc_.settings->SetCenter(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Step() {
  if (auto x = doc_.Ui().AskValue("Step Frequency", ValueKind::Frequency, doc_.settings->Snapshot().Step))
    doc_.settings->SetStep(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Start() {
  if (auto x = doc_.Ui().AskValue("Start Frequency", ValueKind::Frequency, doc_.settings->Snapshot().Start))
    doc_.settings->SetStart(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Stop() {
  if (auto x = doc_.Ui().AskValue("Stop Frequency", ValueKind::Frequency, doc_.settings->Snapshot().Stop))
    doc_.settings->SetStop(x->result);
  Activate();
  return PanelRefresh::None;
}

// ---- span ----

unsigned PanelHandlers::StepSpan(bool up) {
  // The focus returns first, so that arrows pressed in a mode that ignores them still give the
  // view the keyboard.
  Activate();
  if (!ArrowsStepSpan(doc_.analysisMode.load())) return PanelRefresh::None;
  const double span = doc_.settings->Snapshot().Span;
  doc_.settings->SetSpan(up ? SpanStepUp(span) : SpanStepDown(span));
  return PanelRefresh::None;
}

unsigned PanelHandlers::SpanUp() {
  return StepSpan(true);
}

unsigned PanelHandlers::SpanDown() {
  return StepSpan(false);
}

unsigned PanelHandlers::SetSpan() {
  // The mode is read before the dialog opens, so the branches below compare against the mode the
  // entry was made in.
  const int noted = doc_.analysisMode.load();
  if (auto x = doc_.Ui().AskValue("Span Frequency", ValueKind::Frequency, doc_.settings->Snapshot().Span)) {
    // Zero outside zero span changes the mode instead of the span, and the span setting stays as
    // it was. A positive entry in zero span returns to Swept before the span is set. Zero while
    // already in zero span, and negative entries, go to SetSpan as typed.
    if (x->result == 0 && noted != AnalysisMode::ZeroSpan) {
      doc_.SetAnalysisMode(AnalysisMode::ZeroSpan);
    } else {
      if (x->result > 0 && noted == AnalysisMode::ZeroSpan) doc_.SetAnalysisMode(AnalysisMode::Swept);
      doc_.settings->SetSpan(x->result);
    }
  }
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::ZeroSpan() {
  Activate();
  if (doc_.analysisMode.load() != AnalysisMode::ZeroSpan) doc_.SetAnalysisMode(AnalysisMode::ZeroSpan);
  return PanelRefresh::None;
}

unsigned PanelHandlers::FullSpan() {
  Activate();
  if (doc_.analysisMode.load() == AnalysisMode::Swept) doc_.settings->SetSpan(kFullSpanRequest);
  return PanelRefresh::None;
}

// ---- amplitude ----

// The arrows honour the reference offset like the "Ref Level" entry: with an offset of +30 dB a level
// of 40 dBm is allowed, and ▲ must not cap it to 20 dBm.
unsigned PanelHandlers::RefLevelUp() {
  doc_.settings->StepRefLevel(true, doc_.traces->refOffset.load());
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::RefLevelDown() {
  doc_.settings->StepRefLevel(false, doc_.traces->refOffset.load());
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::RefLevel() {
  Activate();
  const SweepValues now = doc_.settings->Snapshot();
  // With ZeroSpanDemod equal to 1 in zero span, the entry is a frequency offset for
  // SetZeroSpanFreqRef. Otherwise it is a level in the current amplitude unit, and the unit picked
  // in the dialog goes on together with the reference offset.
  if (doc_.analysisMode.load() == AnalysisMode::ZeroSpan && now.ZeroSpanDemod == 1) {
    if (auto x = doc_.Ui().AskValue("Reference Level(Freq)", ValueKind::Frequency, now.ZeroSpanFreqOffset))
      doc_.settings->SetZeroSpanFreqRef(x->result);
  } else if (auto x = doc_.Ui().AskValue("Reference Level", now.AmpUnits, now.RefLevel)) {
    doc_.settings->SetRefLevel(x->result, doc_.traces->refOffset.load(), x->unit);
  }
  return PanelRefresh::None;
}

unsigned PanelHandlers::DbPerDiv() {
  const SweepValues now = doc_.settings->Snapshot();
  // In a linear unit the button switches to dBm instead of asking, and returns before the view is
  // re-activated.
  if (!IsLogUnit(now.AmpUnits)) {
    doc_.settings->UseDbm();
    return PanelRefresh::None;
  }
  if (auto x = doc_.Ui().AskValue("dB per Division", ValueKind::Plain, now.dBPerDiv))
    doc_.settings->SetDbPerDiv(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Atten() {
  if (auto x = doc_.Ui().AskValue("Atten 10dB Steps, -1 for Auto", ValueKind::Plain,
                                  doc_.settings->Snapshot().Attenuation))
    doc_.settings->SetAttenuation(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Lin() {
  doc_.settings->UseMillivolts();
  Activate();
  return PanelRefresh::None;
}

// ---- bandwidths ----

unsigned PanelHandlers::RBWUp() {
  Activate();
  doc_.settings->StepRBW(true);
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::RBWDown() {
  Activate();
  doc_.settings->StepRBW(false);
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::RBWAuto() {
  Activate();
  // The flag is set before ApplyAutoRBW, so the rule runs with automatic RBW already on.
  doc_.settings->autoRBW = true;
  doc_.settings->ApplyAutoRBW();
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::Native() {
  Activate();
  // In real time the native toggle is ignored, though the bandwidth buttons are still refreshed.
  if (doc_.analysisMode.load() != AnalysisMode::RealTime) doc_.settings->ToggleNative();
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::SetRBW() {
  const SweepValues now = doc_.settings->Snapshot();
  // A non-native RBW is a free frequency entry; every other type picks a row in a bandwidth table.
  if (now.RBWType == qmNonNativeRbw) {
    if (auto x = doc_.Ui().AskValue("Resolution Bandwidth", ValueKind::Frequency, now.RBW))
      doc_.settings->SetNonNativeRBW(x->result);
    Activate();
    return PanelRefresh::Bandwidths;
  }
  // The table opens on the current row: EMCIndex for the EMC type, RBWNativeIndex for any other.
  const int row = now.RBWType == kEmcRbw ? now.EMCIndex : now.RBWNativeIndex;
  const auto chosen = doc_.Ui().AskBandwidth({now.RBWType, row});
  // Cancelled: nothing changes, the view is not re-activated, and no refresh is asked for.
  if (!chosen) return PanelRefresh::None;
  doc_.settings->ChooseBandwidth(chosen->type, chosen->row);
  Activate();
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::StepVBW(bool up) {
  Activate();
  if (doc_.analysisMode.load() == AnalysisMode::RealTime) return PanelRefresh::None;
  doc_.settings->StepVBW(up);
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::VBWUp() {
  return StepVBW(true);
}

unsigned PanelHandlers::VBWDown() {
  return StepVBW(false);
}

unsigned PanelHandlers::VBWAuto() {
  Activate();
  doc_.settings->SetAutoVBW();
  return PanelRefresh::Bandwidths;
}

unsigned PanelHandlers::SetVBW() {
  if (auto x = doc_.Ui().AskValue("Video Bandwidth", ValueKind::Frequency, doc_.settings->Snapshot().VBW))
    doc_.settings->SetVBW(x->result);
  Activate();
  return PanelRefresh::Bandwidths;
}

// ---- acquisition ----

unsigned PanelHandlers::SweepTime() {
  if (auto x =
          doc_.Ui().AskValue("Sweep Time(0.01-100)ms", ValueKind::Plain, doc_.settings->Snapshot().SweepTime))
    doc_.settings->SetSweepTime(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::SWSpurReject() {
  // Outside swept mode the button does nothing at all, not even return the focus.
  if (doc_.analysisMode.load() != AnalysisMode::Swept) return PanelRefresh::None;
  doc_.settings->ToggleSpurReject();
  Activate();
  return PanelRefresh::SpurReject;
}

unsigned PanelHandlers::Gain() {
  Activate();
  if (auto x = doc_.Ui().AskValue("Gain -1 for auto, 0, 1, 2, 3", ValueKind::Plain,
                                  doc_.settings->Snapshot().Gain))
    doc_.settings->SetGain(x->result);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::IFSelfCal() {
  // Only raises the two flags; no calibration runs in this call, and the focus is not returned.
  doc_.session.recalNeeded = true;
  doc_.settings->changed = true;
  return PanelRefresh::None;
}

unsigned PanelHandlers::Preset() {
  // The preset refreshes the panel and re-activates the view itself.
  doc_.PresetDevice();
  return PanelRefresh::None;
}

// ---- markers ----

unsigned PanelHandlers::MarkerPrev() {
  // Wraps downward: active 0, or any index below it, becomes kCount - 1; Next below wraps the last
  // index to 0.
  doc_.markers.Edit([](auto&, int& active) { active = active <= 0 ? MarkerSet::kCount - 1 : active - 1; });
  Activate();
  return PanelRefresh::Markers;
}

unsigned PanelHandlers::MarkerNext() {
  doc_.markers.Edit([](auto&, int& active) { active = active >= MarkerSet::kCount - 1 ? 0 : active + 1; });
  Activate();
  return PanelRefresh::Markers;
}

unsigned PanelHandlers::UpdateOn() {
  doc_.traces->EditMarkers(
      doc_.markers, [](auto& markers, int active) { markers[active].update = !markers[active].update; });
  Redraw();
  Activate();
  return PanelRefresh::Markers;
}

unsigned PanelHandlers::MarkerOff() {
  doc_.traces->EditMarkers(doc_.markers, [](auto& markers, int active) {
    Marker& m = markers[active];
    // The cleared marker is off but still flagged valid and updating, with every position and
    // reference at 0.
    m.frequency = m.amplitude = m.refFrequency = m.refAmplitude = 0;
    m.on = m.delta = false;
    m.update = m.valid = m.refValid = true;
    m.bin = 0;
  });
  Redraw();
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::ToCenterFreq() {
  double frequency = 0;
  // The frequency is copied out inside Edit and the center is set after it returns; a marker
  // cleared by Marker Off gives a center of 0.
  doc_.markers.Edit([&](auto& markers, int active) { frequency = markers[active].frequency; });
  doc_.settings->SetCenter(frequency);
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::ToRefLevel() {
  // The marker reads its trace, which holds dBm for logarithmic units and mV for linear ones: the level
  // is converted to the display unit before it becomes the reference level.
  int traceUnit = AmplitudeUnit::dBm;
  // The trace unit follows the display header's settings, not the current ones, because the
  // marker's amplitude was read from the displayed trace.
  if (IsLinearUnit(doc_.traces->DisplayHeader().settings.AmpUnits)) traceUnit = AmplitudeUnit::mV;
  double amplitude = 0;
  doc_.markers.Edit([&](auto& markers, int active) { amplitude = markers[active].amplitude; });
  const int unit = doc_.settings->Snapshot().AmpUnits;
  doc_.settings->SetRefLevel(ConvertAmplitudeOrKeep(traceUnit, unit, amplitude),
                             doc_.traces->refOffset.load(), unit);
  Activate();
  return PanelRefresh::None;
}

namespace {

// The marker on the trace's peak, with its bin, so that Delta and Peak Left/Right start from there.
// Runs inside TraceSet::EditMarkersOn. A trace without points has no peak: the marker stays as it was
// rather than take the search's floor as a level. The peak is placed on the trace's own axis (a time in
// zero span), which after a change to Idle is not the document's mode.
void PlaceOnPeak(Marker& marker, const Trace& trace) {
  if (trace.Bins() == 0) return;
  FindPeak(trace, trace.analysisMode, &marker.frequency, &marker.amplitude);
  marker.on = true;
  const auto bin = NearestBin(marker.frequency, BinOrigin(trace, trace.analysisMode), trace.binSize);
  marker.bin = bin.value_or(0);
  // Valid only when the frequency maps to a bin inside the trace; with no bin at all, the bin
  // falls back to 0 and the marker is invalid.
  marker.valid = bin && *bin >= 0 && static_cast<uint32_t>(*bin) < trace.Bins();
}

}  // namespace

unsigned PanelHandlers::PeakSearch() {
  doc_.traces->EditMarkersOn(doc_.markers, true, [&](auto& markers, int active, const Trace& trace) {
    PlaceOnPeak(markers[active], trace);
    return true;
  });
  Redraw();
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::Delta() {
  doc_.traces->EditMarkers(doc_.markers, [](auto& markers, int active) {
    Marker& m = markers[active];
    // An invalid marker ignores Delta. Switching on and switching off both copy the current
    // position into the reference, so each press renews it.
    if (!m.valid) return;
    m.delta = !m.delta;
    m.refFrequency = m.frequency;
    m.refAmplitude = m.amplitude;
    m.refBin = m.bin;
  });
  Redraw();
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::PeakStep(bool right) {
  const bool stepped =
      doc_.traces->EditMarkersOn(doc_.markers, false, [&](auto& markers, int active, const Trace& display) {
        Marker& marker = markers[active];
        // A marker that is off is put on the peak instead, so the first Peak Left or Right works
        // like Peak Search.
        if (!marker.on) {
          PlaceOnPeak(marker, display);
          return true;
        }
        std::vector<SignalPeak> signals;
        FindSignals(display, signals);
        // No signals answers false, and the handler then neither focuses nor redraws. A list with
        // no neighbour on that side answers true and leaves the marker where it was.
        if (signals.empty()) return false;
        const int target = right ? SignalRightOf(signals, marker.bin) : SignalLeftOf(signals, marker.bin);
        if (target >= 0) marker.SetBin(display, target, display.analysisMode);
        return true;
      });
  if (!stepped) return PanelRefresh::None;
  Activate();
  Redraw();
  return PanelRefresh::None;
}

unsigned PanelHandlers::PeakLeft() {
  return PeakStep(false);
}

unsigned PanelHandlers::PeakRight() {
  return PeakStep(true);
}

// ---- traces ----

unsigned PanelHandlers::TraceDone(unsigned refresh) {
  // Every trace command ORs in Traces: a handler passing None answers 2.
  Activate();
  Redraw();
  return refresh | PanelRefresh::Traces;
}

unsigned PanelHandlers::Normal() {
  doc_.traces->showNormal = !doc_.traces->showNormal;
  return TraceDone(PanelRefresh::None);
}

unsigned PanelHandlers::MaxHold() {
  doc_.traces->SwitchMaxHold();
  return TraceDone(PanelRefresh::None);
}

unsigned PanelHandlers::MinHold() {
  doc_.traces->SwitchMinHold();
  return TraceDone(PanelRefresh::None);
}

unsigned PanelHandlers::Average() {
  TraceSet& t = *doc_.traces;
  // While averaging is on, the button only switches it off; the count is asked for only when
  // turning averaging on.
  if (t.averaging) {
    t.averaging = false;
    return TraceDone(PanelRefresh::None);
  }
  const auto x = doc_.Ui().AskValue("Average Count", ValueKind::Plain, t.averageCount.load());
  // Limited while still a double: converting 1e12, inf or NaN to int is undefined. Zero and negative
  // counts are kept as entered.
  if (x && !std::isnan(x->result)) {
    t.StartAveraging(static_cast<int>(std::clamp(std::trunc(x->result), double{INT_MIN}, double{INT_MAX})));
  }
  // A cancelled or NaN entry starts nothing, but the trace buttons are still refreshed.
  return TraceDone(PanelRefresh::None);
}

// ---- selectors ----

unsigned PanelHandlers::VideoDisplayMode(int index) {
  doc_.settings->Edit([index](SweepValues& v) { v.VideoDisplayMode = index; });
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::VideoProcUnits(int index) {
  doc_.settings->Edit([index](SweepValues& v) { v.VideoProcUnits = index; });
  Activate();
  return PanelRefresh::None;
}

unsigned PanelHandlers::SweepRepeat(int index) {
  doc_.sweepRepeat = index;
  // Single sets countdown to 1 and Continuous sets it to -1; any other index changes only
  // sweepRepeat.
  if (index == ::SweepRepeat::Single) doc_.countdown = 1;
  if (index == ::SweepRepeat::Continuous) doc_.countdown = -1;
  Activate();
  return PanelRefresh::None;
}
