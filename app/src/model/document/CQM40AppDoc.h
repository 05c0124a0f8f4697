#pragma once
// The program's single document: the settings, traces, markers, colours and audio settings of the
// measurement, the device session, and the acquisition thread that drives the device.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "model/base/AnalysisMode.h"
#include "model/base/AudioSettings.h"
#include "model/base/DeviceApi.h"
#include "model/document/DeviceSession.h"
#include "model/files/ColorScheme.h"
#include "model/files/SessionFile.h"
#include "model/settings/SweepSettings.h"
#include "model/traces/Marker.h"
#include "model/traces/TraceSet.h"

class DocumentUi;
class ViewState;

struct SweepRepeat {
  enum : int { Single = 0, Continuous = 1 };
};

struct PlaybackCommand {
  enum : int { Play = 0, Pause = 1, Next = 2, Previous = 3, Rewind = 4 };
};

class CQM40AppDoc {
 public:
  // `api` and `ui` outlive the document. The colour scheme's file is read here.
  CQM40AppDoc(DeviceApi& api, DocumentUi& ui);
  // As above with the colour scheme's file given (tests).
  CQM40AppDoc(DeviceApi& api, DocumentUi& ui, ColorScheme colorScheme);
  virtual ~CQM40AppDoc();
  CQM40AppDoc(const CQM40AppDoc&) = delete;
  CQM40AppDoc& operator=(const CQM40AppDoc&) = delete;

  // What the acquisition runs: selects and stops its loop, and the settings rules, the markers and the
  // view follow it. Written by the GUI and acquisition threads, polled by the others.
  std::atomic<int> analysisMode{AnalysisMode::Swept};
  std::atomic<bool> recording{false};
  std::atomic<bool> rfBypass{false};
  std::unique_ptr<SweepSettings> settings;
  std::unique_ptr<TraceSet> traces;
  MarkerSet markers;
  ColorScheme colors;
  AudioSettings audio;
  std::atomic<int> sweepRepeat{SweepRepeat::Continuous};
  std::atomic<int> countdown{-1};
  DeviceSession session;
  std::atomic<bool> savedPersistence{false};
  std::atomic<int> modeBeforePlayback{AnalysisMode::Swept};
  std::atomic<int> configuredMode{AnalysisMode::Swept};
  std::unique_ptr<SweepSettings> playbackSettings;
  std::unique_ptr<SweepSettings> lastGoodSettings;
  std::atomic<bool> presetPending{false};
  std::unique_ptr<SessionFile> sessionFile;
  std::atomic<int> playbackCommand{PlaybackCommand::Play};
  std::atomic<int> playbackDelay{32};  // ms
  std::atomic<int> sweepDelay{0};      // ms

  // GUI thread.
  bool OnNewDocument();
  // Ends every thread of the document before the windows they call go: a table import still running is
  // cancelled as a Disable cancels it (it stops reading, takes nothing and says nothing) and waited
  // for, the acquisition stops, and the device closes. From then on no thread of the document calls
  // into the windows, and none starts again (the audio player's return, say, resumes nothing).
  void OnCloseDocument();
  bool Closed() const { return closed_.load(); }
  // A new thread, unless the document is closed.
  void StartAcquisition();
  // Stops the acquisition (mode Idle), and the view shows it standing still.
  void StopAcquisition();
  // Changes the analysis mode: stops the acquisition, adapts the settings and the view, and starts the
  // loop of the new mode (none for Idle).
  void SetAnalysisMode(int mode);
  void DisconnectDevice();
  void PresetDevice();
  bool AcquisitionRunning() const { return acquisitionThread_.joinable(); }

