/*
 * Answers, for each of the document's menu and toolbar commands, whether it is offered and
 * checked, and runs it by id. State derives the answer from the document's mode, recording flag,
 * device session, settings and trace set. Run asks State again and drops a greyed command, sends
 * the sixteen preset ids to OnPresetSave or OnPresetLoad by their place in the preset lists, and
 * sends every other id through a switch to its handler. Most handlers forward to the document; the
 * rest edit its settings or trace set directly, taking the settings or trace-set lock where
 * another thread reads the same data.
 */
#include "model/document/DocumentCommands.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "model/base/DocumentUi.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/traces/ChannelPower.h"
#include "model/units/ValueEntry.h"
#include "model/view/ViewState.h"

namespace {

using C = CommandId;

// Ids() serves exactly this list. State answers for any id (an unknown one is offered and
// unchecked), while Run returns false for an id its switch does not handle.
constexpr int kIds[] = {
    C::FileNew,
    C::FileOpen,
    C::FileSave,
    C::FileSaveAs,
    C::RecentFile,
    C::FileRecall,
    C::FileRecord,
    C::ConnectDevice,
    C::DisconnectDevice,
    C::ExportTraceCSV,
    C::ImportLimitLine,
    C::ImportPathLoss,
    C::ColorsDefault,
    C::ColorsPrinterFriendly,
    C::ColorsCustom,
    C::ColorsSaveDefault,
    C::WindowNuttall,
    C::WindowFlatTop,
    C::AutoCal,
    C::PresetSave1,
    C::PresetSave2,
    C::PresetSave3,
    C::PresetSave4,
    C::PresetSave5,
    C::PresetSave6,
    C::PresetSave7,
    C::PresetSave8,
    C::PresetFactoryDefault,
    C::PresetLoad1,
    C::PresetLoad2,
    C::PresetLoad3,
    C::PresetLoad4,
    C::PresetLoad5,
    C::PresetLoad6,
    C::PresetLoad7,
    C::PresetLoad8,
    C::RefLevelOffset,
    C::SweepDelay,
    C::RealTimeInterval,
    C::ZeroSpanSettings,
    C::TimeGateSettings,
    C::RFBypass,
    C::TimeBaseInternal,
    C::TimeBaseExtSinWave,
    C::TimeBaseExtCmosTtl,
    C::ModeIdle,
    C::ModeSwept,
    C::ModeRealTime,
    C::ModeZeroSpan,
    C::ModeTimeGate,
    C::CopyTraceB,
    C::CopyTraceC,
    C::ShowTraceB,
    C::ShowTraceC,
    C::DisableLimitLines,
    C::DisablePathLoss,
    C::SignalTracking,
    C::ChannelPower,
    C::AudioPlayer,
    C::Record,
    C::StopRecording,
    C::PlaybackPlay,
    C::StopPlayback,
    C::PlaybackPause,
    C::PlaybackRewind,
    C::PlaybackPrev,
    C::PlaybackNext,
    C::PlaybackDelay,
};

// Upper bound for SetSweepDelay; the lower bound is 0.
constexpr double kMaxSweepDelay = 1000;     // ms
constexpr double kMinRealTimeAccum = 0.05;  // ms; the library takes anything below 1 ms as 1 ms
constexpr double kMaxRealTimeAccum = 100;   // ms

// The mode a Spectrum Analysis entry selects, or -1.
int ModeOf(int id) {
  switch (id) {
    case C::ModeIdle:
      return AnalysisMode::Idle;
    case C::ModeSwept:
      return AnalysisMode::Swept;
    case C::ModeRealTime:
      return AnalysisMode::RealTime;
    case C::ModeZeroSpan:
      return AnalysisMode::ZeroSpan;
    case C::ModeTimeGate:
      return AnalysisMode::TimeGate;
    default:
      // State treats any result of 0 or more as a mode entry, so every other id has to get this
      // negative value.
      return -1;
  }
}

// 1 to 8 for a preset command of `list`, else 0.
int PresetNumber(const int (&list)[8], int id) {
  // The position plus one: PresetSave3 sits at index 2 and gives 3. An id not in the list gives 0,
  // which Run's `if (const int n = ...)` reads as false.
  const auto* it = std::find(std::begin(list), std::end(list), id);
  return it == std::end(list) ? 0 : static_cast<int>(it - std::begin(list)) + 1;
}

}  // namespace

