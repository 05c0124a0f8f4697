// The document's "Audio Player" command.

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"

void CQM40AppDoc::OnAudioPlayer() {
  if (session.LacksTimeGateAndAudio()) {
    ShowWarning(kNoAudioPlayerText);
    return;
  }
  int previous = analysisMode.load();
  // Stopping a playback closes its file, so the playback cannot be resumed afterwards: what it
  // interrupted runs again instead.
  if (previous == AnalysisMode::Playback) previous = modeBeforePlayback.load();
  StopAcquisition();
  const double centre = settings->Snapshot().Center;
  ui_.RunAudioPlayer(session.Api(), session.handle.load(), audio, centre);
  if (previous != AnalysisMode::Idle) SetAnalysisMode(previous);
}
