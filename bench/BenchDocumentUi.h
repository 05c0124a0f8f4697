/*
 * Implements both the document UI and the wait-dialog control in one class whose methods either do
 * nothing or return std::nullopt. Code under benchmark can then drive a document with no windows
 * and take the cancelled path at every prompt.
 */
#pragma once
// A document UI for the view benchmarks: no windows around the view, every ask cancelled.

#include <optional>
#include <string>

#include "model/base/DocumentUi.h"
#include "model/base/WaitDialogControl.h"

class NoUi : public DocumentUi, public WaitDialogControl {
 public:
  void CreateWaitDialog() override {}
  // Returns the object itself, so wait-dialog calls made through this reference reach the empty
  // WaitDialogControl overrides below. The reference is valid only as long as this NoUi lives.
  WaitDialogControl& WaitDialog() override { return *this; }
  void InvalidateView() override {}
  void RefreshControlPanel() override {}
  void ActivateView() override {}
  std::optional<EnteredValue> AskValue(const std::string&, int, double) override { return std::nullopt; }
  std::optional<std::string> AskFile(const FileRequest&) override { return std::nullopt; }
  std::optional<std::string> AskTitle() override { return std::nullopt; }
  std::optional<ChannelWidthRecord> AskChannelPower() override { return std::nullopt; }
  std::optional<BandwidthRecord> AskBandwidth(const BandwidthRecord&) override { return std::nullopt; }
  std::optional<TimeGateRecord> AskTimeGate(const TimeGateRecord&) override { return std::nullopt; }
  std::optional<ZeroSpanRecord> AskZeroSpan(const ZeroSpanRecord&) override { return std::nullopt; }
  std::optional<ColorPaletteRecord> AskColorPalette(const ColorPaletteRecord&) override {
    return std::nullopt;
  }
  // Returns at once without touching the device, the channel or the audio settings, so no playback
  // runs.
  void RunAudioPlayer(DeviceApi&, int, AudioSettings&, double) override {}
  void SetText(const std::string&) override {}
  void SetLines(const std::string&, const std::string&) override {}
  void StartProgress(int) override {}
  void ShowDialog() override {}
  void HideDialog() override {}
};
