#pragma once
// The document's windows: the frame's view and panel, the wait dialog it owns, and the dialogs behind
// the asks.

#include <QPointer>
#include <atomic>
#include <memory>

#include "model/base/DocumentUi.h"
#include "model/base/WaitDialogControl.h"

class CMainFrame;
#include "ui/dialogs/WaitDlg.h"

class QtDocumentUi : public DocumentUi {
 public:
  QtDocumentUi();
  ~QtDocumentUi() override;

  // The frame comes after the document (the frame's panes know the document).
  void SetFrame(CMainFrame* frame) { frame_ = frame; }

  void CreateWaitDialog() override;
  WaitDialogControl& WaitDialog() override;
  void InvalidateView() override;
  void RefreshControlPanel() override;
  void ActivateView() override;
  std::optional<EnteredValue> AskValue(const std::string& title, int kind, double initial) override;
  std::optional<std::string> AskFile(const FileRequest& request) override;
  std::optional<std::string> AskTitle() override;
  std::optional<ChannelWidthRecord> AskChannelPower() override;
  std::optional<BandwidthRecord> AskBandwidth(const BandwidthRecord& current) override;
  std::optional<TimeGateRecord> AskTimeGate(const TimeGateRecord& current) override;
  std::optional<ZeroSpanRecord> AskZeroSpan(const ZeroSpanRecord& current) override;
  std::optional<ColorPaletteRecord> AskColorPalette(const ColorPaletteRecord& current) override;
  void RunAudioPlayer(DeviceApi& api, int handle, AudioSettings& audio, double centre) override;

  WaitDlg* Dialog() const { return waitDlg_; }
  // The frames asked for through InvalidateView so far, whether or not a view was there to draw them.
  long FramesAsked() const { return framesAsked_.load(); }

 private:
  // Stands in until the dialog exists: nothing to show yet.
  struct NoWaitDialog : WaitDialogControl {
    void SetText(const std::string&) override {}
    void SetLines(const std::string&, const std::string&) override {}
    void StartProgress(int) override {}
    void ShowDialog() override {}
    void HideDialog() override {}
  };

  CMainFrame* frame_ = nullptr;
  QPointer<WaitDlg> waitDlg_;  // owned by the frame (its parent), or by this object without a frame
  NoWaitDialog noWaitDialog_;
  std::atomic<long> framesAsked_{0};
};
