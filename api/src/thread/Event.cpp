/*
 * Implements the event as a flag under a mutex plus a condition variable. Set wakes one waiter in
 * auto-reset mode and all waiters in manual-reset mode, and a wait clears the flag again in
 * auto-reset mode.
 */
#include "thread/Event.h"

namespace qm {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  if (mode_ == Mode::AutoReset) {
    changed_.notify_one();
  } else {
    changed_.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
  if (mode_ == Mode::AutoReset) set_ = false;
}

bool Event::WaitFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return set_; })) return false;
  if (mode_ == Mode::AutoReset) set_ = false;
  return true;
}

}  // namespace qm
