#include "model/document/CQM40AppDoc.h"

#include <chrono>

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/base/WaitDialogControl.h"
#include "model/view/ViewState.h"

namespace {

constexpr const char* kSweepTooLarge =
    "Exceeded maxiumum sweep size. Reduce span or increase your resolution bandwidth. Returning to last "
    "known "
    "setting.";
constexpr const char* kInvalidParameter =
    "Invalid parameter supplied. Returning to last known working configuration";
constexpr const char* kInvalidDevice =
    "The device connected doesn't appear to be a valid device.Please contact Brennholt.";
constexpr const char* kNoDevice = "Unable to find/open Sorvant device";

// A consistent copy of the record, taken while `changed` is cleared: a change made while the device is
// being configured sets the flag again and is configured next time instead of being lost.
SweepValues TakeForConfiguring(SweepSettings& settings) {
  auto lock = settings.Lock();
  SweepValues values = settings;
  settings.changed = false;
  return values;
}

}  // namespace

CQM40AppDoc::CQM40AppDoc(DeviceApi& api, DocumentUi& ui) : CQM40AppDoc(api, ui, ColorScheme()) {}

CQM40AppDoc::CQM40AppDoc(DeviceApi& api, DocumentUi& ui, ColorScheme colorScheme)
    : settings(std::make_unique<SweepSettings>(analysisMode)),
      traces(std::make_unique<TraceSet>()),
      colors(std::move(colorScheme)),
      session(api),
      playbackSettings(std::make_unique<SweepSettings>(analysisMode)),
      lastGoodSettings(std::make_unique<SweepSettings>(analysisMode)),
      sessionFile(std::make_unique<SessionFile>()),
      ui_(ui) {
  traces->AttachMarkers(markers);
  ReadColorScheme(colors);
}

void CQM40AppDoc::SetView(ViewState* view) {
  if (view) view->FollowAnalysisMode(analysisMode);
  view_ = view;
}

CQM40AppDoc::~CQM40AppDoc() {
  // The threads work on the members; they must be gone before they are.
  WaitForTableImport();
  StopAcquisition();
}

bool CQM40AppDoc::OnNewDocument() {
  if (!waitDialogCreated_) {
    ui_.CreateWaitDialog();
    waitDialogCreated_ = true;
  }
  StartAcquisition();
  return true;
}

void CQM40AppDoc::OnCloseDocument() {
  {
    std::lock_guard gate(closeGate_);
    closed_ = true;
  }
  // The import notices the close at its next slice; waiting for the rest of a large table would hold
  // the close up for seconds.
  WaitForTableImport();
  StopAcquisition();
  session.Close();
}

void CQM40AppDoc::StartAcquisition() {
  if (closed_) return;
  StopAcquisition();
  {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = false;
    threadEnded_ = false;
  }
  acquisitionThread_ = std::thread([this] {
    AcquisitionThreadProc();
    {
      std::lock_guard lock(stopMutex_);
      threadEnded_ = true;
    }
    stopSignal_.notify_all();
  });
}

void CQM40AppDoc::AbortDevice() {
  if (session.isOpen) {
    session.lastStatus = session.Api().Abort(session.handle);
  } else {
    session.lastStatus = -1;
  }
}

void CQM40AppDoc::StopAcquisition() {
  if (StopAcquisitionThread()) traces->ShowIdle();
}

void CQM40AppDoc::EndAcquisitionIdle() {
  analysisMode = AnalysisMode::Idle;
  traces->ShowIdle();
}

bool CQM40AppDoc::StopAcquisitionThread() {
  if (!acquisitionThread_.joinable()) return false;
  {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    analysisMode = AnalysisMode::Idle;
  }
  stopSignal_.notify_all();
  // A fetch waiting for the device returns only once the acquisition is aborted, so abort before
  // waiting; and again while the thread has not ended, since it may have begun another device call
  // (a reconfiguration) after the first abort.
  AbortDevice();
  {
    std::unique_lock lock(stopMutex_);
    while (!stopSignal_.wait_for(lock, std::chrono::milliseconds(250), [this] { return threadEnded_; })) {
      lock.unlock();
      AbortDevice();
      lock.lock();
    }
  }
  acquisitionThread_.join();
  // The device is left idle whatever the thread did last.
  AbortDevice();
  return true;
}

void CQM40AppDoc::AcquisitionThreadProc() {
  OpenDeviceWithWaitDialog();
  if (stopRequested_) return;
  switch (analysisMode.load()) {
    case AnalysisMode::Swept:
      SweptLoop();
      break;
    case AnalysisMode::RealTime:
      RealTimeLoop();
      break;
    case AnalysisMode::Playback:
      PlaybackLoop();
      break;
    case AnalysisMode::ZeroSpan:
      ZeroSpanLoop();
      break;
    case AnalysisMode::TimeGate:
      TimeGateLoop();
      break;
    default:
      break;
  }
}

void CQM40AppDoc::PauseUnlessStopped(int milliseconds) {
  std::unique_lock lock(stopMutex_);
  stopSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                       [this] { return stopRequested_.load(); });
}