// A span over the static array, valid for the life of the program.
std::span<const int> DocumentCommands::Ids() {
  return kIds;
}

// Only the on/off toggles and the window, time-base and mode groups carry a check mark; every
// other command is a plain action.
bool DocumentCommands::Checkable(int id) {
  switch (id) {
    case C::WindowNuttall:
    case C::WindowFlatTop:
    case C::AutoCal:
    case C::RFBypass:
    case C::TimeBaseInternal:
    case C::TimeBaseExtSinWave:
    case C::TimeBaseExtCmosTtl:
    case C::ModeIdle:
    case C::ModeSwept:
    case C::ModeRealTime:
    case C::ModeZeroSpan:
    case C::ModeTimeGate:
    case C::ShowTraceB:
    case C::ShowTraceC:
    case C::SignalTracking:
    case C::ChannelPower:
      return true;
    default:
      return false;
  }
}

// Each flag is loaded once per call from its own atomic, with no lock over all of them, so the
// result is a momentary view; only settings fields are read under the settings lock, one lock per
// field.
CommandState DocumentCommands::State(int id) const {
  const int mode = doc_.analysisMode.load();
  const bool recording = doc_.recording.load();
  const bool playback = mode == AnalysisMode::Playback;
  const TraceSet& traces = *doc_.traces;
  // Copies one int field of the sweep record through a pointer-to-member while holding the
  // settings lock, so a record the acquisition thread is rewriting is never read half changed.
  auto settingsValue = [this](int SweepValues::*field) {
    auto lock = doc_.settings->Lock();
    return doc_.settings.get()->*field;
  };
  const bool open = doc_.session.isOpen.load();
  // Greyed on a model without them rather than offered only to fail.
  const bool offeredByModel = doc_.session.HasTimeGateAndAudio() || !open;
  // Mode entries are offered only while a device is open, and Time Gate also needs a model that
  // has it; the entry of the current mode is checked. Example: QM90 open and mode Swept gives
  // ModeTimeGate {false, false} and ModeSwept {true, true}; in Playback no mode entry is checked.
  if (const int modeOfEntry = ModeOf(id); modeOfEntry >= 0)
    return {open && (modeOfEntry != AnalysisMode::TimeGate || offeredByModel), mode == modeOfEntry};
  switch (id) {
    // With no device open offeredByModel is true, because the model is not yet known; the handlers
    // refuse these commands on a QM90.
    case C::TimeGateSettings:
    case C::AudioPlayer:
      return {offeredByModel, false};
    // The framework's document-file commands: this document has no file of its own.
    case C::FileNew:
    case C::FileOpen:
    case C::FileSave:
    case C::FileSaveAs:
    case C::RecentFile:
      return {false, false};
    case C::ConnectDevice:
      return {!doc_.session.isOpen.load(), false};
    case C::DisconnectDevice:
      return {doc_.session.isOpen.load(), false};
    // The window entries are never enabled; they only show which window the settings hold.
    case C::WindowNuttall:
      return {false, settingsValue(&SweepValues::WindowType) == qmNuttall};
    case C::WindowFlatTop:
      return {false, settingsValue(&SweepValues::WindowType) == qmFlatTop};
    case C::AutoCal:
      return {true, doc_.session.autoCal.load()};
    case C::RFBypass:
      // RF bypass can be toggled only in real-time or zero-span mode, but its check mark follows
      // the flag in every mode.
      return {mode == AnalysisMode::RealTime || mode == AnalysisMode::ZeroSpan, doc_.rfBypass.load()};
    case C::TimeBaseInternal:
      return {true, settingsValue(&SweepValues::PortOneMask) == qmPortOneIntRef};
    case C::TimeBaseExtSinWave:
      return {true, settingsValue(&SweepValues::PortOneMask) == qmPortOneExtRefSine};
    case C::TimeBaseExtCmosTtl:
      return {true, settingsValue(&SweepValues::PortOneMask) == qmPortOneExtRefCmosTtl};
    case C::ShowTraceB:
      return {true, traces.showB.load()};
    case C::ShowTraceC:
      return {true, traces.showC.load()};
    case C::SignalTracking:
      // Offered only in swept mode; the check still shows the flag in other modes.
      return {mode == AnalysisMode::Swept, traces.signalTracking.load()};
    case C::ChannelPower:
      return {true, traces.channelPowerOn.load()};
    // Recording is refused during playback and while a recording is running; StartRecording also
    // refuses any mode but swept and real-time.
    case C::Record:
      return {!recording && !playback, false};
    case C::StopRecording:
      return {recording, false};
    // Play stays enabled during playback: StartPlayback then only sends Play, which resumes a
    // paused file.
    case C::PlaybackPlay:
      return {!recording, false};
    case C::StopPlayback:
    case C::PlaybackPause:
    case C::PlaybackNext:
    case C::PlaybackPrev:
    case C::PlaybackRewind:
      return {playback, false};
    // Presets, file recall, the colour and settings dialogs and similar commands are always
    // offered; their own code refuses what it cannot do, as SavePreset does during playback.
    default:
      return {true, false};
  }
}

