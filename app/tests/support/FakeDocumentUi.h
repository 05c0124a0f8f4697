#pragma once
// A DocumentUi for tests without a display. It records what the document did to its windows (Events)
// and answers every ask from a script: the test queues the answers (a value, or std::nullopt for
// Cancel) and reads back what was asked, in order. An ask with no answer left is answered as Cancel.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/base/DocumentUi.h"
#include "model/base/WaitDialogControl.h"
#include "model/units/ValueEntry.h"

// The answers to one kind of ask and the asks themselves.
template <class AskT, class AnswerT>
struct Script {
  std::deque<std::optional<AnswerT>> answers;
  std::vector<AskT> asked;
  // Runs while each ask is open, as the dialog's own event loop runs what comes meanwhile (a close).
  std::function<void()> whileOpen;

  void Answer(AnswerT answer) { answers.emplace_back(std::move(answer)); }
  void Cancel() { answers.emplace_back(std::nullopt); }

  std::optional<AnswerT> Take(AskT ask) {
    asked.push_back(std::move(ask));
    if (whileOpen) whileOpen();
    if (answers.empty()) return std::nullopt;
    std::optional<AnswerT> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

struct ValueAsk {
  std::string title;
  int kind = 0;
  double initial = 0;
};

class FakeDocumentUi : public DocumentUi, public WaitDialogControl {
 public:
  Script<ValueAsk, EnteredValue> values;
  Script<FileRequest, std::string> files;
  Script<std::string, std::string> titles;  // the ask has no argument: each is recorded as "title"
  Script<std::string, ChannelWidthRecord> channelPowers;  // likewise, recorded as "channel power"
  Script<BandwidthRecord, BandwidthRecord> bandwidths;
  Script<TimeGateRecord, TimeGateRecord> timeGates;
  Script<ZeroSpanRecord, ZeroSpanRecord> zeroSpans;
  Script<ColorPaletteRecord, ColorPaletteRecord> palettes;

  void CreateWaitDialog() override { Add("CreateWaitDialog"); }
  WaitDialogControl& WaitDialog() override { return *this; }
  void InvalidateView() override { Add("InvalidateView"); }
  void RefreshControlPanel() override { Add("RefreshControlPanel"); }
  void ActivateView() override { Add("ActivateView"); }

  std::optional<EnteredValue> AskValue(const std::string& title, int kind, double initial) override {
    return values.Take({title, kind, initial});
  }
  std::optional<std::string> AskFile(const FileRequest& request) override { return files.Take(request); }
  std::optional<std::string> AskTitle() override { return titles.Take("title"); }
  std::optional<ChannelWidthRecord> AskChannelPower() override { return channelPowers.Take("channel power"); }
  std::optional<BandwidthRecord> AskBandwidth(const BandwidthRecord& current) override {
    return bandwidths.Take(current);
  }
  std::optional<TimeGateRecord> AskTimeGate(const TimeGateRecord& current) override {
    return timeGates.Take(current);
  }
  std::optional<ZeroSpanRecord> AskZeroSpan(const ZeroSpanRecord& current) override {
    return zeroSpans.Take(current);
  }
  std::optional<ColorPaletteRecord> AskColorPalette(const ColorPaletteRecord& current) override {
    return palettes.Take(current);
  }

  void RunAudioPlayer(DeviceApi&, int handle, AudioSettings&, double centre) override {
    Add("RunAudioPlayer " + std::to_string(handle) + " " + std::to_string(centre));
  }

  void SetText(const std::string& text) override { Add("SetText " + text); }
  void SetLines(const std::string& a, const std::string& b) override { Add("SetLines " + a + " / " + b); }
  void StartProgress(int ms) override { Add("StartProgress " + std::to_string(ms)); }
  void ShowDialog() override { Add("Show"); }
  void HideDialog() override { Add("Hide"); }

  // The wait dialog is driven from the acquisition thread too, hence the lock.
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 protected:
  void Add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};
