#pragma once
// Stand-ins the document's tests share: windows that keep quiet about repaints or count them, and a
// message presenter that keeps the texts it was given.

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeDocumentUi.h"
#include "model/document/UserMessage.h"

// Keeps no record of repaints: the acquisition thread asks for one every sweep, which would bury what
// the commands did in Events().
class QuietUi : public FakeDocumentUi {
 public:
  void InvalidateView() override {}
};

// Counts repaints and control-panel refreshes instead of recording them.
class CountingUi : public FakeDocumentUi {
 public:
  void InvalidateView() override { ++redraws; }
  void RefreshControlPanel() override { ++refreshes; }
  std::atomic<int> redraws{0};
  std::atomic<int> refreshes{0};
};

// Keeps the text of each message box, without its caption.
class ShownMessages : public MessagePresenter {
 public:
  void Show(MessageKind, const std::string& text) override { shown.push_back(text); }
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
  std::vector<std::string> shown;
};
