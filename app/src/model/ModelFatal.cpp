/*
 * Keeps one process-wide fatal handler in an atomic; raising a fatal error calls the handler if
 * one is set, prints the text to stderr and ends the process with status 1.
 */
#include "model/ModelFatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qm {

namespace {
std::atomic<FatalHandler> gHandler{nullptr};
}

void SetModelFatalHandler(FatalHandler handler) {
  gHandler.store(handler);
}

void RaiseModelFatal(const char* text) {
  if (FatalHandler h = gHandler.load()) h(text);
  std::fprintf(stderr, "Fatal Error: %s\n", text);
  // _Exit skips atexit handlers and static destructors, so nothing else runs after the message.
  std::_Exit(1);
}

}  // namespace qm
