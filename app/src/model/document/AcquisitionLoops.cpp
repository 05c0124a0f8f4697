// The analysis loops of the acquisition thread and the change of analysis mode. Each live loop
// configures the device, fetches one trace after another into the work trace, post-processes it, hands
// it to the view and configures again whenever the settings change; it runs while the mode is its own.

#include <chrono>
#include <cmath>
#include <thread>

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewState.h"

// How the live loops differ.
struct CQM40AppDoc::LoopKind {
  int mode;
  bool sweepDelay;  // sleeps sweepDelay before each sweep
  bool countdown;   // Single halts after its count
  bool selfCal;     // calibrates in the loop when the temperature drifted
  bool recording;   // writes session records
  bool tracking;    // re-centres on the peak of each shown trace
  bool abortFirst;  // RealTime: the reconfiguration aborts the stream first, and always runs at the end
  bool sweepFirst;  // the first pass sweeps before it tests the change flag
};

namespace {
constexpr int kHaltedPauseMs = 5;
// Paused, or playing at the end of the file: how often the loop looks again without being woken.
constexpr int kPlaybackPollMs = 50;
constexpr int kFailedFetchPauseMs = 10;
constexpr float kRecalDrift = 2.0f;
}  // namespace

bool CQM40AppDoc::RefuseLackedMode(int mode) {
  if (!session.LacksMode(mode)) return false;
  ShowWarning(kNoTimeGateText);
  return true;
}

void CQM40AppDoc::SetAnalysisMode(int mode) {
  if (mode == analysisMode.load()) return;
  // Reached although the menus grey it: the current mode stays, and the user learns why, instead of the
  // library's refusal ending the measurement without a word.
  if (RefuseLackedMode(mode)) return;
  // Until the new mode is entered below, frames go on showing the last sweep whole, in its own mode.
  StopAcquisitionThread();
  analysisMode = mode;
  ViewState* view = GetView();
  if (mode == AnalysisMode::Idle) {
    traces->ShowIdle();
    ui_.InvalidateView();
    if (view) view->Invalidate();
    return;
  }
  // The user's persistence choice, kept while RealTime forces persistence on. Only saved when it is not
  // already forced: entering RealTime again (through Idle or Playback) must not save the forced value.
  // Switched once the new mode is entered, as the last sweep is drawn the way it was until then.
  bool forcePersistence = false;
  switch (mode) {
    case AnalysisMode::Swept:
      // The span and RBW may come from a mode (or Idle, or playback) that does not hold them to a sweep.
      settings->HoldRBWToSpan();
      break;
    case AnalysisMode::RealTime:
      forcePersistence = true;
      settings->PrepareRealTime();
      break;
    case AnalysisMode::ZeroSpan:
      settings->PrepareZeroSpan();
      break;
    case AnalysisMode::TimeGate:
      if (!settings->CheckTimeGate()) {
        analysisMode = AnalysisMode::Swept;
        settings->HoldRBWToSpan();
      }
      break;
    default:
      break;
  }
  // The new mode's empty graticule, with the settings it starts from, until its first sweep.
  traces->EnterMode(*settings, analysisMode.load());
  if (forcePersistence) {
    if (!persistenceForced_) {
      savedPersistence = view ? view->persistenceOn.load() : false;
      persistenceForced_ = true;
    }
    if (view) view->persistenceOn = true;
  } else if (mode != AnalysisMode::Playback) {
    if (persistenceForced_ && view) view->persistenceOn = savedPersistence.load();
    persistenceForced_ = false;
  }
  if (view) view->Invalidate();
  ui_.RefreshControlPanel();
  StartAcquisition();
}

int CQM40AppDoc::SweptLoop() {
  return LiveLoop({AnalysisMode::Swept, true, true, true, true, true, false, false});
}

int CQM40AppDoc::RealTimeLoop() {
  return LiveLoop({AnalysisMode::RealTime, false, false, false, true, false, true, true});
}

int CQM40AppDoc::ZeroSpanLoop() {
  return LiveLoop({AnalysisMode::ZeroSpan, false, true, true, false, false, false, true});
}

int CQM40AppDoc::TimeGateLoop() {
  return LiveLoop({AnalysisMode::TimeGate, false, true, true, false, false, false, false});
}