  // Session recording and playback (GUI thread). StartRecording: only in Swept or RealTime and when not
  // recording; true when a recording began. StartPlayback is Play/Continue and "Recall...": it continues
  // a paused playback, or asks for a file and plays it; refused while a recording runs, so that the
  // recording's stream is never replaced. True when playing.
  bool StartRecording();
  bool StopRecording();
  bool StartPlayback();
  void StopPlayback();
  // Pause, Next, Previous, Rewind and Play of a running playback; wakes a paused loop at once.
  void SetPlaybackCommand(int command);
  // The entered delay in ms, held to 4..2000 and truncated; NaN changes nothing.
  void SetPlaybackDelay(double milliseconds);

  // CSV export of the display trace and import of limit-line and path-loss tables (GUI thread). Each
  // asks for its file; false when nothing was written, or no table file could be opened. An import that
  // opened its file goes on off the GUI thread (a table at the size limit takes seconds to read on a
  // slow machine), switches its feature on or off when the table is in and asks the view for a frame.
  // A later import waits for it; a later Disable of its feature (TraceSet::SwitchOff) or the document's
  // close cancels it: the import stops reading and hands nothing over. A hand-over that fails (no
  // memory for the new lines) changes nothing and ends with the import's message.
  bool OnExportTraceCSV();
  bool OnImportLimitLine();
  bool OnImportPathLoss();
  // An import reads and parses its file off the GUI thread and hands the table over when done; this
  // waits for that (a later import, the document's end, tests).
  void WaitForTableImport();
  // An import's thread was started and not yet waited for.
  bool TableImportRunning() const { return tableImport_.joinable(); }
  // Where an import's thread runs the hook below: while reading, each time it asks whether it was
  // cancelled (after each whole slice counted, once the rows are counted, just before the room for
  // them is made, and after each slice parsed), and once the file is read and parsed, just before the
  // table is handed over.
  enum class TableImportPoint { Reading, HandOver };
  // Tests: runs `hook` on the import's thread at each point. Set while no import runs.
  void SetTableImportHook(std::function<void(TableImportPoint)> hook) { tableImportHook_ = std::move(hook); }
  // Tests: runs `hook` on the GUI thread just before an import's thread is started; a
  // std::system_error it throws stands for a thread that cannot be had (the import is read there).
  void SetTableImportStartHook(std::function<void()> hook) { tableImportStartHook_ = std::move(hook); }
  // Tests: runs `hook` on the acquisition thread as a live loop begins, before it configures the device
  // (set at any time).
  void SetLoopStartHook(std::function<void()> hook);
  // Tests: runs `hook` on the acquisition thread each time a live loop has configured the device, before
  // the loop goes on (set while no acquisition runs).
  void SetReconfiguredHook(std::function<void()> hook) { reconfiguredHook_ = std::move(hook); }

  // Presets 1 to 8 of the current device model (GUI thread). SavePreset does nothing in Playback and
  // writes a snapshot of the settings; LoadPreset reads the whole file first and takes it over in one
  // step, refreshes the panel, and reconfigures, or switches to the preset's mode when that differs; a
  // preset in a mode the opened model lacks changes nothing and the user is told why. Each answers
  // whether a file was written or taken over; neither reports a failure to read or write it.
  bool SavePreset(int n);
  bool LoadPreset(int n);
  // The custom-colours dialog; on OK the ten colours are taken over and drawn. True after OK.
  bool OnColorsCustom();
  // The audio player: the acquisition stops while the dialog plays, and the measurement that ran
  // before (the one a playback interrupted, a playback's file being closed) starts again afterwards.
  void OnAudioPlayer();

  // Acquisition thread.
  void OpenDeviceWithWaitDialog();
  void ReconfigureDevice();

  DocumentUi& Ui() const { return ui_; }
  // The view that shows the traces: set by the view when it is made, cleared before it goes.
  ViewState* GetView() const { return view_.load(); }
  void SetView(ViewState* view);

 protected:
  // The thread's entry: opens the device, then runs the loop of the current analysis mode.
  void AcquisitionThreadProc();
  // The analysis loops, each running while the mode is its own.
  virtual int SweptLoop();
  virtual int RealTimeLoop();
  virtual int PlaybackLoop();
  virtual int ZeroSpanLoop();
  virtual int TimeGateLoop();

