// The per-sample kernels are built without the thread checker's per-access calls; the ranges their
// callers declare must still let it see a race on their buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "dsp/VectorKernels.h"
#include "thread/ThreadChecker.h"

namespace qm {
namespace {

#if defined(QM_THREAD_CHECKED)
// One thread mixes into a buffer, another uses that buffer as its oscillator table with nothing
// ordering the two (a relaxed flag only says when to look): the checker must report the race, and
// then ends the process with its own exit code.
void MixIntoABufferAnotherThreadReads() {
  constexpr int n = 4096;
  const std::vector<std::int16_t> samples(n, 1000);
  const std::vector<float> table(n, 0.5f);
  std::vector<float> shared(n);
  std::vector<float> out(n);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    MixSamples(samples.data(), 1.0f / 32768.0f, table.data(), shared.data(), n);
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  MixSamples(samples.data(), 1.0f / 32768.0f, shared.data(), out.data(), n);
  writer.join();
  std::exit(0);
}
#endif

TEST(UncheckedKernelsDeathTest, ARaceOnAKernelsBufferIsStillReported) {
#if defined(QM_THREAD_CHECKED)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 66: the checker's exit code when it reported something.
  EXPECT_EXIT(MixIntoABufferAnotherThreadReads(), ::testing::ExitedWithCode(66),
              "ThreadSanitizer: data race");
#else
  GTEST_SKIP() << "only the thread checker reports races";
#endif
}

}  // namespace
}  // namespace qm
