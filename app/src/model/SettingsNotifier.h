#pragma once

#include <string>

namespace qm {

struct MessageKind {
  enum : int { Information = 0, Warning = 1 };
};

// A message box the settings rules ask for: no owner window, topmost; warnings with the caption
// "Warning" and the warning icon, limits with the caption "Message" and the information icon.
struct SettingsMessage {
  int kind = MessageKind::Information;
  std::string caption;
  std::string text;
};

class SettingsNotifier {
 public:
  virtual ~SettingsNotifier() = default;
  // Called on the thread that ran the setter, never while a settings lock is held. An implementation
  // that shows a box must post it when it is called off the GUI thread.
  virtual void Notify(const SettingsMessage& message) = 0;
};

// Process-wide; the caller keeps the notifier alive while it is installed. With none installed the
// messages go to standard error.
void SetSettingsNotifier(SettingsNotifier* notifier);
void NotifySettingsMessage(const SettingsMessage& message);

}  // namespace qm