int CQM40AppDoc::PlaybackLoop() {
  SessionFile& file = *sessionFile;
  if (file.State() != SessionState::Playback) {
    // Reached without a file (a preset or the audio player left the mode at Playback): nothing to play,
    // and waiting for a file that cannot come would hold the program in this mode for ever.
    std::lock_guard lock(stopMutex_);
    if (!stopRequested_) EndAcquisitionIdle();
    ui_.InvalidateView();
    return 0;
  }
  auto running = [&] { return analysisMode.load() == AnalysisMode::Playback && !stopRequested_; };

  ViewState* view = GetView();
  const std::string title = file.Title();
  if (view && !title.empty()) {
    view->SetTitle(title);
    view->titleShown = true;
  }
  const SessionHeader header = file.Header();
  traces->SetWorkGeometry(header.traceLength, header.binSize, header.startOffset);
  // A recording keeps no window type, and channel power, the one measurement that depends on it,
  // forces native bandwidths (the Nuttall window) when it is switched on live: the played traces are
  // measured as native ones, so that live and playback of the same sweeps read the same power.
  playbackSettings->Edit([](SweepValues& v) { v.WindowType = qmNuttall; });
  traces->ApplySettings(*playbackSettings, AnalysisMode::Playback);
  // Only what the file holds is shown: the last live trace goes at once, and the view shows the
  // playback state even for a recording without a single trace.
  traces->ClearDisplay();
  ui_.InvalidateView();

  while (running()) {
    // Passing over a long run of damaged records can take long: every command given meanwhile ends the
    // pass, as a stop does, and is then carried out from where the pass got to.
    const uint64_t given = playbackCommandsGiven_.load();
    auto untilCommand = [&] { return running() && playbackCommandsGiven_.load() == given; };
    int command = playbackCommand.load();
    switch (command) {
      case PlaybackCommand::Play:
        if (file.ReadRecord(*traces->work, untilCommand)) {
          PauseUnlessStopped(playbackDelay.load());
          ShowPlayedTrace(view);
        } else {
          // The end of the file: the last trace stays; look again now and then.
          WaitForPlaybackCommand(command, kPlaybackPollMs);
        }
        break;
      case PlaybackCommand::Next:
      case PlaybackCommand::Previous:
      case PlaybackCommand::Rewind: {
        // A command given meanwhile is not overwritten by this one's Pause.
        if (!playbackCommand.compare_exchange_strong(command, PlaybackCommand::Pause)) break;
        bool placed = true;
        if (command == PlaybackCommand::Previous) placed = file.StepBack(untilCommand);
        if (command == PlaybackCommand::Rewind) placed = file.Rewind();
        if (placed && file.ReadRecord(*traces->work, untilCommand)) ShowPlayedTrace(view);
        break;
      }
      default:  // Pause
        WaitForPlaybackCommand(command, kPlaybackPollMs);
        break;
    }
  }

  if (view) {
    view->SetTitle("");
    view->titleShown = false;
  }
  file.ClosePlayback();
  // A played trace is no sweep of the live settings: it goes with them, and with the mode the playback
  // interrupted.
  traces->SetMainSettings(settings->Snapshot(), modeBeforePlayback.load());
  return 0;
}

void CQM40AppDoc::WaitForPlaybackCommand(int command, int milliseconds) {
  std::unique_lock lock(stopMutex_);
  stopSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                       [&] { return stopRequested_.load() || playbackCommand.load() != command; });
}

void CQM40AppDoc::ShowPlayedTrace(ViewState* view) {
  PublishSweep(view, true);
}

bool CQM40AppDoc::PublishSweep(ViewState* view, bool everySweep) {
  Trace& work = *traces->work;
  // Which trace the markers measure changes with the sweep that shows it: persistence, which the mode
  // may have switched, keeps them on the display trace.
  traces->MeasureMarkersOnHold(!(view && view->persistenceOn));
  traces->ProcessSweep();
  if (view && (view->persistenceOn || view->spectrogramMode != SpectrogramMode::Off)) {
    view->AppendHistory(work, work.settings->Snapshot());
  }
  // The traces are exchanged only once the last frame is on the screen, so the render thread never
  // draws a trace being refilled. A live sweep that finds the frame still drawn is not shown, and the
  // next one overwrites it; every played record is shown, so playback waits for that frame instead of
  // dropping the record. Without a view there is nothing to wait for.
  if (view) {
    while (!view->ClaimFrame()) {
      if (!everySweep || stopRequested_ || analysisMode.load() != AnalysisMode::Playback) return false;
      PauseUnlessStopped(1);
    }
  }
  traces->ExchangeWorkAndDisplay();
  if (view) view->ReleaseFrame();
  return true;
}

