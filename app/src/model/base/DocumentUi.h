#pragma once
// What the document asks of the windows around it. The document's logic stays free of widgets; the
// program implements this with the frame, the view, the panel and the dialogs.

#include <optional>
#include <string>

#include "model/base/AudioSettings.h"
#include "model/base/DialogRecords.h"

class DeviceApi;
class WaitDialogControl;

// A file dialog: which kind, what it lists and where it starts.
struct FileRequest {
  bool save = false;             // a save dialog, which asks before overwriting; else an open dialog
  std::string filter;            // description and pattern pairs, "CSV Files (*.csv)|*.csv||" (FileFilter.h)
  std::string defaultExtension;  // added to a name typed without one: "csv"
  std::string folder;            // where the dialog starts; empty: the dialog's own choice
};

class DocumentUi {
 public:
  virtual ~DocumentUi() = default;
  // Creates the modeless wait dialog (GUI thread, once per document).
  virtual void CreateWaitDialog() = 0;
  // The wait dialog; safe from the acquisition thread (posts only).
  virtual WaitDialogControl& WaitDialog() = 0;
  // Repaints the view without erasing; safe from any thread (posted).
  virtual void InvalidateView() = 0;
  // GUI thread: the control panel shows the current settings again.
  virtual void RefreshControlPanel() = 0;
  // GUI thread: the view becomes the active view and takes the keyboard focus.
  virtual void ActivateView() = 0;

  // The asks: modal dialogs, GUI thread only. Each answers what the user confirmed with OK, or nothing
  // when the user cancelled. A command handler asks, then calls one model operation with the answer.
  //
  // The settings dialogs have the same shape: a plain record of the values the dialog shows, filled by
  // the caller with the current values, and the record as the user left it on OK
  // (DialogRecords.h).

  // A number, in the value-entry dialog: `title` in its frame, `kind` a ValueKind (or the AmplitudeUnit
  // of an amplitude), `initial` the value shown first. An entry that kept the initial value (a refused
  // unit, a text that is no finite number) answers nothing, like Cancel: the user was told the value
  // did not change, so no setter runs again with it.
  virtual std::optional<EnteredValue> AskValue(const std::string& title, int kind, double initial) = 0;
  // A file to open or to save; the answer is its full path.
  virtual std::optional<std::string> AskFile(const FileRequest& request) = 0;
  // The view's title text; may be empty.
  virtual std::optional<std::string> AskTitle() = 0;
  // The channel-power measurement's width and spacing; the dialog starts from 0, so it takes nothing.
  virtual std::optional<ChannelWidthRecord> AskChannelPower() = 0;
  // A bandwidth type and table row.
  virtual std::optional<BandwidthRecord> AskBandwidth(const BandwidthRecord& current) = 0;
  // The time gate, in milliseconds.
  virtual std::optional<TimeGateRecord> AskTimeGate(const TimeGateRecord& current) = 0;
  // The zero-span trigger and axis.
  virtual std::optional<ZeroSpanRecord> AskZeroSpan(const ZeroSpanRecord& current) = 0;
  // The ten display colours, in the custom-colours dialog's entry order.
  virtual std::optional<ColorPaletteRecord> AskColorPalette(const ColorPaletteRecord& current) = 0;

  // The audio player, modal: demodulates on the open device `handle` of `api` from `centre` (Hz) with
  // `audio`, which holds the user's last choices when it closes. The caller has stopped the acquisition.
  virtual void RunAudioPlayer(DeviceApi& api, int handle, AudioSettings& audio, double centre) = 0;
};
