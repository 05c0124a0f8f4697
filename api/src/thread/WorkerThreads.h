#pragma once
// The worker threads of one owner and the one flag that stops them. Every worker checks Running()
// between units of work and every wait of a worker or a caller can be ended by the stop, so Stop
// ends with short joins: a thread cannot be cut off safely, only asked to leave.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qm {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts one more worker running fn. Throws as std::thread does; the owner then stops the workers
  // already started.
  template <class Fn>
  void Start(Fn&& fn) {
    std::lock_guard guard(mutex_);
    threads_.emplace_back(std::forward<Fn>(fn));
  }

  // Workers started, stopped or not.
  int Count() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(threads_.size());
  }

  // True until the first Stop.
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // The same flag, for loops that poll it themselves.
  const std::atomic<bool>& RunningFlag() const { return running_; }

  // The first call clears the running flag, calls wake and joins every worker but the calling thread.
  // wake must rouse each waiter, taking the mutex the waiter checks its condition under before it
  // notifies, so that no waiter misses the stop between its check and its wait. A call while another
  // is stopping waits until the workers have left; any later call returns at once. Returns whether
  // this call did the stop.
  bool Stop(const std::function<void()>& wake);

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> running_{true};
  std::vector<std::thread> threads_;
};

}  // namespace qm
