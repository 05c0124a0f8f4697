/*
 * Maps each menu and session-toolbar command id to a handler and a state function through one
 * constant table, kRows, and runs those handlers against the document. Ids, Checkable, State and
 * Run each look up a row by id. Run asks State first, so a command whose state greys it is refused
 * even when it arrives anyway. State functions only read atomics, or copy one settings field under
 * the settings lock, so they are cheap to poll whenever a menu or toolbar is shown. Handlers
 * toggle an atomic switch, clamp an entered value into the settings, or pass on to an operation of
 * the document, repainting where the view should change at once.
 */
#include "model/document/DocumentHandlers.h"

#include <algorithm>
#include <cmath>

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/files/UserFile.h"
#include "model/traces/ChannelPower.h"
#include "model/units/ValueEntry.h"
#include "model/view/ViewState.h"

namespace {

using C = CommandId;
using D = DocumentHandlers;

// Upper bound for SetSweepDelay: an entry of 2500 is stored as 1000.
constexpr double kMaxSweepDelay = 1000;     // ms
// Lower bound for SetRealTimeInterval: an entry of 0 or below is stored as 0.05.
constexpr double kMinRealTimeAccum = 0.05;  // ms; the library takes anything below 1 ms as 1 ms
// Upper bound for SetRealTimeInterval: an entry of 250 is stored as 100.
constexpr double kMaxRealTimeAccum = 100;   // ms

// ---- offered and checked ----

int Mode(const D& d) {
  return d.Document().analysisMode.load();
}

bool Open(const D& d) {
  return d.Document().session.isOpen.load();
}

// Greyed on a model without them rather than offered only to fail.
bool OfferedByModel(const D& d) {
  return !d.Document().session.LacksTimeGateAndAudio();
}

// Copies one settings field while holding the settings lock. The return value is built before the
// lock is destroyed, so a state function never sees a field half-written by another thread.
template <class T>
T SettingsValue(const D& d, T SweepValues::*field) {
  const SweepSettings& settings = *d.Document().settings;
  auto lock = settings.Lock();
  return settings.*field;
}

// The framework's document-file commands: this document has no file of its own.
CommandState NoFile(const D&) {
  // Neither offered nor checked, so the five document-file rows that use this stay greyed. These
  // rows also have no handler, so Run refuses them either way.
  return {false, false};
}

// Connect is offered only while no session is open, and WhileOpen is its mirror for Disconnect. On
// any one read of isOpen, exactly one of the two is offered.
CommandState WhileClosed(const D& d) {
  return {!Open(d), false};
}

CommandState WhileOpen(const D& d) {
  return {Open(d), false};
}

// Used for the time-gate settings and the audio player, which are greyed on a model that lacks
// them.
CommandState ForThisModel(const D& d) {
  return {OfferedByModel(d), false};
}

// Offered only with an open session, and TimeGate only on a model that has it. Checked when the
// current mode equals kMode. In Playback mode none of the five mode rows is checked. For example,
// TimeGate on a model without it gives {false, false} unless it is already the current mode.
template <int kMode>
CommandState ModeEntry(const D& d) {
  return {Open(d) && (kMode != AnalysisMode::TimeGate || OfferedByModel(d)), Mode(d) == kMode};
}

// Shown, never chosen here.
template <int kWindow>
CommandState WindowEntry(const D& d) {
  // Always greyed, since these rows have no handler. The check mark mirrors the stored WindowType.
  return {false, SettingsValue(d, &SweepValues::WindowType) == kWindow};
}

template <int kMask>
CommandState TimeBaseEntry(const D& d) {
  // Always offered. The row whose mask equals the stored PortOneMask is checked, so OnTimeBase
  // moves the check mark to the row just chosen.
  return {true, SettingsValue(d, &SweepValues::PortOneMask) == kMask};
}

CommandState AutoCalState(const D& d) {
  return {true, d.Document().session.autoCal.load()};
}

CommandState RFBypassState(const D& d) {
  const int mode = Mode(d);
  // Offered only in real-time and zero-span modes. The check mark still shows the stored switch
  // while the row is greyed.
  return {mode == AnalysisMode::RealTime || mode == AnalysisMode::ZeroSpan, d.Document().rfBypass.load()};
}

// One state function per TraceSet atomic switch, chosen by pointer-to-member. It is used for
// showB, showC and channelPowerOn.
template <std::atomic<bool> TraceSet::*kSwitch>
CommandState TraceSwitch(const D& d) {
  return {true, (d.Document().traces.get()->*kSwitch).load()};
}

CommandState SignalTrackingState(const D& d) {
  // Offered only in swept mode. The check mark mirrors the tracking switch.
  return {Mode(d) == AnalysisMode::Swept, d.Document().traces->signalTracking.load()};
}

CommandState RecordState(const D& d) {
  // Greyed while a recording runs and during playback. This applies only to the Record row, since
  // the FileRecord row has no state function.
  return {!d.Document().recording.load() && Mode(d) != AnalysisMode::Playback, false};
}

CommandState WhileRecording(const D& d) {
  return {d.Document().recording.load(), false};
}

CommandState UnlessRecording(const D& d) {
  // Play is greyed while recording.
  return {!d.Document().recording.load(), false};
}

CommandState InPlayback(const D& d) {
  // Pause, rewind, step and stop are offered only while the mode is Playback.
  return {Mode(d) == AnalysisMode::Playback, false};
}

// Every command the document answers or greys, with its handler (none: greyed for good, or run
// elsewhere) and when it is offered and checked (none: always offered, never checked).
constexpr CommandRow<D> kRows[] = {
    {C::FileNew, nullptr, NoFile},
    {C::FileOpen, nullptr, NoFile},
    {C::FileSave, nullptr, NoFile},
    {C::FileSaveAs, nullptr, NoFile},
    {C::RecentFile, nullptr, NoFile},
    {C::FileRecall, Handler<&D::OnFileRecall>},
    {C::FileRecord, Handler<&D::OnRecord>},
    {C::ConnectDevice, Handler<&D::OnConnectDevice>, WhileClosed},
    {C::DisconnectDevice, Handler<&D::OnDisconnectDevice>, WhileOpen},
    {C::ExportTraceCSV, Handler<&D::OnExportTraceCSV>},
    {C::ImportLimitLine, Handler<&D::OnImportLimitLine>},
    {C::ImportPathLoss, Handler<&D::OnImportPathLoss>},
    {C::ColorsDefault, Handler<&D::OnColorsDefault>},
    {C::ColorsPrinterFriendly, Handler<&D::OnColorsPrinterFriendly>},
    {C::ColorsCustom, Handler<&D::OnColorsCustom>},
    {C::ColorsSaveDefault, Handler<&D::OnColorsSaveDefault>},
    {C::WindowNuttall, nullptr, WindowEntry<qmNuttall>, true},
    {C::WindowFlatTop, nullptr, WindowEntry<qmFlatTop>, true},
    {C::AutoCal, Handler<&D::OnAutoCal>, AutoCalState, true},
    {C::PresetSave1, Handler<&D::OnPresetSave, 1>},
    {C::PresetSave2, Handler<&D::OnPresetSave, 2>},
    {C::PresetSave3, Handler<&D::OnPresetSave, 3>},
    {C::PresetSave4, Handler<&D::OnPresetSave, 4>},
    {C::PresetSave5, Handler<&D::OnPresetSave, 5>},
    {C::PresetSave6, Handler<&D::OnPresetSave, 6>},
    {C::PresetSave7, Handler<&D::OnPresetSave, 7>},
    {C::PresetSave8, Handler<&D::OnPresetSave, 8>},
    {C::PresetFactoryDefault, Handler<&D::OnPresetFactoryDefault>},
    {C::PresetLoad1, Handler<&D::OnPresetLoad, 1>},
    {C::PresetLoad2, Handler<&D::OnPresetLoad, 2>},
    {C::PresetLoad3, Handler<&D::OnPresetLoad, 3>},
    {C::PresetLoad4, Handler<&D::OnPresetLoad, 4>},
    {C::PresetLoad5, Handler<&D::OnPresetLoad, 5>},
    {C::PresetLoad6, Handler<&D::OnPresetLoad, 6>},
    {C::PresetLoad7, Handler<&D::OnPresetLoad, 7>},
    {C::PresetLoad8, Handler<&D::OnPresetLoad, 8>},
    {C::RefLevelOffset, Handler<&D::OnRefLevelOffset>},
    {C::SweepDelay, Handler<&D::OnSweepDelay>},
    {C::RealTimeInterval, Handler<&D::OnRealTimeInterval>},
    {C::ZeroSpanSettings, Handler<&D::OnZeroSpanSettings>},
    {C::TimeGateSettings, Handler<&D::OnTimeGateSettings>, ForThisModel},
    {C::RFBypass, Handler<&D::OnRFBypass>, RFBypassState, true},
    {C::TimeBaseInternal, Handler<&D::OnTimeBase, qmPortOneIntRef>, TimeBaseEntry<qmPortOneIntRef>, true},
    {C::TimeBaseExtSinWave, Handler<&D::OnTimeBase, qmPortOneExtRefSine>, TimeBaseEntry<qmPortOneExtRefSine>,
     true},
    {C::TimeBaseExtCmosTtl, Handler<&D::OnTimeBase, qmPortOneExtRefCmosTtl>,
     TimeBaseEntry<qmPortOneExtRefCmosTtl>, true},
    {C::ModeIdle, Handler<&D::OnAnalysisMode, AnalysisMode::Idle>, ModeEntry<AnalysisMode::Idle>, true},
    {C::ModeSwept, Handler<&D::OnAnalysisMode, AnalysisMode::Swept>, ModeEntry<AnalysisMode::Swept>, true},
    {C::ModeRealTime, Handler<&D::OnAnalysisMode, AnalysisMode::RealTime>, ModeEntry<AnalysisMode::RealTime>,
     true},
    {C::ModeZeroSpan, Handler<&D::OnAnalysisMode, AnalysisMode::ZeroSpan>, ModeEntry<AnalysisMode::ZeroSpan>,
     true},
    {C::ModeTimeGate, Handler<&D::OnAnalysisMode, AnalysisMode::TimeGate>, ModeEntry<AnalysisMode::TimeGate>,
     true},
    {C::CopyTraceB, Handler<&D::OnCopyTraceB>},
    {C::CopyTraceC, Handler<&D::OnCopyTraceC>},
    {C::ShowTraceB, Handler<&D::OnShowTraceB>, TraceSwitch<&TraceSet::showB>, true},
    {C::ShowTraceC, Handler<&D::OnShowTraceC>, TraceSwitch<&TraceSet::showC>, true},
    {C::DisableLimitLines, Handler<&D::OnDisableLimitLines>},
    {C::DisablePathLoss, Handler<&D::OnDisablePathLoss>},
    {C::SignalTracking, Handler<&D::OnSignalTracking>, SignalTrackingState, true},
    {C::ChannelPower, Handler<&D::OnChannelPower>, TraceSwitch<&TraceSet::channelPowerOn>, true},
    // The document's own operation runs the player (the frame calls it).
    {C::AudioPlayer, nullptr, ForThisModel},
    {C::Record, Handler<&D::OnRecord>, RecordState},
    {C::StopRecording, Handler<&D::OnStopRecording>, WhileRecording},
    {C::PlaybackPlay, Handler<&D::OnPlaybackPlay>, UnlessRecording},
    {C::StopPlayback, Handler<&D::OnStopPlayback>, InPlayback},
    {C::PlaybackPause, Handler<&D::OnPlaybackPause>, InPlayback},
    {C::PlaybackRewind, Handler<&D::OnPlaybackRewind>, InPlayback},
    {C::PlaybackPrev, Handler<&D::OnPlaybackPrev>, InPlayback},
    {C::PlaybackNext, Handler<&D::OnPlaybackNext>, InPlayback},
    {C::PlaybackDelay, Handler<&D::OnPlaybackDelay>},
};

}  // namespace

