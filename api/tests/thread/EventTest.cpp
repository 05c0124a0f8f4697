#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread/Event.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(Event, AutoResetReleasesOneWaitThenClears) {
  AutoResetEvent e;
  EXPECT_FALSE(e.WaitFor(1ms));
  e.Set();
  e.Set();  // a set counts once
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.WaitFor(0ms));
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.WaitFor(1ms));
  AutoResetEvent initially(true);
  initially.Wait();
  EXPECT_FALSE(initially.IsSet());
}

TEST(Event, ManualResetStaysSetUntilReset) {
  ManualResetEvent e;
  e.Set();
  EXPECT_TRUE(e.WaitFor(0ms));
  e.Wait();
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.WaitFor(1ms));
}

TEST(Event, SetFromAnotherThreadWakesWaiters) {
  // Manual reset: every waiter leaves. Auto reset: each Set lets exactly one through.
  ManualResetEvent gate;
  AutoResetEvent token, taken;
  std::atomic<int> passedGate{0}, tokens{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      gate.Wait();
      ++passedGate;
      if (token.WaitFor(30s)) {
        ++tokens;
        taken.Set();
      }
    });
  }
  gate.Set();
  for (int i = 0; i < 4; ++i) {
    token.Set();
    // Wait until the token was taken before setting it again (a set counts once).
    if (!taken.WaitFor(30s)) {
      ADD_FAILURE() << "token " << i << " not taken";
      break;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passedGate.load(), 4);
  EXPECT_EQ(tokens.load(), 4);
}

}  // namespace
}  // namespace qm