bool DocumentCommands::Run(int id) {
  // The state is asked again at run time, so a command greyed after its action was last updated is
  // dropped here and reported as not run.
  if (!State(id).enabled) return false;
  // Presets are handled before the switch because their ids map to the numbers 1 to 8 by position,
  // not by a case each.
  if (const int n = PresetNumber(kPresetSaveCommands, id)) {
    OnPresetSave(n);
    return true;
  }
  if (const int n = PresetNumber(kPresetLoadCommands, id)) {
    OnPresetLoad(n);
    return true;
  }
  switch (id) {
    case C::FileRecall:
      OnFileRecall();
      break;
    // The File menu's entry and the toolbar's entry start the same recording.
    case C::FileRecord:
    case C::Record:
      OnRecord();
      break;
    case C::ConnectDevice:
      OnConnectDevice();
      break;
    case C::DisconnectDevice:
      OnDisconnectDevice();
      break;
    case C::ExportTraceCSV:
      OnExportTraceCSV();
      break;
    case C::ImportLimitLine:
      OnImportLimitLine();
      break;
    case C::ImportPathLoss:
      OnImportPathLoss();
      break;
    case C::ColorsDefault:
      OnColorsDefault();
      break;
    case C::ColorsPrinterFriendly:
      OnColorsPrinterFriendly();
      break;
    case C::ColorsCustom:
      OnColorsCustom();
      break;
    case C::ColorsSaveDefault:
      OnColorsSaveDefault();
      break;
    case C::AutoCal:
      OnAutoCal();
      break;
    case C::PresetFactoryDefault:
      OnPresetFactoryDefault();
      break;
    case C::RefLevelOffset:
      OnRefLevelOffset();
      break;
    case C::SweepDelay:
      OnSweepDelay();
      break;
    case C::RealTimeInterval:
      OnRealTimeInterval();
      break;
    case C::ZeroSpanSettings:
      OnZeroSpanSettings();
      break;
    case C::TimeGateSettings:
      OnTimeGateSettings();
      break;
    case C::RFBypass:
      OnRFBypass();
      break;
    case C::TimeBaseInternal:
      OnTimeBaseInternal();
      break;
    case C::TimeBaseExtSinWave:
      OnTimeBaseExtSinWave();
      break;
    case C::TimeBaseExtCmosTtl:
      OnTimeBaseExtCmosTtl();
      break;
    case C::ModeIdle:
      OnModeIdle();
      break;
    case C::ModeSwept:
      OnModeSwept();
      break;
    case C::ModeRealTime:
      OnModeRealTime();
      break;
    case C::ModeZeroSpan:
      OnModeZeroSpan();
      break;
    case C::ModeTimeGate:
      OnModeTimeGate();
      break;
    case C::CopyTraceB:
      OnCopyTraceB();
      break;
    case C::CopyTraceC:
      OnCopyTraceC();
      break;
    case C::ShowTraceB:
      OnShowTraceB();
      break;
    case C::ShowTraceC:
      OnShowTraceC();
      break;
    case C::DisableLimitLines:
      OnDisableLimitLines();
      break;
    case C::DisablePathLoss:
      OnDisablePathLoss();
      break;
    case C::SignalTracking:
      OnSignalTracking();
      break;
    case C::ChannelPower:
      OnChannelPower();
      break;
    case C::StopRecording:
      OnStopRecording();
      break;
    case C::PlaybackPlay:
      OnPlaybackPlay();
      break;
    case C::StopPlayback:
      OnStopPlayback();
      break;
    case C::PlaybackPause:
      OnPlaybackPause();
      break;
    case C::PlaybackNext:
      OnPlaybackNext();
      break;
    case C::PlaybackPrev:
      OnPlaybackPrev();
      break;
    case C::PlaybackRewind:
      OnPlaybackRewind();
      break;
    case C::PlaybackDelay:
      OnPlaybackDelay();
      break;
    default:
      // An id with no handler here reports false, as a greyed command does.
      return false;
  }
  return true;
}