// Built from kRows on the first call through a function-local static, whose initialisation C++
// makes thread-safe. The span points into that static vector, so it stays valid for the rest of
// the program.
std::span<const int> DocumentHandlers::Ids() {
  static const std::vector<int> ids = [] {
    std::vector<int> all;
    for (const CommandRow<D>& row : kRows) all.push_back(row.id);
    return all;
  }();
  return ids;
}

// An id missing from the table gives false, the same as a row without the checkable flag.
bool DocumentHandlers::Checkable(int id) {
  const CommandRow<D>* row = FindCommandRow<D>(kRows, id);
  return row && row->checkable;
}

// An unknown id, or a row without a state function, gives a default CommandState. Run relies on
// that default being enabled for state-less rows such as FileRecall.
CommandState DocumentHandlers::State(int id) const {
  const CommandRow<D>* row = FindCommandRow<D>(kRows, id);
  return row && row->state ? row->state(*this) : CommandState{};
}

bool DocumentHandlers::Run(int id) {
  const CommandRow<D>* row = FindCommandRow<D>(kRows, id);
  // The enabled check is repeated here, not only in the menus, so a command that arrives while
  // greyed does nothing. Rows with a null run return false; these are the file rows, the window
  // types and the audio player.
  if (!row || !row->run || !State(id).enabled) return false;
  row->run(*this);
  return true;
}