void CQM40AppDoc::SetLoopStartHook(std::function<void()> hook) {
  std::lock_guard lock(loopStartHookMutex_);
  loopStartHook_ = std::move(hook);
}

int CQM40AppDoc::LiveLoop(const LoopKind& kind) {
  auto running = [&] { return analysisMode.load() == kind.mode; };
  {
    std::lock_guard lock(loopStartHookMutex_);
    if (loopStartHook_) loopStartHook_();
  }
  ReconfigureDevice();
  Reconfigured(kind);
  int sweepCounter = 0;
  bool firstPass = true;

  while (running() || kind.abortFirst) {
    // Sweeps until the settings or the mode change.
    while (running() && ((kind.sweepFirst && firstPass) || !settings->changed)) {
      firstPass = false;
      ViewState* view = GetView();
      const int count = countdown.load();
      if (!kind.countdown || count == -1 || count > 0) {
        if (!TakeSweep(kind, view, sweepCounter)) break;
      } else {
        PauseUnlessStopped(kHaltedPauseMs);
      }
    }

    // Reconfiguration.
    if (kind.abortFirst) {
      AbortDevice();
      CloseRecordingIfOn();
      if (!running()) break;
    } else {
      if (!running()) break;
      if (kind.recording) CloseRecordingIfOn();
    }
    ReconfigureDevice();
    Reconfigured(kind);
    if (ViewState* view = GetView()) view->ClearPersistence();
    // The change flag was cleared when the settings were taken for configuring, so a change made
    // meanwhile is configured next time rather than lost.
    if (kind.countdown) {
      int halted = 0;
      countdown.compare_exchange_strong(halted, 1);
    }
  }

  CloseRecordingIfOn();
  return 0;
}

void CQM40AppDoc::Reconfigured(const LoopKind& kind) {
  if (reconfiguredHook_) reconfiguredHook_();
  // The traces already hold what was configured (ReconfigureDevice puts it there whole); a change
  // made since is not configured yet, and goes to them with its own configuration. The last good
  // settings are that configuration, or the ones restored after a failed one.
  traces->ApplySettings(*lastGoodSettings, kind.mode);
}

// One pass of a sweep step; false when the trace was dropped for a settings change.
bool CQM40AppDoc::TakeSweep(const LoopKind& kind, ViewState* view, int& sweepCounter) {
  if (kind.sweepDelay) {
    const int delay = sweepDelay.load();
    if (delay > 0) PauseUnlessStopped(delay);
  }

  if (kind.selfCal && session.recalNeeded && session.autoCal) {
    if (session.isOpen) {
      session.SelfCalibrate();
    } else {
      session.lastStatus = -1;
    }
    ReconfigureDevice();
  }

  Trace& work = *traces->work;
  if (!session.isOpen) {
    session.lastStatus = -1;
  } else {
    session.QueryDiagnostics();
    if (std::abs(session.temperature.load() - session.calTemperature.load()) > kRecalDrift) {
      session.recalNeeded = true;
    }
    const int status =
        work.Capacity() >= static_cast<uint32_t>(kMaxTracePoints)
            ? session.Api().FetchTrace(session.handle, kMaxTracePoints, work.min.data(), work.max.data())
            : qmInvalidParameterErr;
    session.ifOverload = status == qmAdcOverflowWarn;
    session.lastStatus = status;
    // A device that fails at once (unplugged, not configured) must not turn the loop into a spin that
    // starves the other threads of a small machine.
    if (status < 0) PauseUnlessStopped(kFailedFetchPauseMs);
  }

  int count = countdown.load();
  while (kind.countdown && count > 0 && !countdown.compare_exchange_weak(count, count - 1)) {
  }
  work.sweepNumber = ++sweepCounter;

  if (kind.recording && recording) {
    if (!sessionFile->WriteRecord(work)) CloseRecordingIfOn();
  }
  if (settings->changed) return false;

  if (!PublishSweep(view, false)) return true;

  if (kind.tracking && traces->signalTracking) {
    double frequency = 0;
    double amplitude = -1000;
    traces->FindDisplayPeak(&frequency, &amplitude);
    // A trace without any value above the floor has no peak to follow.
    if (amplitude > -1000) settings->SetCenter(frequency);
  }
  return true;
}
