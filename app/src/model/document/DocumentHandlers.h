#pragma once
// The document's menu and session-toolbar commands, without the widgets: one table of rows {id, run,
// state} (DocumentHandlers.cpp). Each handler flips a switch of the trace set or the device session,
// changes the settings, asks through DocumentUi, or runs one of the document's operations (presets,
// sessions, CSV, colours, modes); each state answers whether a command is offered and whether it is
// checked, as the menus and the toolbar show it.
//
// GUI thread only. The acquisition and render threads read what these change: settings change under
// the settings lock (then `changed`), trace arrays under the trace-set lock, switches are atomics.

#include <span>
#include <vector>

#include "model/document/CommandRow.h"

class CQM40AppDoc;

class DocumentHandlers {
 public:
  explicit DocumentHandlers(CQM40AppDoc& doc) : doc_(doc) {}

  // Every command id the document answers or greys, each once (the audio player's included).
  static std::span<const int> Ids();
  // The commands that show a check mark.
  static bool Checkable(int id);

  // Offered and checked, from the document's state now.
  CommandState State(int id) const;
  // Runs the handler of `id` when the command is offered now; false when it is not offered or is not
  // one this object runs (the audio player has its own handler).
  bool Run(int id);
  // Every command bound to this object, for the frame.
  std::vector<BoundCommand> Commands();
  const CQM40AppDoc& Document() const { return doc_; }

  // File
  void OnFileRecall();
  void OnRecord();
  void OnConnectDevice();
  void OnDisconnectDevice();
  void OnExportTraceCSV();
  void OnImportLimitLine();
  void OnImportPathLoss();
  // View > Colors
  void OnColorsDefault();
  void OnColorsPrinterFriendly();
  void OnColorsCustom();
  void OnColorsSaveDefault();
  // Preferences
  void OnAutoCal();
  // Presets, 1 to 8
  void OnPresetSave(int n);
  void OnPresetLoad(int n);
  void OnPresetFactoryDefault();
  // Settings
  void OnRefLevelOffset();
  void OnSweepDelay();
  void OnRealTimeInterval();
  void OnZeroSpanSettings();
  void OnTimeGateSettings();
  void OnRFBypass();
  // The port-one mask of a time-base reference
  void OnTimeBase(int mask);
  // Spectrum Analysis
  void OnAnalysisMode(int mode);
  // Trace
  void OnCopyTraceB();
  void OnCopyTraceC();
  void OnShowTraceB();
  void OnShowTraceC();
  void OnDisableLimitLines();
  void OnDisablePathLoss();
  void OnSignalTracking();
  // Utilities
  void OnChannelPower();
  // Session toolbar
  void OnStopRecording();
  void OnPlaybackPlay();
  void OnStopPlayback();
  void OnPlaybackPause();
  void OnPlaybackNext();
  void OnPlaybackPrev();
  void OnPlaybackRewind();
  void OnPlaybackDelay();

  // The entered values as they are stored: NaN changes nothing.
  void SetSweepDelay(double milliseconds);
  void SetRealTimeInterval(double milliseconds);

 private:
  void UseColors(bool printerFriendly);
  void Repaint();
  void CopyMainTraceTo(bool toC);

  CQM40AppDoc& doc_;
};
