#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "thread/WorkerThreads.h"

namespace qm {
namespace {

// Workers blocked on a condition that only the stop makes true: a stop that set the flag without
// waking them under their mutex, or returned before joining, would hang here or count short.
TEST(WorkerThreads, StopWakesBlockedWorkersAndJoinsThemAll) {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> waiting{0};
  std::atomic<int> left{0};
  WorkerThreads workers;
  for (int i = 0; i < 3; ++i) {
    workers.Start([&] {
      std::unique_lock lock(mutex);
      waiting.fetch_add(1);
      changed.notify_all();
      changed.wait(lock, [&] { return !workers.Running(); });
      left.fetch_add(1);
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting.load() == 3; });
  }
  EXPECT_EQ(workers.Count(), 3);
  EXPECT_TRUE(workers.Running());

  int wakes = 0;
  EXPECT_TRUE(workers.Stop([&] {
    ++wakes;
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }));
  EXPECT_EQ(left.load(), 3);
  EXPECT_FALSE(workers.Running());
  // A second stop does nothing: the waiters were woken once and the workers are gone.
  EXPECT_FALSE(workers.Stop([&] { ++wakes; }));
  EXPECT_EQ(wakes, 1);
}

TEST(WorkerThreads, DestroyingStopsWorkersThatPollTheFlag) {
  std::atomic<bool> left{false};
  {
    WorkerThreads workers;
    workers.Start([&] {
      while (workers.RunningFlag().load()) std::this_thread::yield();
      left.store(true);
    });
  }
  EXPECT_TRUE(left.load());
}

}  // namespace
}  // namespace qm