  // Set by StopAcquisition while it waits: the thread must not start measuring again.
  std::atomic<bool> stopRequested_{false};
  // How long the device needs after a preset before it can be opened again.
  int presetSettleMs_ = 3000;
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;

 private:
  // The restored last good settings: configured again, or the acquisition ends (mode Idle).
  void RestoreLastGood();
  // StopAcquisition for a caller that goes on in another mode at once: the view goes on showing the last
  // sweep until that mode is entered, rather than an idle frame between the two. True when a thread
  // was stopped.
  bool StopAcquisitionThread();
  // The acquisition thread ends itself (the loop sees the mode); the view shows it standing still.
  void EndAcquisitionIdle();
  // A successful configuration in `mode`, in the traces at once and as the last good one.
  void TakeGeometry(const TraceGeometry& geometry, const SweepValues& configured, int mode);
  // True, with the user told why, when the opened model has no analysis mode `mode`.
  bool RefuseLackedMode(int mode);
  // Configures the device with the current settings in the current mode; `configured` and `mode` say
  // what was configured.
  bool ConfigureAndCheck(SweepValues& configured, int& mode, TraceGeometry& geometry, bool& tooLarge);
  // Sleeps, ending early once the acquisition is being stopped.
  void PauseUnlessStopped(int milliseconds);
  // qmAbort when a device is open (lastStatus -1 otherwise).
  void AbortDevice();
  // One live loop's sweep step and reconfiguration (AcquisitionLoops.cpp).
  struct LoopKind;
  int LiveLoop(const LoopKind& kind);
  // After each ReconfigureDevice of a live loop.
  void Reconfigured(const LoopKind& kind);
  bool TakeSweep(const LoopKind& kind, ViewState* view, int& sweepCounter);
  // Playback: waits until the command is no longer `command`, the acquisition stops, or the time is up.
  void WaitForPlaybackCommand(int command, int milliseconds);
  // Processes the work trace and hands it to the view; gives up when the playback is being stopped.
  void ShowPlayedTrace(ViewState* view);
  // Processes the work trace, appends it to the view's history and exchanges it with the display trace
  // once the last frame is on the screen. With `everySweep` (playback) it waits for that frame while
  // the playback runs; otherwise it drops the sweep at once. True when the trace was exchanged.
  bool PublishSweep(ViewState* view, bool everySweep);
  bool ImportTable(bool pathLoss);
  // The import's thread: reads and parses `file` and hands the table over unless the feature was
  // switched off since `ticket`.
  void ImportTableFile(bool pathLoss, std::FILE* file, uint64_t ticket);
  // Ends a running recording (once, whichever thread comes first).
  void CloseRecordingIfOn();

  DocumentUi& ui_;
  // Set once by OnCloseDocument while it holds closeGate_; an import holds the gate from its last look
  // at the flag through the hand-over, so that comes before the close or not at all. Its calls into the
  // windows come after the gate, and before the close returns.
  std::atomic<bool> closed_{false};
  std::mutex closeGate_;
  std::thread acquisitionThread_;
  std::thread tableImport_;
  std::function<void(TableImportPoint)> tableImportHook_;
  std::function<void()> tableImportStartHook_;
  std::mutex loopStartHookMutex_;
  std::function<void()> loopStartHook_;
  std::function<void()> reconfiguredHook_;
  bool waitDialogCreated_ = false;
  bool threadEnded_ = false;  // guarded by stopMutex_
  // Counts the playback commands given: a pass over damaged records ends once a new one comes, whatever
  // it is (a second Pause or Next looks like the first in playbackCommand).
  std::atomic<uint64_t> playbackCommandsGiven_{0};
  std::atomic<ViewState*> view_{nullptr};
  // RealTime forces persistence on; the user's own choice is kept in savedPersistence meanwhile.
  bool persistenceForced_ = false;
};
