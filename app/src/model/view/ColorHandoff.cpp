/*
 * Publish writes the set under the mutex, then bumps version_; Take copies under the mutex only
 * when the caller's version differs, and starting at 1 makes a caller holding 0 always copy.
 */
#include "model/view/ColorHandoff.h"

ColorHandoff::ColorHandoff(const ColorSet& colors) : colors_(colors) {}

void ColorHandoff::Publish(const ColorSet& colors) {
  std::lock_guard lock(mutex_);
  colors_ = colors;
  version_.fetch_add(1, std::memory_order_release);
}

bool ColorHandoff::Take(ColorSet& frame, std::uint64_t& version) const {
  if (version_.load(std::memory_order_acquire) == version) return false;
  std::lock_guard lock(mutex_);
  frame = colors_;
  version = version_.load(std::memory_order_relaxed);
  return true;
}