void CQM40AppDoc::OpenDeviceWithWaitDialog() {
  if (session.isOpen || analysisMode == AnalysisMode::Playback) return;
  WaitDialogControl& wait = ui_.WaitDialog();
  if (presetPending) {
    // The device restarts after a preset; it is not there again before this.
    wait.SetText("Preset");
    wait.StartProgress(3000);
    wait.ShowDialog();
    PauseUnlessStopped(presetSettleMs_);
    wait.HideDialog();
    // Stopped during the wait: the preset still has to settle before the next open.
    if (stopRequested_) return;
  }
  wait.SetLines("Opening Device", "Estimated 3 Seconds");
  wait.ShowDialog();
  wait.StartProgress(2000);
  const bool opened = session.Open();
  wait.HideDialog();

  if (!opened) {
    ShowWarning(kNoDevice);
    EndAcquisitionIdle();
  } else {
    settings->Edit([&](SweepValues& v) { v.deviceType = session.deviceType; });
    settings->SetDefaults();
    // A stop that came while the device was opening keeps the mode it set (Idle); otherwise the loop
    // would start after StopAcquisition had decided it was over, and the stop would never end.
    std::lock_guard lock(stopMutex_);
    if (!stopRequested_) {
      analysisMode = AnalysisMode::Swept;
      traces->EnterMode(*settings, AnalysisMode::Swept);
    }
  }
  presetPending = false;
}

bool CQM40AppDoc::ConfigureAndCheck(SweepValues& configured, int& mode, TraceGeometry& geometry,
                                    bool& tooLarge) {
  configured = TakeForConfiguring(*settings);
  mode = analysisMode.load();
  tooLarge = false;
  if (!session.Configure(configured, mode, geometry)) return false;
  // The geometry comes from the library: a length the traces cannot hold is refused like a failure.
  if (geometry.length < 0 || geometry.length > kMaxTracePoints) {
    tooLarge = true;
    return false;
  }
  return true;
}

void CQM40AppDoc::ReconfigureDevice() {
  if (!session.isOpen) {
    session.lastStatus = -1;
  } else if (session.recalNeeded) {
    session.SelfCalibrate();
  }

  SweepValues configured;
  int mode = AnalysisMode::Idle;
  TraceGeometry geometry;
  bool tooLarge = false;
  if (ConfigureAndCheck(configured, mode, geometry, tooLarge)) {
    TakeGeometry(geometry, configured, mode);
    return;
  }

  const int status = session.lastStatus;
  if (tooLarge) {
    ShowWarning(kSweepTooLarge);
  } else if (status == qmInvalidParameterErr || status == qmConfigBandwidthWarn || status == qmBandwidthErr ||
             status == qmReferenceLevelErr) {
    // A bandwidth the library refuses (one too wide for the span, say) and a reference level above the
    // device's (a positive reference offset lets the user type one) are said as well: the user's entry
    // must not vanish without a word.
    ShowWarning(kInvalidParameter);
  } else if (status == qmInvalidDeviceErr) {
    ShowWarning(kInvalidDevice);
    DisconnectDevice();
    return;
  }
  RestoreLastGood();
}

void CQM40AppDoc::RestoreLastGood() {
  settings->CopyFrom(*lastGoodSettings);
  if (analysisMode != configuredMode) {
    EndAcquisitionIdle();
    return;
  }
  SweepValues configured;
  int mode = AnalysisMode::Idle;
  TraceGeometry geometry;
  bool tooLarge = false;
  if (!ConfigureAndCheck(configured, mode, geometry, tooLarge)) {
    // Not even the last good settings configure: there is no geometry to trust, so the traces keep
    // theirs and the measurement stops.
    EndAcquisitionIdle();
    return;
  }
  TakeGeometry(geometry, configured, mode);
}

void CQM40AppDoc::TakeGeometry(const TraceGeometry& geometry, const SweepValues& configured, int mode) {
  traces->SetGeometry(configured, mode, static_cast<uint32_t>(geometry.length), geometry.binSize,
                      geometry.start - configured.Start);
  configuredMode = mode;
  lastGoodSettings->CopyFrom(configured);
}

void CQM40AppDoc::DisconnectDevice() {
  if (!session.isOpen) return;
  const bool onAcquisitionThread = std::this_thread::get_id() == acquisitionThread_.get_id();
  if (analysisMode != AnalysisMode::Idle) {
    if (onAcquisitionThread) {
      // The thread cannot wait for itself: the loop ends when it sees Idle.
      EndAcquisitionIdle();
    } else {
      StopAcquisition();
    }
  }
  session.Close();
  ui_.InvalidateView();
}

void CQM40AppDoc::PresetDevice() {
  if (presetPending) return;
  StopAcquisition();
  if (session.isOpen) {
    session.Api().Preset(session.handle);
    session.Close();
  }
  settings->SetDefaults();
  ui_.RefreshControlPanel();
  presetPending = true;
  ui_.ActivateView();
  StartAcquisition();
}