std::vector<BoundCommand> DocumentHandlers::Commands() {
  return BindCommands<D>(*this, kRows);
}

void DocumentHandlers::Repaint() {
  // Invalidates the view so it redraws even when no new sweep arrives.
  doc_.Ui().InvalidateView();
}

// ---- File ----

void DocumentHandlers::OnFileRecall() {
  // Starts the same playback operation as PlaybackPlay, but this row has no state gate.
  doc_.StartPlayback();
}

void DocumentHandlers::OnRecord() {
  doc_.StartRecording();
}

// The isOpen test repeats the WhileClosed gate, so a second connect while a session exists starts
// no second acquisition.
void DocumentHandlers::OnConnectDevice() {
  // The acquisition thread opens the device and starts measuring.
  if (!doc_.session.isOpen) doc_.StartAcquisition();
}

void DocumentHandlers::OnDisconnectDevice() {
  // Disconnects only when a session is open, so a repeated command does nothing.
  if (doc_.session.isOpen) doc_.DisconnectDevice();
}

void DocumentHandlers::OnExportTraceCSV() {
  doc_.OnExportTraceCSV();
}

void DocumentHandlers::OnImportLimitLine() {
  doc_.OnImportLimitLine();
}

void DocumentHandlers::OnImportPathLoss() {
  doc_.OnImportPathLoss();
}

