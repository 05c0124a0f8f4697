// The display colours crossing from the GUI thread to the render thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "model/view/ColorHandoff.h"
#include "model/view/ViewState.h"

namespace {

ColorSet Uniform(ColorRef c) {
  ColorSet set;
  set.fill(c);
  return set;
}

TEST(ColorHandoffTest, AFrameTakesTheLastPublishedSetOnceAndKeepsItsCopy) {
  ViewState view;
  ColorSet frame{};
  std::uint64_t version = 0;
  // The first frame gets the colours the view started with.
  ASSERT_TRUE(view.colorHandoff.Take(frame, version));
  EXPECT_EQ(frame, kBuiltInColors);
  EXPECT_FALSE(view.colorHandoff.Take(frame, version)) << "nothing new was published";

  ColorSet changed = kBuiltInColors;
  changed[static_cast<int>(ColorSlot::Background)] = MakeColorRef(20, 90, 160);
  view.colorHandoff.Publish(changed);
  changed[static_cast<int>(ColorSlot::MainTrace)] = MakeColorRef(1, 2, 3);  // the publisher's copy only
  EXPECT_EQ(frame, kBuiltInColors) << "a frame's copy never changes under it";

  ASSERT_TRUE(view.colorHandoff.Take(frame, version));
  EXPECT_EQ(frame[static_cast<int>(ColorSlot::Background)], MakeColorRef(20, 90, 160));
  EXPECT_EQ(frame[static_cast<int>(ColorSlot::MainTrace)],
            kBuiltInColors[static_cast<int>(ColorSlot::MainTrace)]);

  // Two publications between frames: the next frame gets the later one.
  view.colorHandoff.Publish(Uniform(MakeColorRef(7, 7, 7)));
  view.colorHandoff.Publish(Uniform(MakeColorRef(9, 9, 9)));
  ASSERT_TRUE(view.colorHandoff.Take(frame, version));
  EXPECT_EQ(frame, Uniform(MakeColorRef(9, 9, 9)));
}

TEST(ColorHandoffTest, AFrameNeverMixesTwoSchemes) {
  // The GUI thread publishes sets whose slots all hold one value; every set a frame takes must be one
  // of them, whole, and never older than the one it held.
  ColorHandoff handoff(Uniform(0));
  constexpr ColorRef kLast = 20000;
  std::thread gui([&] {
    for (ColorRef c = 1; c <= kLast; ++c) handoff.Publish(Uniform(c));
  });
  ColorSet frame{};
  std::uint64_t version = 0;
  ColorRef seen = 0;
  while (seen != kLast) {
    if (!handoff.Take(frame, version)) continue;
    ASSERT_EQ(frame, Uniform(frame[0])) << "a torn set";
    ASSERT_GE(frame[0], seen);
    seen = frame[0];
  }
  gui.join();
}

}  // namespace
