// The document's "Audio Player" command.

#include "model/document/CQM40AppDoc.h"
#include "model/document/DocumentUi.h"
#include "model/document/UserMessage.h"

void CQM40AppDoc::OnAudioPlayer() {
  if (session.isOpen.load() && !session.HasTimeGateAndAudio()) {
    ShowWarning(kNoAudioPlayerText);
    return;
  }
  int previous = CurrentAnalysisMode.load();
  // Stopping a playback closes its file, so the playback cannot be resumed afterwards: what it
  // interrupted runs again instead.
  if (previous == AnalysisMode::Playback) previous = modeBeforePlayback.load();
  StopAcquisition();
  const double centre = settings->Snapshot().Center;
  ui_.RunAudioPlayer(session.Api(), session.handle.load(), audio, centre);
  if (previous != AnalysisMode::Idle) SetAnalysisMode(previous);
}
