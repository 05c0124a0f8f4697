/*
 * Keeps one process-wide presenter for the core's message boxes, and prints "Caption: text" to
 * standard error when none is set. A release store and an acquire load let any thread use a
 * presenter that another thread installed. FatalError exits with code 1 through _Exit, which skips
 * static destructors and atexit handlers.
 */
#include "model/base/UserMessage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<MessagePresenter*> installed{nullptr};

void ToStandardError(MessageKind kind, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", MessageCaption(kind), text.c_str());
  std::fflush(stderr);
}

}  // namespace

const char* MessageCaption(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "Warning";
    case MessageKind::Message:
      return "Message";
    case MessageKind::Fatal:
      return "Fatal Error";
  }
  // Only a value outside the enumerators reaches this line.
  return "Warning";
}

void SetMessagePresenter(MessagePresenter* presenter) {
  installed.store(presenter, std::memory_order_release);
}

void ShowWarning(const std::string& text) {
  if (auto* p = installed.load(std::memory_order_acquire)) {
    p->Show(MessageKind::Warning, text);
  } else {
    ToStandardError(MessageKind::Warning, text);
  }
}

void ShowMessage(const std::string& text) {
  if (auto* p = installed.load(std::memory_order_acquire)) {
    p->Show(MessageKind::Message, text);
  } else {
    ToStandardError(MessageKind::Message, text);
  }
}

void FatalError(const char* text) {
  if (text) {
    if (auto* p = installed.load(std::memory_order_acquire)) p->Fatal(text);
    ToStandardError(MessageKind::Fatal, text);
  }
  std::_Exit(1);
}
