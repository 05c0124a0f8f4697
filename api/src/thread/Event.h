#pragma once
// Signalled/non-signalled events for handing blocks between the USB thread, engine workers and
// fetching callers. An auto-reset event releases one waiter and clears itself; a manual-reset event
// stays set, releasing every waiter, until Reset. Setting a set event changes nothing (a set counts
// once). Destroying an event while a thread waits on it is an error: owners set the events, let the
// waiters leave, and share the event's owner (std::shared_ptr) with any waiter that may outlive it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qm {

class Event {
 public:
  enum class Mode { AutoReset, ManualReset };

  explicit Event(Mode mode, bool initiallySet = false) : mode_(mode), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until set; an auto-reset event is cleared by the wait that takes it.
  void Wait();
  // As Wait, for at most `timeout`; false when it timed out (an auto-reset event then stays clear).
  bool WaitFor(std::chrono::steady_clock::duration timeout);

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

class AutoResetEvent : public Event {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : Event(Mode::AutoReset, initiallySet) {}
};

class ManualResetEvent : public Event {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : Event(Mode::ManualReset, initiallySet) {}
};

}  // namespace qm