// ---- Colors ----

void DocumentHandlers::UseColors(bool printerFriendly) {
  // Replaces the whole colour table with one of the two built-in schemes and hands it to the
  // view's colorHandoff for the render side. With no view, only the document's copy changes before
  // the repaint.
  doc_.colors.colors = printerFriendly ? kPrinterFriendlyColors : kBuiltInColors;
  if (ViewState* view = doc_.GetView()) view->colorHandoff.Publish(doc_.colors.colors);
  Repaint();
}

void DocumentHandlers::OnColorsDefault() {
  UseColors(false);
}

void DocumentHandlers::OnColorsPrinterFriendly() {
  UseColors(true);
}

void DocumentHandlers::OnColorsCustom() {
  doc_.OnColorsCustom();
}

// Saves whichever scheme is current, built-in or custom, to doc_.colors.path.
void DocumentHandlers::OnColorsSaveDefault() {
  // As for a preset: a name that is no regular file is passed over, a failed write is reported.
  if (IsWritableUserFilePath(doc_.colors.path) && !WriteColorScheme(doc_.colors))
    ShowWarning("The colors could not be written to the file");
}

// ---- Preferences and presets ----

void DocumentHandlers::OnAutoCal() {
  // Flips the switch with a separate load and store, and AutoCalState reads the same atomic for
  // the check mark.
  doc_.session.autoCal = !doc_.session.autoCal.load();
}

void DocumentHandlers::OnPresetSave(int n) {
  // n is 1 to 8, fixed by the PresetSave rows of kRows.
  doc_.SavePreset(n);
}

void DocumentHandlers::OnPresetLoad(int n) {
  doc_.LoadPreset(n);
}

void DocumentHandlers::OnPresetFactoryDefault() {
  // SetDefaults keeps the device type and marks the settings changed; the mode stays.
  doc_.settings->SetDefaults();
  // The control panel is refreshed so it shows the default values at once.
  doc_.Ui().RefreshControlPanel();
}

// ---- Settings ----

