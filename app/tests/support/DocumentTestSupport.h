#pragma once
// Stand-ins the document's tests share: windows that keep quiet about repaints or count them, a message
// presenter that keeps the texts it was given, and a scratch folder that holds the user's folders.

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeDocumentUi.h"
#include "ShellTestFiles.h"
#include "model/base/UserMessage.h"
#include "model/files/UserFolders.h"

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

// A scratch folder whose "local" and "docs" stand in for the local application-data and documents
// folders during the test; the platform's own are back afterwards.
class ScratchUserFolders : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    const std::string home = dir_.string();
    SetPlatformFolders({[home] { return home + "/local"; }, [home] { return home + "/docs"; }});
    ResetUserFoldersForTest();
  }
  void TearDown() override {
    SetPlatformFolders({});
    ResetUserFoldersForTest();
    ScratchFolder::TearDown();
  }
};
