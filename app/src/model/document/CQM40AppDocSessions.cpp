// The document's session commands: recording, playback and its controls.

#include <algorithm>
#include <cmath>

#include "model/base/DocumentUi.h"
#include "model/document/CQM40AppDoc.h"
#include "model/files/UserFolders.h"
#include "model/view/ViewState.h"

namespace {
constexpr int kMinPlaybackDelay = 4;
constexpr int kMaxPlaybackDelay = 2000;
}  // namespace

bool CQM40AppDoc::StartRecording() {
  const int mode = analysisMode.load();
  if (recording || (mode != AnalysisMode::Swept && mode != AnalysisMode::RealTime)) return false;
  ViewState* view = GetView();
  const std::string title = view ? view->Title() : std::string();
  if (!sessionFile->OpenForRecording(settings->Snapshot(), GetDocumentsFolder(), title)) return false;
  recording = true;
  return true;
}

void CQM40AppDoc::CloseRecordingIfOn() {
  if (recording.exchange(false)) sessionFile->CloseRecording();
}

bool CQM40AppDoc::StopRecording() {
  if (!recording.exchange(false)) return false;
  return sessionFile->CloseRecording();
}

bool CQM40AppDoc::StartPlayback() {
  SetPlaybackCommand(PlaybackCommand::Play);
  if (analysisMode.load() == AnalysisMode::Playback) return true;
  // "Recall..." stays offered while recording: playing a file then would take the recording's stream.
  if (recording || sessionFile->State() != SessionState::Closed) return false;
  FileRequest request;
  request.filter = "QM40 Playback Files (*.q4p)|*.q4p||";
  request.defaultExtension = "q4p";
  request.folder = GetDocumentsFolder();
  const std::optional<std::string> path = ui_.AskFile(request);
  if (!path) return false;
  if (!sessionFile->OpenForPlayback(*path, *playbackSettings)) return false;
  modeBeforePlayback = analysisMode.load();
  StopAcquisitionThread();
  analysisMode = AnalysisMode::Playback;
  traces->EnterMode(*playbackSettings, AnalysisMode::Playback);
  StartAcquisition();
  return true;
}

void CQM40AppDoc::StopPlayback() {
  // The mode change stops the playback loop itself; back to Idle it also redraws the view, which no
  // longer shows the played title.
  SetAnalysisMode(modeBeforePlayback.load());
}

void CQM40AppDoc::SetPlaybackCommand(int command) {
  {
    std::lock_guard lock(stopMutex_);
    playbackCommand = command;
    ++playbackCommandsGiven_;
  }
  stopSignal_.notify_all();
}

void CQM40AppDoc::SetPlaybackDelay(double milliseconds) {
  // Held to the range while still a double: a huge entry must never reach the integer conversion.
  if (std::isnan(milliseconds)) return;
  const double held = std::clamp(milliseconds, double{kMinPlaybackDelay}, double{kMaxPlaybackDelay});
  playbackDelay = static_cast<int>(std::trunc(held));
}
