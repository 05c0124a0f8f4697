#pragma once
// Message boxes of the program's plain C++ core. The core only names the box; the program installs a
// presenter that shows it on the GUI thread (posted, never waited for, from other threads).

#include <string>

enum class MessageKind {
  Warning,  // caption "Warning", warning icon, topmost
  Message,  // caption "Message", information icon, topmost
  Fatal,    // caption "Fatal Error", error icon; the process ends after it
};

const char* MessageCaption(MessageKind kind);

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Warning and Message boxes: returns at once off the GUI thread.
  virtual void Show(MessageKind kind, const std::string& text) = 0;
  // Shows the "Fatal Error" box and ends the process with a non-zero exit code; never returns.
  [[noreturn]] virtual void Fatal(const std::string& text) = 0;
};

// The presenter lives as long as the program; nullptr restores the fallback (standard error).
void SetMessagePresenter(MessagePresenter* presenter);

void ShowWarning(const std::string& text);
void ShowMessage(const std::string& text);

// Ends the process with a non-zero exit code after showing the text in a "Fatal Error" box (no box
// when text is null). Safe from any thread; the document and the device get no further clean-up.
[[noreturn]] void FatalError(const char* text);