// Used by the handlers that change what the view draws without a new sweep (colours, copied or
// shown traces), so the change appears at once.
void DocumentCommands::Repaint() {
  doc_.Ui().InvalidateView();
}

// ---- File ----

void DocumentCommands::OnFileRecall() {
  // The same call as PlaybackPlay: it opens a file only when none is playing.
  doc_.StartPlayback();
}

void DocumentCommands::OnRecord() {
  doc_.StartRecording();
}

void DocumentCommands::OnConnectDevice() {
  // The acquisition thread opens the device and starts measuring.
  if (!doc_.session.isOpen) doc_.StartAcquisition();
}

void DocumentCommands::OnDisconnectDevice() {
  if (doc_.session.isOpen) doc_.DisconnectDevice();
}

void DocumentCommands::OnExportTraceCSV() {
  doc_.OnExportTraceCSV();
}

void DocumentCommands::OnImportLimitLine() {
  doc_.OnImportLimitLine();
}

void DocumentCommands::OnImportPathLoss() {
  doc_.OnImportPathLoss();
}

// ---- Colors ----

void DocumentCommands::UseColors(bool printerFriendly) {
  // Replaces the whole palette, then publishes it through the view's colour hand-off before the
  // repaint, so that the next frame takes it; with no view, only the document's palette changes.
  doc_.colors.colors = printerFriendly ? kPrinterFriendlyColors : kBuiltInColors;
  if (ViewState* view = doc_.GetView()) view->colorHandoff.Publish(doc_.colors.colors);
  Repaint();
}

void DocumentCommands::OnColorsDefault() {
  UseColors(false);
}

void DocumentCommands::OnColorsPrinterFriendly() {
  UseColors(true);
}

void DocumentCommands::OnColorsCustom() {
  doc_.OnColorsCustom();
}

void DocumentCommands::OnColorsSaveDefault() {
  // Writes the palette as it is now, whichever of the colour commands set it.
  WriteColorScheme(doc_.colors);
}

// ---- Preferences and presets ----

void DocumentCommands::OnAutoCal() {
  doc_.session.autoCal = !doc_.session.autoCal.load();
}

void DocumentCommands::OnPresetSave(int n) {
  doc_.SavePreset(n);
}

void DocumentCommands::OnPresetLoad(int n) {
  doc_.LoadPreset(n);
}

void DocumentCommands::OnPresetFactoryDefault() {
  // SetDefaults keeps the device type and marks the settings changed; the mode stays.
  doc_.settings->SetDefaults();
  // Refreshes the control panel so that it shows the defaults at once.
  doc_.Ui().RefreshControlPanel();
}

// ---- Settings ----

void DocumentCommands::OnRefLevelOffset() {
  // The entry always starts at 0, whatever the offset is now.
  const auto x = doc_.Ui().AskValue("Offset (dB)", ValueKind::Plain, 0.0);
  // A cancel or a NaN entry leaves the offset as it was; an entry of 0 stores 0 and switches the
  // offset off.
  if (!x || std::isnan(x->result)) return;
  TraceSet& traces = *doc_.traces;
  traces.refOffset = x->result;
  traces.refOffsetOn = x->result != 0;
}

