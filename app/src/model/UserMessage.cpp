/*
 * Sends warnings, messages and fatal errors to one process-wide presenter, or prints them to
 * standard error as "Caption: text" when no presenter is installed. The presenter pointer is
 * stored with release and loaded with acquire, so any thread sees a presenter that another thread
 * installed. FatalError ends the process with exit code 1, whatever the text.
 */
#include "model/UserMessage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qm {

namespace {

std::atomic<MessagePresenter*> installed{nullptr};

void ToStandardError(MessageBoxKind kind, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", MessageCaption(kind), text.c_str());
  std::fflush(stderr);
}

}  // namespace

const char* MessageCaption(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::Warning:
      return "Warning";
    case MessageBoxKind::Message:
      return "Message";
    case MessageBoxKind::Fatal:
      return "Fatal Error";
  }
  // Only a value outside the three enumerators falls through to here, and it gets the Warning
  // caption.
  return "Warning";
}

void SetMessagePresenter(MessagePresenter* presenter) {
  installed.store(presenter, std::memory_order_release);
}

void ShowWarning(const std::string& text) {
  if (auto* p = installed.load(std::memory_order_acquire)) {
    p->Show(MessageBoxKind::Warning, text);
  } else {
    ToStandardError(MessageBoxKind::Warning, text);
  }
}

void ShowMessage(const std::string& text) {
  if (auto* p = installed.load(std::memory_order_acquire)) {
    p->Show(MessageBoxKind::Message, text);
  } else {
    ToStandardError(MessageBoxKind::Message, text);
  }
}

void FatalError(const char* text) {
  if (text) {
    if (auto* p = installed.load(std::memory_order_acquire)) p->Fatal(text);
    ToStandardError(MessageBoxKind::Fatal, text);
  }
  std::_Exit(1);
}

}  // namespace qm
