#include "thread/WorkerThreads.h"

namespace qm {

// Passes no wake, so waiters must end by polling the running flag.
WorkerThreads::~WorkerThreads() {
  Stop({});
}

bool WorkerThreads::Stop(const std::function<void()>& wake) {
  std::lock_guard guard(mutex_);
  if (!running_.exchange(false, std::memory_order_acq_rel)) return false;
  if (wake) wake();
  for (std::thread& thread : threads_) {
    // Skipping the calling thread avoids a self-join, which std::thread::join rejects.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  return true;
}

}  // namespace qm
