#pragma once
// FFTW's planner (plan creation and destruction) is not thread-safe, and several engines build
// their processors on their own worker threads. Every plan is made and destroyed under this one
// process-wide lock; executing a finished plan needs no lock.

#include <mutex>

namespace qm {

class FftwPlanner {
 public:
  // Holds the planner lock for the caller's scope. The first call also does FFTW's once-only set-up.
  static std::unique_lock<std::mutex> Lock();
};

}  // namespace qm
