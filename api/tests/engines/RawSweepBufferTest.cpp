// The raw-sweep capture on its own: pairs are pushed by the test as the packet dispatch would push
// them, and the command poster stands in for the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "engines/RawSweepBuffer.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr int16_t kGuard = 0x5A5A;

// One pair whose every sample is `value`, pushed as pair `cursor` of a read (0: first of a read).
struct Pusher {
  std::vector<int16_t> samples = std::vector<int16_t>(kPairSamples);
  int Push(RawSweepBuffer& capture, int16_t value, int cursor) {
    std::fill(samples.begin(), samples.end(), value);
    PairContext pair;
    pair.samples = samples.data();
    pair.packetsPerStep = 1;
    pair.cursor = cursor;
    return capture.PushTransfer(pair);
  }
  // A whole read of `pairs` pairs, each cursor passed back as the dispatch does.
  void PushRead(RawSweepBuffer& capture, int16_t value, int pairs) {
    int cursor = 0;
    for (int i = 0; i < pairs; ++i) cursor = Push(capture, value, cursor);
  }
};

bool All(const int16_t* from, const int16_t* to, int16_t value) {
  return std::all_of(from, to, [value](int16_t s) { return s == value; });
}

TEST(RawSweepBufferTest, SingleCaptureFillsExactlyItsPairsAndDropsWhatFollows) {
  RawSweepBuffer capture(false, 16 * 1);
  ASSERT_EQ(capture.TransfersWanted(), 1);
  // A guard after the buffer: the extra pair of the same read and a pair of a read nobody posted
  // must not reach it.
  std::vector<int16_t> memory(2 * kPairSamples, kGuard);
  Pusher pusher;
  const qmStatus status = capture.FetchRawSweep(memory.data(), [&] {
    const int read = pusher.Push(capture, 7, 0);
    pusher.Push(capture, 8, read);  // one pair too many
    pusher.Push(capture, 9, 0);     // a read of no fetch
    return qmNoError;
  });
  EXPECT_EQ(status, qmNoError);
  EXPECT_TRUE(All(memory.data(), memory.data() + kPairSamples, 7));
  EXPECT_TRUE(All(memory.data() + kPairSamples, memory.data() + memory.size(), kGuard));
  // Pairs while no buffer is registered are dropped.
  pusher.PushRead(capture, 10, 1);
  EXPECT_TRUE(All(memory.data(), memory.data() + kPairSamples, 7));
}

TEST(RawSweepBufferTest, LateTailOfAnAbandonedReadNeverLandsInTheNextBuffer) {
  RawSweepBuffer capture(false, 16 * 2);
  capture.SetStallLimit(200ms);
  std::vector<int16_t> first(2 * kPairSamples, kGuard);
  Pusher pusher;
  int firstRead = 0;
  // The device sends only the first pair of read 1, then nothing: the fetch gives up.
  EXPECT_EQ(capture.FetchRawSweep(first.data(),
                                  [&] {
                                    firstRead = pusher.Push(capture, 1, 0);
                                    return qmNoError;
                                  }),
            qmInvalidDeviceErr);

  std::vector<int16_t> second(2 * kPairSamples, kGuard);
  EXPECT_EQ(capture.FetchRawSweep(second.data(),
                                  [&] {
                                    pusher.Push(capture, 2, firstRead);  // read 1's late tail
                                    pusher.PushRead(capture, 3, 2);      // read 2
                                    return qmNoError;
                                  }),
            qmNoError);
  EXPECT_TRUE(All(second.data(), second.data() + second.size(), 3));
  EXPECT_TRUE(All(first.data() + kPairSamples, first.data() + first.size(), kGuard));
}

TEST(RawSweepBufferTest, ReadsOfFailedPostsAreNotCounted) {
  RawSweepBuffer capture(false, 16);
  std::vector<int16_t> memory(kPairSamples, kGuard);
  Pusher pusher;
  EXPECT_EQ(capture.FetchRawSweep(memory.data(), [] { return qmInvalidDeviceErr; }), qmInvalidDeviceErr);
  EXPECT_EQ(capture.FetchRawSweep(memory.data(),
                                  [&] {
                                    pusher.PushRead(capture, 4, 1);
                                    return qmNoError;
                                  }),
            qmNoError);
  EXPECT_TRUE(All(memory.data(), memory.data() + memory.size(), 4));
}