void DocumentHandlers::OnRefLevelOffset() {
  // The entry always starts at 0, whatever the offset is now.
  const auto x = doc_.Ui().AskValue("Offset (dB)", ValueKind::Plain, 0.0);
  // A cancelled dialog or a NaN entry leaves both the offset and its switch unchanged.
  if (!x || std::isnan(x->result)) return;
  TraceSet& traces = *doc_.traces;
  traces.refOffset = x->result;
  // Zero doubles as off. An entry of 0 stores offset 0 with the switch off, while 3.5 stores 3.5
  // with the switch on.
  traces.refOffsetOn = x->result != 0;
}

void DocumentHandlers::SetSweepDelay(double milliseconds) {
  if (std::isnan(milliseconds)) return;
  // Clamps, then truncates toward zero: 250.9 becomes 250, -5 becomes 0 and 1500 becomes 1000. The
  // NaN return above matters because clamp passes NaN through, and casting NaN to int is
  // undefined.
  doc_.sweepDelay = static_cast<int>(std::trunc(std::clamp(milliseconds, 0.0, kMaxSweepDelay)));
}

void DocumentHandlers::OnSweepDelay() {
  // The dialog is prefilled with the current delay. Cancelling leaves the delay unchanged.
  const auto x = doc_.Ui().AskValue("Sweep Delay (0-1000ms)", ValueKind::Plain, doc_.sweepDelay.load());
  if (x) SetSweepDelay(x->result);
}

void DocumentHandlers::SetRealTimeInterval(double milliseconds) {
  if (std::isnan(milliseconds)) return;
  // For example, 0.01 becomes 0.05, 250 becomes 100 and 20 stays 20. The value is written through
  // Edit rather than as a direct field write.
  const double accum = std::clamp(milliseconds, kMinRealTimeAccum, kMaxRealTimeAccum);
  doc_.settings->Edit([accum](SweepValues& v) { v.RTAccumTime = accum; });
}

void DocumentHandlers::OnRealTimeInterval() {
  const auto x = doc_.Ui().AskValue("Real-Time Accum (1-100ms)", ValueKind::Plain,
                                    doc_.settings->Snapshot().RTAccumTime);
  if (x) SetRealTimeInterval(x->result);
}

void DocumentHandlers::OnZeroSpanSettings() {
  // A snapshot of the current values prefills the dialog.
  const SweepValues now = doc_.settings->Snapshot();
  const auto chosen = doc_.Ui().AskZeroSpan(
      {now.TriggerType, now.ZeroSpanDemod, now.ZeroSpanTrigger, now.MaxTriggerSweepTime, now.TriggerEdge});
  if (!chosen) return;
  {
    // The five fields are written under one lock, so no reader sees a mix of old and new trigger
    // values.
    auto lock = doc_.settings->Lock();
    SweepSettings& s = *doc_.settings;
    s.TriggerType = chosen->triggerType;
    s.ZeroSpanDemod = chosen->yAxis;
    s.ZeroSpanTrigger = chosen->triggerHeight;
    s.MaxTriggerSweepTime = chosen->maxTriggerTime;
    s.TriggerEdge = chosen->edge;
  }
  // Only the zero-span loop configures these; another mode takes them when it switches to zero span.
  if (doc_.analysisMode.load() == AnalysisMode::ZeroSpan) doc_.settings->changed = true;
}

void DocumentHandlers::OnTimeGateSettings() {
  const SweepValues now = doc_.settings->Snapshot();
  // Values are multiplied by 1000 for the dialog and divided by 1000 on return. A stored 0.002
  // shows as 2, and an entered 5 is passed on as 0.005.
  const auto chosen = doc_.Ui().AskTimeGate(
      {now.GateLength * 1000, now.GateTimeout * 1000, now.GateDelay * 1000, now.GateEdgeType});
  if (!chosen) return;
  // SetGate takes the delay first, then the gate length, then the capture length, then the edge.
  doc_.settings->SetGate(chosen->gateDelay / 1000, chosen->gateLength / 1000, chosen->captureLength / 1000,
                         chosen->edge);
}

void DocumentHandlers::OnRFBypass() {
  // Reached only through Run in real-time or zero-span mode, because of RFBypassState.
  doc_.rfBypass = !doc_.rfBypass.load();
}

void DocumentHandlers::OnTimeBase(int mask) {
  // Stores only the mask. TimeBaseEntry then checks the matching row.
  doc_.settings->Edit([mask](SweepValues& v) { v.PortOneMask = mask; });
}

// ---- Spectrum Analysis ----