void DocumentCommands::SetSweepDelay(double milliseconds) {
  if (std::isnan(milliseconds)) return;
  // Clamped while still a double, so a huge entry never reaches the int conversion: 1500.7 gives
  // 1000, 12.9 gives 12, and -3 gives 0.
  doc_.sweepDelay = static_cast<int>(std::trunc(std::clamp(milliseconds, 0.0, kMaxSweepDelay)));
}

void DocumentCommands::OnSweepDelay() {
  // The dialog opens at the current delay.
  const auto x = doc_.Ui().AskValue("Sweep Delay (0-1000ms)", ValueKind::Plain, doc_.sweepDelay.load());
  if (x) SetSweepDelay(x->result);
}

void DocumentCommands::SetRealTimeInterval(double milliseconds) {
  if (std::isnan(milliseconds)) return;
  // The prompt says 1-100 ms, but anything from 0.05 is stored: 0.01 is stored as 0.05, and 250 as
  // 100.
  const double accum = std::clamp(milliseconds, kMinRealTimeAccum, kMaxRealTimeAccum);
  doc_.settings->Edit([accum](SweepValues& v) { v.RTAccumTime = accum; });
}

void DocumentCommands::OnRealTimeInterval() {
  const auto x = doc_.Ui().AskValue("Real-Time Accum (1-100ms)", ValueKind::Plain,
                                    doc_.settings->Snapshot().RTAccumTime);
  if (x) SetRealTimeInterval(x->result);
}