TEST(RawSweepBufferTest, ReleaseEndsAWaitingFetchAtOnceAsNotConfigured) {
  RawSweepBuffer capture(false, 16 * 4);
  std::vector<int16_t> memory(4 * kPairSamples, kGuard);
  Pusher pusher;
  std::promise<void> posted;
  auto fetch = std::async(std::launch::async, [&] {
    return capture.FetchRawSweep(memory.data(), [&] {
      pusher.PushRead(capture, 5, 1);  // a quarter of the sweep
      posted.set_value();
      return qmNoError;
    });
  });
  posted.get_future().wait();
  capture.Release();
  ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fetch.get(), qmDeviceNotConfiguredErr);
  // Nothing reaches the caller's memory after the release.
  pusher.PushRead(capture, 6, 3);
  EXPECT_TRUE(All(memory.data() + kPairSamples, memory.data() + memory.size(), kGuard));
  EXPECT_EQ(capture.FetchRawSweep(memory.data(), [] { return qmNoError; }), qmDeviceNotConfiguredErr);
}

TEST(RawSweepBufferTest, LoopPublishesPositionAndPassesAndStaysInsideTheRing) {
  RawSweepBuffer capture(true, 16);
  std::vector<int16_t> memory(3 * kPairSamples, kGuard);  // a ring of 2 pairs and a guard pair
  int position = -1;
  int passes = -1;
  int posts = 0;
  ASSERT_EQ(capture.StartRawSweepLoop(memory.data(), 2 * kPairSamples, &position, &passes,
                                      [&] {
                                        ++posts;
                                        return qmNoError;
                                      }),
            qmNoError);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(passes, 0);
  EXPECT_TRUE(capture.Looping());
  Pusher pusher;
  pusher.Push(capture, 1, 0);
  EXPECT_EQ(position, kPairSamples);
  EXPECT_EQ(passes, 0);
  pusher.Push(capture, 2, 0);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(passes, 1);
  pusher.Push(capture, 3, 0);
  EXPECT_EQ(position, kPairSamples);
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(All(memory.data(), memory.data() + kPairSamples, 3));
  EXPECT_TRUE(All(memory.data() + kPairSamples, memory.data() + 2 * kPairSamples, 2));
  EXPECT_TRUE(All(memory.data() + 2 * kPairSamples, memory.data() + memory.size(), kGuard));

  // A second start is refused and posts nothing.
  EXPECT_EQ(capture.StartRawSweepLoop(memory.data(), 2 * kPairSamples, &position, &passes,
                                      [&] {
                                        ++posts;
                                        return qmNoError;
                                      }),
            qmAlreadyStreamingErr);
  EXPECT_EQ(posts, 1);

  capture.Release();
  pusher.Push(capture, 4, 0);
  EXPECT_EQ(position, kPairSamples);
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(All(memory.data(), memory.data() + kPairSamples, 3));
}

TEST(RawSweepBufferTest, LoopWhoseCommandFailedIsNotLooping) {
  RawSweepBuffer capture(true, 16);
  std::vector<int16_t> memory(kPairSamples, kGuard);
  int position = -1;
  int passes = -1;
  EXPECT_EQ(capture.StartRawSweepLoop(memory.data(), kPairSamples, &position, &passes,
                                      [] { return qmInvalidDeviceErr; }),
            qmInvalidDeviceErr);
  EXPECT_FALSE(capture.Looping());
  Pusher pusher;
  pusher.Push(capture, 1, 0);
  EXPECT_TRUE(All(memory.data(), memory.data() + memory.size(), kGuard));
}

TEST(RawSweepBufferTest, ReadTheLinkGaveUpOnIsNotASweep) {
  RawSweepBuffer capture(false, 16 * 2);
  std::vector<int16_t> memory(2 * kPairSamples, kGuard);
  Pusher pusher;
  EXPECT_EQ(capture.FetchRawSweep(memory.data(),
                                  [&] {
                                    const int read = pusher.Push(capture, 1, 0);
                                    PairContext standIn;
                                    standIn.samples = pusher.samples.data();
                                    standIn.cursor = read;
                                    standIn.missing = true;
                                    capture.PushTransfer(standIn);
                                    return qmNoError;
                                  }),
            qmInvalidDeviceErr);
  // The next sweep is judged on its own.
  EXPECT_EQ(capture.FetchRawSweep(memory.data(),
                                  [&] {
                                    pusher.PushRead(capture, 2, 2);
                                    return qmNoError;
                                  }),
            qmNoError);
}

TEST(RawSweepBufferTest, SilentDeviceEndsTheFetchAfterTheStallLimit) {
  RawSweepBuffer capture(false, 16);
  capture.SetStallLimit(300ms);
  std::vector<int16_t> memory(kPairSamples, kGuard);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.FetchRawSweep(memory.data(), [] { return qmNoError; }), qmInvalidDeviceErr);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);  // bounded, not a speed measure
  EXPECT_TRUE(All(memory.data(), memory.data() + memory.size(), kGuard));
}

}  // namespace
}  // namespace qm