void DocumentHandlers::OnAnalysisMode(int mode) {
  // By the time this runs, Run has already refused it without an open session, or for TimeGate on
  // a model without it.
  doc_.SetAnalysisMode(mode);
}

// ---- Trace ----

void DocumentHandlers::CopyMainTraceTo(bool toC) {
  // Repaints so the copied trace shows without waiting for a sweep.
  doc_.traces->CopyMainTraceTo(toC);
  Repaint();
}

void DocumentHandlers::OnCopyTraceB() {
  CopyMainTraceTo(false);
}

void DocumentHandlers::OnCopyTraceC() {
  CopyMainTraceTo(true);
}

void DocumentHandlers::OnShowTraceB() {
  // Toggles the switch and repaints, so trace B appears or vanishes at once.
  doc_.traces->showB = !doc_.traces->showB.load();
  Repaint();
}

void DocumentHandlers::OnShowTraceC() {
  doc_.traces->showC = !doc_.traces->showC.load();
  Repaint();
}

// A Disable also cancels an import of the same table still being read: the later command wins.
void DocumentHandlers::OnDisableLimitLines() {
  doc_.traces->SwitchOff(false);
  // The lines go at once, also while no sweep comes to draw them away.
  Repaint();
}

void DocumentHandlers::OnDisablePathLoss() {
  // Clears the path-loss table through the same SwitchOff call as limit lines, with true choosing
  // path loss.
  doc_.traces->SwitchOff(true);
}

void DocumentHandlers::OnSignalTracking() {
  // Toggled only through Run in swept mode, because SignalTrackingState greys it otherwise.
  doc_.traces->signalTracking = !doc_.traces->signalTracking.load();
}

// ---- Utilities ----

void DocumentHandlers::OnChannelPower() {
  TraceSet& traces = *doc_.traces;
  // A click while channel power is on only switches it off, without asking. The dialog appears
  // only when turning it on.
  if (traces.channelPowerOn) {
    traces.channelPowerOn = false;
    return;
  }
  const auto chosen = doc_.Ui().AskChannelPower();
  // A cancelled dialog leaves the settings and the switch untouched.
  if (!chosen) return;
  SweepSettings& settings = *doc_.settings;
  // ToggleNative is called only when the RBW is qmNonNativeRbw, so a native RBW is left as it is.
  if (settings.Snapshot().RBWType == qmNonNativeRbw) settings.ToggleNative();
  settings.Edit([](SweepValues& v) {
    v.VideoDisplayMode = qmAverage;
    v.VideoProcUnits = 2;  // power
  });
  // The panel is refreshed to show the new averaging and units. The switch is set last and only if
  // SetUpChannelPower succeeds, so a failed setup leaves the settings changed but channel power
  // off.
  doc_.Ui().RefreshControlPanel();
  // The acquisition thread measures into the record after every sweep.
  if (traces.SetUpChannelPower(chosen->width, chosen->spacing)) traces.channelPowerOn = true;
}

// ---- Session toolbar ----

void DocumentHandlers::OnStopRecording() {
  doc_.StopRecording();
}

void DocumentHandlers::OnPlaybackPlay() {
  doc_.StartPlayback();
}

void DocumentHandlers::OnStopPlayback() {
  doc_.StopPlayback();
}

void DocumentHandlers::OnPlaybackPause() {
  // Each playback control only posts a PlaybackCommand to the document, and these rows are offered
  // only in Playback mode.
  doc_.SetPlaybackCommand(PlaybackCommand::Pause);
}

void DocumentHandlers::OnPlaybackNext() {
  doc_.SetPlaybackCommand(PlaybackCommand::Next);
}

void DocumentHandlers::OnPlaybackPrev() {
  doc_.SetPlaybackCommand(PlaybackCommand::Previous);
}

void DocumentHandlers::OnPlaybackRewind() {
  doc_.SetPlaybackCommand(PlaybackCommand::Rewind);
}

void DocumentHandlers::OnPlaybackDelay() {
  // The dialog is prefilled with the current delay, and the entry is passed unchanged to the
  // document's SetPlaybackDelay.
  const auto x = doc_.Ui().AskValue("Playback Delay(ms)", ValueKind::Plain, doc_.playbackDelay.load());
  if (x) doc_.SetPlaybackDelay(x->result);
}