void DocumentCommands::OnZeroSpanSettings() {
  // The dialog is filled from one snapshot, and its answer is written back under one settings
  // lock, so the acquisition thread sees all five fields change together.
  const SweepValues now = doc_.settings->Snapshot();
  const auto chosen = doc_.Ui().AskZeroSpan(
      {now.TriggerType, now.ZeroSpanDemod, now.ZeroSpanTrigger, now.MaxTriggerSweepTime, now.TriggerEdge});
  if (!chosen) return;
  {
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

void DocumentCommands::OnTimeGateSettings() {
  const SweepValues now = doc_.settings->Snapshot();
  // The dialog shows each stored gate time multiplied by 1000 and returns its answers on the same
  // scale, so each answer is divided by 1000 before SetGate; a stored 0.002 is shown as 2.
  const auto chosen = doc_.Ui().AskTimeGate(
      {now.GateLength * 1000, now.GateTimeout * 1000, now.GateDelay * 1000, now.GateEdgeType});
  if (!chosen) return;
  doc_.settings->SetGate(chosen->gateDelay / 1000, chosen->gateLength / 1000, chosen->captureLength / 1000,
                         chosen->edge);
}

void DocumentCommands::OnRFBypass() {
  doc_.rfBypass = !doc_.rfBypass.load();
}

void DocumentCommands::SetTimeBase(int mask) {
  // The three time-base entries are checked by comparing this mask, so setting it moves the check
  // mark between them.
  doc_.settings->Edit([mask](SweepValues& v) { v.PortOneMask = mask; });
}

void DocumentCommands::OnTimeBaseInternal() {
  SetTimeBase(qmPortOneIntRef);
}

void DocumentCommands::OnTimeBaseExtSinWave() {
  SetTimeBase(qmPortOneExtRefSine);
}

void DocumentCommands::OnTimeBaseExtCmosTtl() {
  SetTimeBase(qmPortOneExtRefCmosTtl);
}

// ---- Spectrum Analysis ----

void DocumentCommands::OnModeIdle() {
  // State greys the mode entries while no device is open, and Run drops them then.
  doc_.SetAnalysisMode(AnalysisMode::Idle);
}

void DocumentCommands::OnModeSwept() {
  doc_.SetAnalysisMode(AnalysisMode::Swept);
}

void DocumentCommands::OnModeRealTime() {
  doc_.SetAnalysisMode(AnalysisMode::RealTime);
}

void DocumentCommands::OnModeZeroSpan() {
  doc_.SetAnalysisMode(AnalysisMode::ZeroSpan);
}

void DocumentCommands::OnModeTimeGate() {
  doc_.SetAnalysisMode(AnalysisMode::TimeGate);
}

// ---- Trace ----

void DocumentCommands::CopyMainTraceTo(bool toC) {
  TraceSet& traces = *doc_.traces;
  {
    // The acquisition thread swaps and fills the main traces, and the renderer reads B and C.
    std::lock_guard lock(traces.lock);
    // With max hold on, the held trace is copied; otherwise the display trace is copied.
    const Trace& source = traces.maxHold ? *traces.hold : *traces.display;
    (toC ? traces.traceC : traces.traceB)->CopyFrom(source);
  }
  (toC ? traces.showC : traces.showB) = true;
  // The copy is shown at once: its flag is set after the lock is released, and the repaint draws
  // it without waiting for a sweep.
  Repaint();
}

void DocumentCommands::OnCopyTraceB() {
  CopyMainTraceTo(false);
}

void DocumentCommands::OnCopyTraceC() {
  CopyMainTraceTo(true);
}

void DocumentCommands::OnShowTraceB() {
  // Toggles the flag that State reports as the entry's check mark, then redraws so the trace
  // appears or disappears without waiting for a sweep.
  doc_.traces->showB = !doc_.traces->showB.load();
  Repaint();
}

void DocumentCommands::OnShowTraceC() {
  doc_.traces->showC = !doc_.traces->showC.load();
  Repaint();
}

void DocumentCommands::OnDisableLimitLines() {
  // Only the switch is cleared; nothing here touches the imported table.
  doc_.traces->limitOn = false;
}

void DocumentCommands::OnDisablePathLoss() {
  doc_.traces->pathLossOn = false;
}

void DocumentCommands::OnSignalTracking() {
  doc_.traces->signalTracking = !doc_.traces->signalTracking.load();
}

// ---- Utilities ----

void DocumentCommands::OnChannelPower() {
  TraceSet& traces = *doc_.traces;
  // Pressing the entry again only switches the measurement off; the dialog is asked for only when
  // switching it on.
  if (traces.channelPowerOn) {
    traces.channelPowerOn = false;
    return;
  }
  const auto chosen = doc_.Ui().AskChannelPower();
  if (!chosen) return;
  SweepSettings& settings = *doc_.settings;
  // Before power is measured, a non-native RBW is switched back to native and the detector is set
  // to average with power units; the panel is then refreshed so that it shows these changes.
  if (settings.Snapshot().RBWType == qmNonNativeRbw) settings.ToggleNative();
  settings.Edit([](SweepValues& v) {
    v.VideoDisplayMode = qmAverage;
    v.VideoProcUnits = 2;  // power
  });
  doc_.Ui().RefreshControlPanel();
  // The switch goes on only if SetupChannelPower accepts the width and spacing; a refused setup
  // leaves the measurement off, while the settings changes above stay.
  bool measurable = false;
  {
    // The acquisition thread measures into the record after every sweep.
    std::lock_guard lock(traces.lock);
    // Taken under the trace-set lock because the acquisition thread measures into this record
    // after every sweep.
    measurable = SetupChannelPower(chosen->width, chosen->spacing, traces.channelPower);
  }
  if (measurable) traces.channelPowerOn = true;
}

// ---- Session toolbar ----

void DocumentCommands::OnStopRecording() {
  doc_.StopRecording();
}

void DocumentCommands::OnPlaybackPlay() {
  doc_.StartPlayback();
}

void DocumentCommands::OnStopPlayback() {
  doc_.StopPlayback();
}

void DocumentCommands::OnPlaybackPause() {
  // The playback controls only post a command and wake the playback loop; they return without
  // waiting for it to act.
  doc_.SetPlaybackCommand(PlaybackCommand::Pause);
}

void DocumentCommands::OnPlaybackNext() {
  doc_.SetPlaybackCommand(PlaybackCommand::Next);
}

void DocumentCommands::OnPlaybackPrev() {
  doc_.SetPlaybackCommand(PlaybackCommand::Previous);
}

void DocumentCommands::OnPlaybackRewind() {
  doc_.SetPlaybackCommand(PlaybackCommand::Rewind);
}

void DocumentCommands::OnPlaybackDelay() {
  // Opens at the current delay; SetPlaybackDelay ignores NaN and clamps the answer to 4-2000 ms.
  const auto x = doc_.Ui().AskValue("Playback Delay(ms)", ValueKind::Plain, doc_.playbackDelay.load());
  if (x) doc_.SetPlaybackDelay(x->result);
}
