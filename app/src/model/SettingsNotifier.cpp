/*
 * Sends each settings message to one process-wide notifier held in an atomic pointer, or prints it
 * as "caption: text" to stderr when none is installed. Release and acquire ordering makes the
 * notifier's setup visible to any thread that sends a message.
 */
#include "model/SettingsNotifier.h"

#include <atomic>
#include <cstdio>

namespace qm {

namespace {
std::atomic<SettingsNotifier*> gNotifier{nullptr};
}

void SetSettingsNotifier(SettingsNotifier* notifier) {
  gNotifier.store(notifier, std::memory_order_release);
}

void NotifySettingsMessage(const SettingsMessage& message) {
  if (SettingsNotifier* n = gNotifier.load(std::memory_order_acquire)) {
    n->Notify(message);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
}

}  // namespace qm
