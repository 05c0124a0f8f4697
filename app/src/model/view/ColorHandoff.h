#pragma once
// The display colours on their way from the GUI thread, where the palette, the presets and the
// colour-blind switch change them, to the render thread, which brings its own copy up to date at the
// start of each frame: a frame never mixes two schemes, and the render thread never reads a set while
// it is being written.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "model/files/ColorScheme.h"

class ColorHandoff {
 public:
  explicit ColorHandoff(const ColorSet& colors = kBuiltInColors);
  ColorHandoff(const ColorHandoff&) = delete;
  ColorHandoff& operator=(const ColorHandoff&) = delete;

  // Any thread: the set the next frame draws with.
  void Publish(const ColorSet& colors);
  // Render thread: copies the last published set into `frame` unless `version` (the version `frame`
  // holds, 0 for none yet) is already the latest; answers whether it copied. One atomic load when
  // nothing was published since.
  bool Take(ColorSet& frame, std::uint64_t& version) const;

 private:
  mutable std::mutex mutex_;
  ColorSet colors_;
  std::atomic<std::uint64_t> version_{1};
};
